/*
 * Applies (shift + x scale)^power to every element of the tensor in place.
 */
#include "platform/ncnn/layer/power.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Power::Power() : power(1.f), scale(1.f), shift(0.f) {
  one_blob_only = true;
  support_inplace = true;
}

int Power::load_param(const ParamDict& pd) {
  power = pd.get(0, 1.f);
  scale = pd.get(1, 1.f);
  shift = pd.get(2, 0.f);
  return 0;
}

int Power::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  // Copying the members into locals lets the [=] lambda capture plain floats.
  const float power = this->power;
  const float scale = this->scale;
  const float shift = this->shift;
  // Following powf, a negative base raised to a non-integer power yields NaN.
  ForEachElement(bottom_top_blob, [=](float x) { return powf(shift + x * scale, power); });
  return 0;
}

DEFINE_LAYER_CREATOR(Power)

}  // namespace ncnn
