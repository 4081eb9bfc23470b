/*
 * Wraps a session's Extract with a size check. An error from the extraction passes through
 * unchanged, and a success becomes -1 when the tensor has no data or holds fewer elements than the
 * caller will read.
 */
#include "sdk/common/ncnn_inference/checked_extract.h"

#include "sdk/common/ncnn_inference/inference_impl.h"

namespace tamrel {

namespace {

// Counts w x h x d x c, ignoring channel padding; for example, a 2-D 4 x 3 mat (d and c are 1)
// counts 12. A mat with dims 0 or no data counts 0.
size_t ValueCount(const ncnn::Mat& mat) {
  if (mat.dims == 0 || mat.data == nullptr) return 0;
  return static_cast<size_t>(mat.w) * static_cast<size_t>(mat.h) * static_cast<size_t>(mat.d) *
         static_cast<size_t>(mat.c);
}

}  // namespace

int ExtractAtLeast(InferenceSession* session, int blob_index, size_t min_values,
                   InferenceTensor* out) {
  if (session == nullptr || out == nullptr) return -1;
  const int result = session->Extract(blob_index, out);
  if (result != 0) return result;
  return ValueCount(out->mat()) >= min_values && out->Data() != nullptr ? 0 : -1;
}

}  // namespace tamrel
