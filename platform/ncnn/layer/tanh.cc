/*
 * Applies tanh in place, first offering the blob to the vectorised fast path and falling back to
 * tanhf on every element when that returns false.
 */
#include "platform/ncnn/layer/tanh.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/vector_math.h"

namespace ncnn {

TanH::TanH() {
  one_blob_only = true;
  support_inplace = true;
}

int TanH::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  if (ApplyVectorFunctionOnFastPath(VectorFunction::kTanh, bottom_top_blob)) return 0;
  ForEachElement(bottom_top_blob, [=](float x) { return tanhf(x); });
  return 0;
}

DEFINE_LAYER_CREATOR(TanH)

}  // namespace ncnn
