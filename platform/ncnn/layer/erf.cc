/*
 * Replaces every element in place with erff(x), the C library error function. The layer takes no
 * parameters.
 */
#include "platform/ncnn/layer/erf.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Erf::Erf() {
  one_blob_only = true;
  support_inplace = true;
}

int Erf::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  ForEachElement(bottom_top_blob, [=](float x) { return erff(x); });
  return 0;
}

DEFINE_LAYER_CREATOR(Erf)

}  // namespace ncnn
