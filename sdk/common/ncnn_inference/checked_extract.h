// Extraction of an output a filter is about to copy from. A model that does
// not keep its output contract (a blob of the wrong shape) must not make the
// caller read past the blob, so the element count is checked first.
#ifndef SDK_COMMON_NCNN_INFERENCE_CHECKED_EXTRACT_H_
#define SDK_COMMON_NCNN_INFERENCE_CHECKED_EXTRACT_H_

#include <stddef.h>

namespace tamrel {

class InferenceSession;
class InferenceTensor;

// Extracts blob `blob_index` into `out`. 0 when that succeeded and `out` has
// data holding at least `min_values` floats (w x h x d x c, channel padding
// not counted); non-zero otherwise, also for a null session or tensor.
int ExtractAtLeast(InferenceSession* session, int blob_index, size_t min_values,
                   InferenceTensor* out);

}  // namespace tamrel

#endif  // SDK_COMMON_NCNN_INFERENCE_CHECKED_EXTRACT_H_
