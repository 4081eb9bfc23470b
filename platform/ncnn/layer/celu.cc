/*
 * Registers CELU: param 0 sets alpha (default 1), and forward rewrites each element in place.
 */
#include "platform/ncnn/layer/celu.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

CELU::CELU() : alpha(1.f) {
  one_blob_only = true;
  support_inplace = true;
}

int CELU::load_param(const ParamDict& pd) {
  alpha = pd.get(0, 1.f);
  return 0;
}

int CELU::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  const float alpha = this->alpha;
  // expm1f keeps precision near zero; with alpha 2, x = -2 gives 2 (e^-1 - 1) ≈ -1.264.
  ForEachElement(bottom_top_blob, [=](float x) { return x < 0.f ? alpha * expm1f(x / alpha) : x; });
  return 0;
}

DEFINE_LAYER_CREATOR(CELU)

}  // namespace ncnn
