/*
 * Applies the logistic sigmoid to every element in place.
 */
#include "platform/ncnn/layer/sigmoid.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/vector_math.h"

namespace ncnn {

Sigmoid::Sigmoid() {
  one_blob_only = true;
  support_inplace = true;
}

int Sigmoid::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  // A true return means the vector kernel handled the whole blob; otherwise the scalar loop below
  // does the work.
  if (ApplyVectorFunctionOnFastPath(VectorFunction::kSigmoid, bottom_top_blob)) return 0;
  ForEachElement(bottom_top_blob, [=](float x) { return 1.f / (1.f + expf(-x)); });
  return 0;
}

DEFINE_LAYER_CREATOR(Sigmoid)

}  // namespace ncnn
