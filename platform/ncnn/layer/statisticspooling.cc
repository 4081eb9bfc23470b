/*
 * Reduces each channel of a 2-D or 3-D float blob to its mean, found by MeanAndVariance over the
 * channel's contiguous span. With include_stddev set, the square roots of the variances follow the
 * means in a fresh 1-D top. Example: 3 channels give [m0, m1, m2, s0, s1, s2].
 */
#include "platform/ncnn/layer/statisticspooling.h"

#include <math.h>

#include "platform/ncnn/layer/normalize_span.h"

namespace ncnn {

StatisticsPooling::StatisticsPooling() : include_stddev(0) {
  one_blob_only = true;
  support_inplace = false;
}

int StatisticsPooling::load_param(const ParamDict& pd) {
  include_stddev = pd.get(0, 0);
  return 0;
}

int StatisticsPooling::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  if (bottom.empty() || (bottom.dims != 2 && bottom.dims != 3)) return -1;
  const int channels = bottom.dims == 2 ? bottom.h : bottom.c;
  const size_t span = bottom.dims == 2 ? (size_t)bottom.w : (size_t)bottom.w * bottom.h;
  // A 2-D bottom has packed rows, so step equals span; a 3-D bottom advances by cstep, which can
  // exceed w*h because of channel alignment padding.
  const size_t step = bottom.dims == 2 ? span : bottom.cstep;
  top.create(include_stddev ? channels * 2 : channels, 4u, opt.blob_allocator);
  if (top.empty()) return -100;
  for (int q = 0; q < channels; q++) {
    float mean, var;
    MeanAndVariance((const float*)bottom.data + q * step, span, &mean, &var);
    top[q] = mean;
    if (include_stddev) top[channels + q] = sqrtf(var);
  }
  return 0;
}

DEFINE_LAYER_CREATOR(StatisticsPooling)

}  // namespace ncnn
