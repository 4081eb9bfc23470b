/*
 * Passes each bottom through as the top at the same position by assignment, so the top shares the
 * bottom's data; bottoms beyond the number of tops are ignored.
 */
#include "platform/ncnn/layer/noop.h"

namespace ncnn {

Noop::Noop() {
  one_blob_only = false;
  support_inplace = false;
}

int Noop::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option&) const {
  // A top with no bottom at its position has no source, so that case fails.
  if (top_blobs.size() > bottom_blobs.size()) return -1;
  for (size_t i = 0; i < top_blobs.size(); i++) top_blobs[i] = bottom_blobs[i];
  return 0;
}

DEFINE_LAYER_CREATOR(Noop)

}  // namespace ncnn
