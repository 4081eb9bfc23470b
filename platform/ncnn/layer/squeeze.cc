/*
 * Drops extent-1 dimensions. forward gets the bottom's outer-first sizes and slots and marks which
 * dims to drop. It takes them from axes (outer-first positions, negative from the end) or, without
 * axes, from the squeeze flags matched by slot. The remaining sizes are then reshaped, with the
 * innermost passed first.
 */
#include "platform/ncnn/layer/squeeze.h"

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Squeeze::Squeeze() : squeeze_w(0), squeeze_h(0), squeeze_d(0), squeeze_c(0) {
  one_blob_only = true;
  support_inplace = false;
}

int Squeeze::load_param(const ParamDict& pd) {
  squeeze_w = pd.get(0, 0);
  squeeze_h = pd.get(1, 0);
  squeeze_c = pd.get(2, 0);
  axes = pd.get(3, Mat());
  squeeze_d = pd.get(11, 0);
  return 0;
}

int Squeeze::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  if (bottom.empty()) return -1;
  int sizes[4], slots[4];
  const int dims = OuterFirstShape(bottom, sizes);
  DimSlots(bottom.dims, slots);
  bool drop[4] = {false, false, false, false};
  if (!axes.empty()) {
    for (int i = 0; i < axes.w; i++) {
      int axis = ((const int*)axes.data)[i];
      // Example: axis -1 with dims 3 becomes 2, the innermost dimension.
      if (axis < 0) axis += dims;
      if (axis < 0 || axis >= dims) return -1;
      // An axis whose extent is not 1 is silently kept rather than treated as an error.
      drop[axis] = sizes[axis] == 1;
    }
  } else {
    for (int k = 0; k < dims; k++) {
      const int slot = slots[k];
      const bool named = (slot == kSlotW && squeeze_w) || (slot == kSlotH && squeeze_h) ||
                         (slot == kSlotD && squeeze_d) || (slot == kSlotC && squeeze_c);
      drop[k] = named && sizes[k] == 1;
    }
  }
  int out_sizes[4];
  int out_dims = 0;
  for (int k = 0; k < dims; k++) {
    if (!drop[k]) out_sizes[out_dims++] = sizes[k];
  }
  // When nothing is dropped, the bottom itself is returned without a reshape.
  if (out_dims == dims) {
    top = bottom;
    return 0;
  }
  switch (out_dims) {
    case 0:
    case 1:
      // Dropping every dimension gives a one-element 1-D blob.
      top = bottom.reshape(out_dims ? out_sizes[0] : 1, opt.blob_allocator);
      break;
    case 2:
      // out_sizes is outer-first, while reshape takes w first. Example: sizes 1, 3, 4 with the 1
      // dropped become reshape(4, 3).
      top = bottom.reshape(out_sizes[1], out_sizes[0], opt.blob_allocator);
      break;
    default:
      top = bottom.reshape(out_sizes[2], out_sizes[1], out_sizes[0], opt.blob_allocator);
      break;
  }
  return top.empty() ? -100 : 0;
}

DEFINE_LAYER_CREATOR(Squeeze)

}  // namespace ncnn
