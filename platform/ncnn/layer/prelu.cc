/*
 * Applies PReLU in place using ForEachInChannelGroups, with either one slope for every element or
 * one slope per channel group, loaded from the model.
 */
#include "platform/ncnn/layer/prelu.h"

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

PReLU::PReLU() : num_slope(0) {
  one_blob_only = true;
  support_inplace = true;
}

int PReLU::load_param(const ParamDict& pd) {
  num_slope = pd.get(0, 0);
  return num_slope >= 0 ? 0 : -1;
}

int PReLU::load_model(const ModelBin& mb) {
  // With no slopes nothing is loaded, and forward_inplace then fails.
  if (num_slope == 0) return 0;
  slope_data = mb.load(num_slope, 1);
  return slope_data.empty() ? -100 : 0;
}

int PReLU::forward_inplace(Mat& m, const Option&) const {
  if (num_slope == 0) return -1;
  const float* slope = slope_data;
  // A single slope applies to every element, so the group index is ignored.
  if (num_slope == 1) {
    const float s = slope[0];
    ForEachInChannelGroups(m, [=](float x, int) { return x < 0.f ? x * s : x; });
    return 0;
  }
  // Otherwise the number of slopes must equal the tensor's channel-group count.
  if (ChannelGroupCount(m) != num_slope) return -1;
  ForEachInChannelGroups(m, [=](float x, int g) { return x < 0.f ? x * slope[g] : x; });
  return 0;
}

DEFINE_LAYER_CREATOR(PReLU)

}  // namespace ncnn
