/*
 * Takes the absolute value of every element in place; when a separate top is wanted, the base
 * forward clones the bottom first.
 */
#include "platform/ncnn/layer/absval.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

AbsVal::AbsVal() {
  one_blob_only = true;
  support_inplace = true;
}

int AbsVal::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  ForEachElement(bottom_top_blob, [=](float x) { return fabsf(x); });
  return 0;
}

DEFINE_LAYER_CREATOR(AbsVal)

}  // namespace ncnn
