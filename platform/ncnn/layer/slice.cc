/*
 * Cuts one bottom along an axis into as many tops as top_blobs holds. Each top's extent comes from
 * indices (end positions) or, without indices, from slices (sizes). CopyBlock copies each block
 * starting at a running offset along the axis.
 */
#include "platform/ncnn/layer/slice.h"

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Slice::Slice() : axis(0) {
  one_blob_only = false;
  support_inplace = false;
}

int Slice::load_param(const ParamDict& pd) {
  slices = pd.get(0, Mat());
  axis = pd.get(1, 0);
  indices = pd.get(2, Mat());
  return 0;
}

int Slice::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const {
  if (bottom_blobs.size() != 1 || bottom_blobs[0].empty()) return -1;
  const Mat& bottom = bottom_blobs[0];
  const int slot = AxisSlot(bottom.dims, axis);
  if (slot < 0) return -1;
  const Extents in = ExtentsOf(bottom);
  const int total = in.n[slot];
  const int tops = (int)top_blobs.size();
  int start = 0;
  for (int i = 0; i < tops; i++) {
    int size;
    if (!indices.empty()) {
      // indices needs one entry fewer than there are tops, because the last top always ends at
      // total.
      if (indices.w != tops - 1) return -1;
      int end = i < tops - 1 ? ((const int*)indices.data)[i] : total;
      if (end < 0) end += total;
      size = end - start;
    } else {
      if (slices.w != tops) return -1;
      size = ((const int*)slices.data)[i];
      // Example: total 10, 3 tops, all -233: first (10-0)/3 = 3, then (10-3)/2 = 3, then (10-6)/1
      // = 4.
      if (size == -233) size = (total - start) / (tops - i);
    }
    if (size < 0 || (long long)start + size > total) return -1;
    Extents out = in;
    out.n[slot] = size;
    // A zero-size top fails the whole layer, while the tops already filled keep their data.
    if (size == 0) {
      top_blobs[i].release();
      return -1;
    }
    if (!CreateFromExtents(top_blobs[i], out, opt.blob_allocator)) return -100;
    int from[4] = {0, 0, 0, 0};
    const int to[4] = {0, 0, 0, 0};
    from[slot] = start;
    CopyBlock(bottom, from, top_blobs[i], to, out.n, opt.num_threads);
    start += size;
  }
  return 0;
}

DEFINE_LAYER_CREATOR(Slice)

}  // namespace ncnn
