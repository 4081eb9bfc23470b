/*
 * Clones the bottom with the blob allocator; an empty top counts as a failure only when the bottom
 * was not empty.
 */
#include "platform/ncnn/layer/deepcopy.h"

namespace ncnn {

DeepCopy::DeepCopy() {
  one_blob_only = true;
  support_inplace = false;
}

int DeepCopy::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  top = bottom.clone(opt.blob_allocator);
  return top.empty() && !bottom.empty() ? -100 : 0;
}

DEFINE_LAYER_CREATOR(DeepCopy)

}  // namespace ncnn
