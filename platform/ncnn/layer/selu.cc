/*
 * Applies SELU to every element in place, with alpha and lambda read from parameters 0 and 1. Both
 * defaults are the usual SELU constants.
 */
#include "platform/ncnn/layer/selu.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

SELU::SELU() : alpha(1.67326324f), lambda(1.050700987f) {
  one_blob_only = true;
  support_inplace = true;
}

int SELU::load_param(const ParamDict& pd) {
  alpha = pd.get(0, 1.67326324f);
  lambda = pd.get(1, 1.050700987f);
  return 0;
}

int SELU::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  const float alpha = this->alpha;
  const float lambda = this->lambda;
  // expm1f keeps precision for negative x close to zero, where expf(x) - 1 would cancel.
  ForEachElement(bottom_top_blob, [=](float x) { return x < 0.f ? expm1f(x) * alpha * lambda : x * lambda; });
  return 0;
}

DEFINE_LAYER_CREATOR(SELU)

}  // namespace ncnn
