/*
 * Normalises each channel group in place with its own mean and variance, then applies that
 * channel's gamma and beta when they were loaded.
 */
#include "platform/ncnn/layer/instancenorm.h"

#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/layer/normalize_span.h"

namespace ncnn {

InstanceNorm::InstanceNorm() : channels(0), eps(0.001f), affine(1) {
  one_blob_only = true;
  support_inplace = true;
}

int InstanceNorm::load_param(const ParamDict& pd) {
  channels = pd.get(0, 0);
  eps = pd.get(1, 0.001f);
  affine = pd.get(2, 1);
  return channels >= 0 ? 0 : -1;
}

int InstanceNorm::load_model(const ModelBin& mb) {
  // Without affine or channels nothing is read, and forward uses gamma 1 and beta 0.
  if (!affine || channels == 0) return 0;
  gamma_data = mb.load(channels, 1);
  beta_data = mb.load(channels, 1);
  return gamma_data.empty() || beta_data.empty() ? -100 : 0;
}

int InstanceNorm::forward_inplace(Mat& m, const Option&) const {
  // The group count must equal channels; a 1-D blob, whose groups are single elements, is refused.
  if (ChannelGroupCount(m) != channels || channels == 0 || m.dims == 1) return -1;
  const bool scaled = affine && !gamma_data.empty();
  // A 2-D row spans w contiguous elements, while a 3-D or 4-D channel spans w h d elements at
  // cstep intervals, so padding is never normalised.
  const size_t span = m.dims == 2 ? (size_t)m.w : (size_t)m.w * m.h * m.d;
  const size_t step = m.dims == 2 ? span : m.cstep;
  for (int k = 0; k < channels; k++) {
    float* p = (float*)m.data + k * step;
    float mean, var;
    MeanAndVariance(p, span, &mean, &var);
    NormalizeSpanUniform(p, span, mean, var, eps, scaled ? gamma_data[k] : 1.f, scaled ? beta_data[k] : 0.f);
  }
  return 0;
}

DEFINE_LAYER_CREATOR(InstanceNorm)

}  // namespace ncnn
