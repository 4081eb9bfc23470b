#include "platform/ncnn/layer/relu.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

ReLU::ReLU() : slope(0.f) {
  one_blob_only = true;
  support_inplace = true;
}

int ReLU::load_param(const ParamDict& pd) {
  slope = pd.get(0, 0.f);
  return 0;
}

int ReLU::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  const float slope = this->slope;
  ForEachElement(bottom_top_blob, [=](float x) { return x < 0.f ? x * slope : x; });
  return 0;
}

DEFINE_LAYER_CREATOR(ReLU)

}  // namespace ncnn
