/*
 * Binarises a blob in place against a threshold read from param 0, default 0; the test is strict,
 * so a value equal to the threshold maps to 0.
 */
#include "platform/ncnn/layer/threshold.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Threshold::Threshold() : threshold(0.f) {
  one_blob_only = true;
  support_inplace = true;
}

int Threshold::load_param(const ParamDict& pd) {
  threshold = pd.get(0, 0.f);
  return 0;
}

int Threshold::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  // Copied into a local so the lambda captures a plain value.
  const float threshold = this->threshold;
  ForEachElement(bottom_top_blob, [=](float x) { return x > threshold ? 1.f : 0.f; });
  return 0;
}

DEFINE_LAYER_CREATOR(Threshold)

}  // namespace ncnn
