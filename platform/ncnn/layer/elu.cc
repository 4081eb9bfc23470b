/*
 * Applies ELU in place: a negative x becomes alpha * (e^x - 1), and other values pass through
 * unchanged. alpha comes from parameter 0 and defaults to 0.1.
 */
#include "platform/ncnn/layer/elu.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/vector_math.h"

namespace ncnn {

ELU::ELU() : alpha(0.1f) {
  one_blob_only = true;
  support_inplace = true;
}

int ELU::load_param(const ParamDict& pd) {
  alpha = pd.get(0, 0.1f);
  return 0;
}

int ELU::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  // When the vector kernel accepts the tensor, it does all the work and the scalar loop is
  // skipped.
  if (ApplyVectorFunctionOnFastPath(VectorFunction::kElu, bottom_top_blob, alpha)) return 0;
  const float alpha = this->alpha;
  ForEachElement(bottom_top_blob, [=](float x) { return x < 0.f ? alpha * expm1f(x) : x; });
  return 0;
}

DEFINE_LAYER_CREATOR(ELU)

}  // namespace ncnn
