/*
 * Reshapes the bottom into a single row that holds all its elements in order. An empty bottom
 * returns -1, and a failed reshape returns -100.
 */
#include "platform/ncnn/layer/flatten.h"

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Flatten::Flatten() {
  one_blob_only = true;
  support_inplace = false;
}

int Flatten::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  if (bottom.empty()) return -1;
  top = bottom.reshape((int)ElementCount(bottom), opt.blob_allocator);
  return top.empty() ? -100 : 0;
}

DEFINE_LAYER_CREATOR(Flatten)

}  // namespace ncnn
