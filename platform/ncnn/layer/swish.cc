/*
 * Applies swish in place, first offering the blob to the vectorised fast path and falling back to
 * a scalar pass over every element when that returns false.
 */
#include "platform/ncnn/layer/swish.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/vector_math.h"

namespace ncnn {

Swish::Swish() {
  one_blob_only = true;
  support_inplace = true;
}

int Swish::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  if (ApplyVectorFunctionOnFastPath(VectorFunction::kSwish, bottom_top_blob)) return 0;
  ForEachElement(bottom_top_blob, [=](float x) { return x / (1.f + expf(-x)); });
  return 0;
}

DEFINE_LAYER_CREATOR(Swish)

}  // namespace ncnn
