/*
 * Applies GELU in place, either exact or tanh-approximated depending on parameter 0. A vector
 * kernel is used when the fast path accepts the tensor, and a per-element loop otherwise.
 */
#include "platform/ncnn/layer/gelu.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/vector_math.h"

namespace ncnn {

GELU::GELU() : fast_gelu(0) {
  one_blob_only = true;
  support_inplace = true;
}

int GELU::load_param(const ParamDict& pd) {
  fast_gelu = pd.get(0, 0);
  return 0;
}

int GELU::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  const VectorFunction f = fast_gelu ? VectorFunction::kGeluTanh : VectorFunction::kGelu;
  if (ApplyVectorFunctionOnFastPath(f, bottom_top_blob)) return 0;
  const int fast_gelu = this->fast_gelu;
  // The exact form is 0.5 x erfc(-x / sqrt 2). In the tanh form, 0.79788452 is sqrt(2 / pi); for x
  // = 0 both give 0.
  ForEachElement(bottom_top_blob, [=](float x) { return fast_gelu ? 0.5f * x * (1.f + tanhf(0.79788452f * (x + 0.044715f * x * x * x))) : 0.5f * x * erfcf(-0.70710678f * x); });
  return 0;
}

DEFINE_LAYER_CREATOR(GELU)

}  // namespace ncnn
