/*
 * Assigns the single bottom to every top; more than one bottom fails with -1, and zero tops does
 * nothing.
 */
#include "platform/ncnn/layer/split.h"

namespace ncnn {

Split::Split() {
  one_blob_only = false;
  support_inplace = false;
}

int Split::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option&) const {
  if (bottom_blobs.size() != 1) return -1;
  for (Mat& top : top_blobs) top = bottom_blobs[0];
  return 0;
}

DEFINE_LAYER_CREATOR(Split)

}  // namespace ncnn
