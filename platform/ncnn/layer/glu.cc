/*
 * Splits the bottom into two halves along `axis` and writes a * sigmoid(b) into a new top that is
 * half as large on that axis. The loops run over the top's coordinates and read b at the same
 * coordinate, shifted by the half size on the split axis.
 */
#include "platform/ncnn/layer/glu.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

GLU::GLU() : axis(0) {
  one_blob_only = true;
  support_inplace = false;
}

int GLU::load_param(const ParamDict& pd) {
  axis = pd.get(0, 0);
  return 0;
}

int GLU::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  const int slot = AxisSlot(bottom.dims, axis);
  // AxisSlot maps the axis for this rank to one of four extent slots; a negative result means the
  // axis is invalid here.
  if (slot < 0) return -1;
  const Extents in = ExtentsOf(bottom);
  // An odd extent cannot be split evenly: 7 fails, while 8 gives halves of 4.
  if (in.n[slot] % 2 != 0) return -1;
  Extents out = in;
  out.n[slot] /= 2;
  if (!CreateFromExtents(top, out, opt.blob_allocator)) return -100;
  int half[4] = {0, 0, 0, 0};
  // half is non-zero only on the split slot. With 8 channels split on C, b for channel q is read
  // from channel q + 4.
  half[slot] = out.n[slot];
  for (int q = 0; q < out.n[kSlotC]; q++) {
    for (int z = 0; z < out.n[kSlotD]; z++) {
      for (int y = 0; y < out.n[kSlotH]; y++) {
        for (int x = 0; x < out.n[kSlotW]; x++) {
          const float a = ((const float*)bottom.data)[ElementOffset(bottom, q, z, y, x)];
          const float b = ((const float*)bottom.data)[ElementOffset(
              bottom, q + half[kSlotC], z + half[kSlotD], y + half[kSlotH], x + half[kSlotW])];
          ((float*)top.data)[ElementOffset(top, q, z, y, x)] = a / (1.f + expf(-b));
        }
      }
    }
  }
  return 0;
}

DEFINE_LAYER_CREATOR(GLU)

}  // namespace ncnn
