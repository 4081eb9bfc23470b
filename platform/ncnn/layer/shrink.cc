/*
 * Soft-shrinks every element in place, with bias and lambd read from parameters 0 and 1 as
 * separate values.
 */
#include "platform/ncnn/layer/shrink.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Shrink::Shrink() : bias(0.f), lambd(0.5f) {
  one_blob_only = true;
  support_inplace = true;
}

int Shrink::load_param(const ParamDict& pd) {
  bias = pd.get(0, 0.f);
  lambd = pd.get(1, 0.5f);
  return 0;
}

int Shrink::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  const float bias = this->bias;
  const float lambd = this->lambd;
  // Example with lambd 0.5 and bias 0.5: x 2 gives 1.5, x -0.3 gives 0, and x -1 gives -0.5.
  ForEachElement(bottom_top_blob, [=](float x) { return x < -lambd ? x + bias : (x > lambd ? x - bias : 0.f); });
  return 0;
}

DEFINE_LAYER_CREATOR(Shrink)

}  // namespace ncnn
