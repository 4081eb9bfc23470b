/*
 * Multiplies every element of a single tensor in place by `scale`, which is read from parameter 0
 * and defaults to 1.
 */
#include "platform/ncnn/layer/dropout.h"

namespace ncnn {

Dropout::Dropout() : scale(1.f) {
  one_blob_only = true;
  support_inplace = true;
}

int Dropout::load_param(const ParamDict& pd) {
  scale = pd.get(0, 1.f);
  return 0;
}

int Dropout::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  // A scale of exactly 1 would leave every value unchanged, so the whole pass is skipped.
  if (scale == 1.f) return 0;
  for (int q = 0; q < bottom_top_blob.c; q++) {
    float* ptr = bottom_top_blob.channel(q);
    const size_t size = (size_t)bottom_top_blob.w * bottom_top_blob.h * bottom_top_blob.d;
    for (size_t i = 0; i < size; i++) ptr[i] *= scale;
  }
  return 0;
}

DEFINE_LAYER_CREATOR(Dropout)

}  // namespace ncnn
