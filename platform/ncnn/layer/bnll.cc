/*
 * Registers BNLL, whose in-place forward maps every element to log(1 + e^x).
 */
#include "platform/ncnn/layer/bnll.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

BNLL::BNLL() {
  one_blob_only = true;
  support_inplace = true;
}

int BNLL::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  // For x > 0 it uses x + log(1 + e^-x), so expf only sees -|x| and cannot overflow.
  ForEachElement(bottom_top_blob, [=](float x) { return x > 0.f ? x + log1pf(expf(-x)) : log1pf(expf(x)); });
  return 0;
}

DEFINE_LAYER_CREATOR(BNLL)

}  // namespace ncnn
