/*
 * Registers Clip, which reads bounds from params 0 and 1 and clamps every element in place.
 */
#include "platform/ncnn/layer/clip.h"

#include <float.h>
#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Clip::Clip() : min(-FLT_MAX), max(FLT_MAX) {
  one_blob_only = true;
  support_inplace = true;
}

int Clip::load_param(const ParamDict& pd) {
  // The defaults -FLT_MAX and FLT_MAX leave finite values untouched when a bound is not given.
  min = pd.get(0, -FLT_MAX);
  max = pd.get(1, FLT_MAX);
  return 0;
}

int Clip::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  const float min = this->min;
  const float max = this->max;
  // With min 0 and max 6, -1 becomes 0 and 7 becomes 6; NaN fails both comparisons and passes
  // through.
  ForEachElement(bottom_top_blob, [=](float x) { return x < min ? min : (x > max ? max : x); });
  return 0;
}

DEFINE_LAYER_CREATOR(Clip)

}  // namespace ncnn
