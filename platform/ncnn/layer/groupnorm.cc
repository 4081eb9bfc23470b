/*
 * Normalises channels in groups, in place. load_param requires channels to divide evenly by group,
 * and load_model reads per-channel gamma and beta when affine is set. forward computes the mean
 * and population variance over all values of each group. It then passes each channel of that group
 * to NormalizeSpanUniform with the group's statistics and the channel's own gamma and beta.
 */
#include "platform/ncnn/layer/groupnorm.h"

#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/layer/normalize_span.h"

namespace ncnn {

GroupNorm::GroupNorm() : group(1), channels(0), eps(0.001f), affine(1) {
  one_blob_only = true;
  support_inplace = true;
}

int GroupNorm::load_param(const ParamDict& pd) {
  group = pd.get(0, 1);
  channels = pd.get(1, 0);
  eps = pd.get(2, 0.001f);
  affine = pd.get(3, 1);
  return group > 0 && channels >= 0 && channels % group == 0 ? 0 : -1;
}

int GroupNorm::load_model(const ModelBin& mb) {
  // Without affine, or with zero channels, no weights are loaded and forward uses gamma 1 and beta
  // 0.
  if (!affine || channels == 0) return 0;
  gamma_data = mb.load(channels, 1);
  beta_data = mb.load(channels, 1);
  return gamma_data.empty() || beta_data.empty() ? -100 : 0;
}

int GroupNorm::forward_inplace(Mat& m, const Option&) const {
  // ChannelGroupCount of the tensor must equal the loaded channels, and zero channels are refused.
  if (ChannelGroupCount(m) != channels || channels == 0) return -1;
  const int per_group = channels / group;
  const bool scaled = affine && !gamma_data.empty();
  // The elements of one channel and where channel k starts.
  const size_t span = m.dims == 1 ? 1 : (m.dims == 2 ? (size_t)m.w : (size_t)m.w * m.h * m.d);
  const size_t step = m.dims <= 2 ? span : m.cstep;
  float* data = m;
  for (int g = 0; g < group; g++) {
    float sum = 0.f;
    for (int k = g * per_group; k < (g + 1) * per_group; k++) {
      for (size_t i = 0; i < span; i++) sum += data[k * step + i];
    }
    // With 32 channels and group 8, per_group is 4; with a span of 16 values, count is 64.
    const float count = (float)(span * per_group);
    const float mean = sum / count;
    float sq = 0.f;
    for (int k = g * per_group; k < (g + 1) * per_group; k++) {
      // The variance is taken from a second pass over deviations from the mean, divided by count,
      // not count - 1.
      for (size_t i = 0; i < span; i++) sq += (data[k * step + i] - mean) * (data[k * step + i] - mean);
    }
    const float var = sq / count;
    for (int k = g * per_group; k < (g + 1) * per_group; k++) {
      NormalizeSpanUniform(data + k * step, span, mean, var, eps, scaled ? gamma_data[k] : 1.f,
                           scaled ? beta_data[k] : 0.f);
    }
  }
  return 0;
}

DEFINE_LAYER_CREATOR(GroupNorm)

}  // namespace ncnn
