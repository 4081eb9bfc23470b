/*
 * Raises e, or `base` when it is not -1, to the power shift + x * scale, for every element in
 * place. The three values come from parameters 0, 1 and 2.
 */
#include "platform/ncnn/layer/exp.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Exp::Exp() : base(-1.f), scale(1.f), shift(0.f) {
  one_blob_only = true;
  support_inplace = true;
}

int Exp::load_param(const ParamDict& pd) {
  base = pd.get(0, -1.f);
  scale = pd.get(1, 1.f);
  shift = pd.get(2, 0.f);
  return 0;
}

int Exp::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  // The members are copied into locals so that the lambda captures plain values.
  const float base = this->base;
  const float scale = this->scale;
  const float shift = this->shift;
  // Only the exact value -1 selects expf; any other base, including e itself, goes through powf.
  ForEachElement(bottom_top_blob, [=](float x) { return base == -1.f ? expf(shift + x * scale) : powf(base, shift + x * scale); });
  return 0;
}

DEFINE_LAYER_CREATOR(Exp)

}  // namespace ncnn
