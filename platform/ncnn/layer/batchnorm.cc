/*
 * Batch normalization per channel group, folded at load time into y = x a + b. Here a = slope /
 * sqrt(var + eps) and b = bias - slope mean / sqrt(var + eps), then forward applies them in place.
 */
#include "platform/ncnn/layer/batchnorm.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

BatchNorm::BatchNorm() : channels(0), eps(0.f) {
  one_blob_only = true;
  support_inplace = true;
}

int BatchNorm::load_param(const ParamDict& pd) {
  channels = pd.get(0, 0);
  eps = pd.get(1, 0.f);
  return channels >= 0 ? 0 : -1;
}

int BatchNorm::load_model(const ModelBin& mb) {
  // With zero channels no weights are read, and forward then refuses every input.
  if (channels == 0) return 0;
  slope_data = mb.load(channels, 1);
  mean_data = mb.load(channels, 1);
  var_data = mb.load(channels, 1);
  bias_data = mb.load(channels, 1);
  a_data.create(channels);
  b_data.create(channels);
  if (slope_data.empty() || mean_data.empty() || var_data.empty() || bias_data.empty() || a_data.empty() ||
      b_data.empty()) {
    return -100;
  }
  // Example: slope 2, mean 1, var 3 and eps 1 give a root of 2, so a = 1 and b = bias - 1.
  for (int i = 0; i < channels; i++) {
    const float sqrt_var = sqrtf(var_data[i] + eps);
    a_data[i] = slope_data[i] / sqrt_var;
    b_data[i] = bias_data[i] - slope_data[i] * mean_data[i] / sqrt_var;
  }
  return 0;
}

int BatchNorm::forward_inplace(Mat& m, const Option&) const {
  if (ChannelGroupCount(m) != channels || channels == 0) return -1;
  const float* a = a_data;
  const float* b = b_data;
  ForEachInChannelGroups(m, [=](float x, int g) { return x * a[g] + b[g]; });
  return 0;
}

DEFINE_LAYER_CREATOR(BatchNorm)

}  // namespace ncnn
