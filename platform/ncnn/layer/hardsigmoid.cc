/*
 * Clamps x alpha + beta into [0, 1] on every element in place, with alpha and beta read from ids 0
 * and 1 (defaults 0.2 and 0.5).
 */
#include "platform/ncnn/layer/hardsigmoid.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

HardSigmoid::HardSigmoid() : alpha(0.2f), beta(0.5f) {
  one_blob_only = true;
  support_inplace = true;
}

int HardSigmoid::load_param(const ParamDict& pd) {
  alpha = pd.get(0, 0.2f);
  beta = pd.get(1, 0.5f);
  return 0;
}

int HardSigmoid::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  const float alpha = this->alpha;
  const float beta = this->beta;
  // The lambda captures local copies of both parameters; with the defaults, x = 1 gives 0.7, and x
  // = 3 clamps to 1.
  ForEachElement(bottom_top_blob, [=](float x) { return fminf(fmaxf(x * alpha + beta, 0.f), 1.f); });
  return 0;
}

DEFINE_LAYER_CREATOR(HardSigmoid)

}  // namespace ncnn
