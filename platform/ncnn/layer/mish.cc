/*
 * Applies Mish to every element in place, first trying the vectorised fast path and, when that
 * declines, a scalar loop over the tensor.
 */
#include "platform/ncnn/layer/mish.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/vector_math.h"

namespace ncnn {

Mish::Mish() {
  one_blob_only = true;
  support_inplace = true;
}

int Mish::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  if (ApplyVectorFunctionOnFastPath(VectorFunction::kMish, bottom_top_blob)) return 0;
  // Above 20 softplus(x) is taken as x itself, which keeps expf from overflowing to infinity for
  // large inputs.
  ForEachElement(bottom_top_blob, [=](float x) { return x * tanhf(x > 20.f ? x : log1pf(expf(x))); });
  return 0;
}

DEFINE_LAYER_CREATOR(Mish)

}  // namespace ncnn
