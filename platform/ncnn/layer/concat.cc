/*
 * Registers Concat, which checks every bottom against the first one's dims and off-axis extents.
 * It sums the axis extents to size the top, then copies each bottom to its offset along the axis
 * as block copies.
 */
#include "platform/ncnn/layer/concat.h"

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Concat::Concat() : axis(0) {
  one_blob_only = false;
  support_inplace = false;
}

int Concat::load_param(const ParamDict& pd) {
  axis = pd.get(0, 0);
  return 0;
}

int Concat::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const {
  if (bottom_blobs.empty() || top_blobs.empty()) return -1;
  const int dims = bottom_blobs[0].dims;
  // A negative slot means the axis does not fit these dims and is rejected.
  const int slot = AxisSlot(dims, axis);
  if (slot < 0) return -1;
  Extents out = ExtentsOf(bottom_blobs[0]);
  // Zeroed so that the loop below sums every bottom's axis extent, the first one's included.
  out.n[slot] = 0;
  for (const Mat& m : bottom_blobs) {
    const Extents e = ExtentsOf(m);
    if (m.empty() || m.dims != dims) return -1;
    for (int s = 0; s < 4; s++) {
      if (s != slot && e.n[s] != out.n[s]) return -1;
    }
    out.n[slot] += e.n[slot];
  }
  // A failed top allocation returns -100, distinct from the shape errors.
  if (!CreateFromExtents(top_blobs[0], out, opt.blob_allocator)) return -100;
  // Few inputs as a rule: their blocks on the stack, copied in one region;
  // more go eight at a time.
  const int kJoint = 8;
  BlockCopy copies[kJoint];
  int to = 0, count = 0;
  for (const Mat& m : bottom_blobs) {
    BlockCopy& b = copies[count++];
    b = BlockCopy{&m, {0, 0, 0, 0}, &top_blobs[0], {0, 0, 0, 0}, {0, 0, 0, 0}};
    const Extents e = ExtentsOf(m);
    for (int s = 0; s < 4; s++) b.extent[s] = e.n[s];
    // Each bottom starts at the running axis offset; axis extents 3 and 5 put the second at 3 in a
    // top of 8.
    b.to[slot] = to;
    to += e.n[slot];
    if (count == kJoint) {
      CopyBlocks(copies, count, opt.num_threads);
      count = 0;
    }
  }
  // Copies the remainder; count is zero here when the inputs are a multiple of eight.
  CopyBlocks(copies, count, opt.num_threads);
  return 0;
}

DEFINE_LAYER_CREATOR(Concat)

}  // namespace ncnn
