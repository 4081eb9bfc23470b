/*
 * Decides whether a layer's per-group left operands are worth packing, and packs or unpacks them
 * one Sgemm panel layout per row of a 2-D tensor.
 */
#include "platform/ncnn/layer/packed_weights.h"

#include <limits.h>

#include "platform/ncnn/sgemm.h"

namespace ncnn {

bool WorthPacking(const GroupedMatrices& shape) {
  // Packing is accepted while the packed size is at most nine eighths of the plain size: for m x k
  // = 800 floats, up to 900 packed floats pass.
  return shape.m > 0 && shape.k > 0 && SgemmPackedFloats(shape.m, shape.k) * 8 <= (size_t)shape.m * shape.k * 9;
}

int PackGroups(const float* a, const GroupedMatrices& shape, Mat* packed, Allocator* allocator) {
  const size_t per_group = SgemmPackedFloats(shape.m, shape.k);
  // Mat::create takes an int width, so a larger per-group size cannot be stored.
  if (per_group > INT_MAX) return -1;
  packed->create((int)per_group, shape.groups, 4u, allocator);
  if (packed->empty()) return -100;
  for (int g = 0; g < shape.groups; g++) {
    // Group g's matrix begins g*m*k floats after a, with a row stride of k.
    PackSgemmA(shape.m, shape.k, a + (size_t)g * shape.m * shape.k, shape.k, false, packed->row(g));
  }
  return 0;
}

void UnpackGroups(const Mat& packed, const GroupedMatrices& shape, float* a) {
  for (int g = 0; g < shape.groups; g++) {
    UnpackSgemmA(shape.m, shape.k, packed.row(g), a + (size_t)g * shape.m * shape.k);
  }
}

}  // namespace ncnn
