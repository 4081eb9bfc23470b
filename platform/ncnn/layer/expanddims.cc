/*
 * Inserts size-1 dimensions without moving any data. forward lists the bottom's extents outermost
 * first and marks which positions of the top are new. It then fills the remaining positions with
 * the bottom's extents in order and reshapes. The `axes` list takes precedence; the per-name flags
 * are used only when axes is empty.
 */
#include "platform/ncnn/layer/expanddims.h"

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

ExpandDims::ExpandDims() : expand_w(0), expand_h(0), expand_d(0), expand_c(0) {
  one_blob_only = true;
  support_inplace = false;
}

int ExpandDims::load_param(const ParamDict& pd) {
  expand_w = pd.get(0, 0);
  expand_h = pd.get(1, 0);
  expand_c = pd.get(2, 0);
  axes = pd.get(3, Mat());
  expand_d = pd.get(11, 0);
  return 0;
}

int ExpandDims::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  if (bottom.empty()) return -1;
  int in_sizes[4];
  const int in_dims = OuterFirstShape(bottom, in_sizes);
  bool inserted[4] = {false, false, false, false};
  int out_dims;
  if (!axes.empty()) {
    // A tensor has at most four dimensions, so a 2-D bottom accepts at most two axes.
    if (axes.w > 4 - in_dims) return -1;
    out_dims = in_dims + axes.w;
    for (int i = 0; i < axes.w; i++) {
      int axis = ((const int*)axes.data)[i];
      // A negative axis counts from the end of the top: with 3 output dims, -1 becomes position 2.
      if (axis < 0) axis += out_dims;
      // A repeated axis is rejected, because both copies would mark the same position.
      if (axis < 0 || axis >= out_dims || inserted[axis]) return -1;
      inserted[axis] = true;
    }
  } else {
    out_dims = in_dims + (expand_w != 0) + (expand_h != 0) + (expand_d != 0) + (expand_c != 0);
    if (out_dims > 4) return -1;
    if (expand_c) inserted[0] = true;
    if (expand_d) inserted[1] = true;
    // h and w are placed counting from the end. For a 1-D bottom of width W with only expand_w
    // set, out_dims is 2 and position 1 is new, so the sizes are [W, 1], which gives w = 1 and h =
    // W.
    if (expand_h) inserted[out_dims - 2] = true;
    if (expand_w) inserted[out_dims - 1] = true;
  }
  // With nothing to insert, the top simply shares the bottom.
  if (out_dims == in_dims) {
    top = bottom;
    return 0;
  }
  int out_sizes[4];
  int next = 0;
  for (int k = 0; k < out_dims; k++) out_sizes[k] = inserted[k] ? 1 : in_sizes[next++];
  // Every extent of the bottom must be placed exactly once; otherwise forward returns -1.
  if (next != in_dims) return -1;
  // Same elements in the same order: a reshape.
  switch (out_dims) {
    case 2:
      top = bottom.reshape(out_sizes[1], out_sizes[0], opt.blob_allocator);
      break;
    case 3:
      top = bottom.reshape(out_sizes[2], out_sizes[1], out_sizes[0], opt.blob_allocator);
      break;
    // Four dims land here. out_dims is at least 2, because a non-empty bottom has at least one dim
    // and at least one was added.
    default:
      top = bottom.reshape(out_sizes[3], out_sizes[2], out_sizes[1], out_sizes[0], opt.blob_allocator);
      break;
  }
  return top.empty() ? -100 : 0;
}

DEFINE_LAYER_CREATOR(ExpandDims)

}  // namespace ncnn
