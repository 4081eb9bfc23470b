/*
 * Layer normalisation done in place on float tensors. load_param reads the part size, epsilon and
 * affine flag. load_model reads gamma and then beta, affine_size floats each. forward_inplace
 * splits each channel into consecutive parts of affine_size elements and normalises each part with
 * its own mean and variance, scaling and shifting it when gamma was loaded.
 */
#include "platform/ncnn/layer/layernorm.h"

#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/layer/normalize_span.h"

namespace ncnn {

LayerNorm::LayerNorm() : affine_size(0), eps(0.001f), affine(1) {
  one_blob_only = true;
  support_inplace = true;
}

int LayerNorm::load_param(const ParamDict& pd) {
  affine_size = pd.get(0, 0);
  eps = pd.get(1, 0.001f);
  affine = pd.get(2, 1);
  // A negative size fails the load; zero loads, but no weights are read for it.
  return affine_size >= 0 ? 0 : -1;
}

int LayerNorm::load_model(const ModelBin& mb) {
  // With the affine flag off or a zero size, gamma_data stays empty, so forward_inplace later
  // normalises without scale or shift.
  if (!affine || affine_size == 0) return 0;
  gamma_data = mb.load(affine_size, 1);
  beta_data = mb.load(affine_size, 1);
  return gamma_data.empty() || beta_data.empty() ? -100 : 0;
}

int LayerNorm::forward_inplace(Mat& m, const Option&) const {
  const size_t row = (size_t)m.w;
  const size_t plane = row * m.h;
  const size_t volume = plane * m.d;
  size_t part;
  // The part must equal a row, a plane or a whole channel. For example, w=4, h=3, d=1 accepts 4 or
  // 12, and any other size returns -1 before any data is touched.
  if ((size_t)affine_size == row) {
    part = row;
  } else if ((size_t)affine_size == plane) {
    part = plane;
  } else if ((size_t)affine_size == volume) {
    part = volume;
  } else {
    return -1;
  }
  const bool scaled = affine && !gamma_data.empty();
  const float* gamma = scaled ? (const float*)gamma_data : nullptr;
  const float* beta = scaled ? (const float*)beta_data : nullptr;
  for (int q = 0; q < m.c; q++) {
    // Within a channel the values are contiguous, but channels start cstep floats apart.
    float* p = (float*)m.data + (size_t)q * m.cstep;
    // volume is a multiple of part, so the parts tile the channel exactly with no remainder.
    for (size_t start = 0; start < volume; start += part) {
      float mean, var;
      MeanAndVariance(p + start, part, &mean, &var);
      NormalizeSpan(p + start, part, mean, var, eps, gamma, beta);
    }
  }
  return 0;
}

DEFINE_LAYER_CREATOR(LayerNorm)

}  // namespace ncnn
