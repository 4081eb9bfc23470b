/*
 * Adds one loaded bias value per channel group, in place. Parameter 0 gives the count, and a count
 * of zero reads no weights.
 */
#include "platform/ncnn/layer/bias.h"

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Bias::Bias() : bias_data_size(0) {
  one_blob_only = true;
  support_inplace = true;
}

int Bias::load_param(const ParamDict& pd) {
  bias_data_size = pd.get(0, 0);
  return bias_data_size >= 0 ? 0 : -1;
}

int Bias::load_model(const ModelBin& mb) {
  if (bias_data_size == 0) return 0;
  bias_data = mb.load(bias_data_size, 1);
  return bias_data.empty() ? -100 : 0;
}

int Bias::forward_inplace(Mat& m, const Option&) const {
  // The input's channel-group count must equal the bias count, or the layer returns -1.
  if (ChannelGroupCount(m) != bias_data_size) return -1;
  const float* bias = bias_data;
  ForEachInChannelGroups(m, [=](float x, int g) { return x + bias[g]; });
  return 0;
}

DEFINE_LAYER_CREATOR(Bias)

}  // namespace ncnn
