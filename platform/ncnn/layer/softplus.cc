/*
 * Applies softplus to every element in place.
 */
#include "platform/ncnn/layer/softplus.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Softplus::Softplus() {
  one_blob_only = true;
  support_inplace = true;
}

int Softplus::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  // The shortcut also keeps expf away from large arguments, where it overflows to infinity.
  ForEachElement(bottom_top_blob, [=](float x) { return x > 20.f ? x : log1pf(expf(x)); });
  return 0;
}

DEFINE_LAYER_CREATOR(Softplus)

}  // namespace ncnn
