#include "platform/ncnn/layer/layer_shape.h"

#include <string.h>

#include "platform/ncnn/parallel.h"

namespace ncnn {

Extents ExtentsOf(const Mat& m) {
  Extents e;
  e.dims = m.dims;
  e.n[kSlotC] = m.dims >= 3 ? m.c : 1;
  e.n[kSlotD] = m.dims == 4 ? m.d : 1;
  e.n[kSlotH] = m.dims >= 2 ? m.h : 1;
  e.n[kSlotW] = m.w;
  return e;
}

int DimSlots(int dims, int* slots) {
  switch (dims) {
    case 1:
      slots[0] = kSlotW;
      return 1;
    case 2:
      slots[0] = kSlotH;
      slots[1] = kSlotW;
      return 2;
    case 3:
      slots[0] = kSlotC;
      slots[1] = kSlotH;
      slots[2] = kSlotW;
      return 3;
    case 4:
      slots[0] = kSlotC;
      slots[1] = kSlotD;
      slots[2] = kSlotH;
      slots[3] = kSlotW;
      return 4;
    default:
      return 0;
  }
}

int AxisSlot(int dims, int axis) {
  if (axis < 0) axis += dims;
  if (axis < 0 || axis >= dims) return -1;
  int slots[4];
  DimSlots(dims, slots);
  return slots[axis];
}

bool CreateFromExtents(Mat& m, const Extents& e, Allocator* allocator) {
  switch (e.dims) {
    case 1:
      m.create(e.n[kSlotW], 4u, allocator);
      break;
    case 2:
      m.create(e.n[kSlotW], e.n[kSlotH], 4u, allocator);
      break;
    case 3:
      m.create(e.n[kSlotW], e.n[kSlotH], e.n[kSlotC], 4u, allocator);
      break;
    case 4:
      m.create(e.n[kSlotW], e.n[kSlotH], e.n[kSlotD], e.n[kSlotC], 4u, allocator);
      break;
    default:
      m.release();
      return false;
  }
  return !m.empty();
}

int OuterFirstShape(const Mat& m, int* sizes) {
  const Extents e = ExtentsOf(m);
  int slots[4];
  const int dims = DimSlots(m.dims, slots);
  for (int k = 0; k < dims; k++) sizes[k] = e.n[slots[k]];
  return dims;
}

bool CreateFromOuterFirst(Mat& m, int dims, const int* sizes, Allocator* allocator) {
  Extents e;
  e.dims = dims;
  for (int s = 0; s < 4; s++) e.n[s] = 1;
  int slots[4];
  if (DimSlots(dims, slots) != dims) {
    m.release();
    return false;
  }
  for (int k = 0; k < dims; k++) e.n[slots[k]] = sizes[k];
  return CreateFromExtents(m, e, allocator);
}

int UnitsPerRange(long long unit_floats) {
  const long long kRangeFloats = 2048;
  return unit_floats >= kRangeFloats ? 1 : (int)(kRangeFloats / (unit_floats > 0 ? unit_floats : 1));
}

void CopyBlock(const Mat& src, const int from[4], Mat& dst, const int to[4], const int extent[4], int num_threads) {
  const float* s = src;
  float* d = dst;
  const int channels = extent[kSlotC], depth = extent[kSlotD], height = extent[kSlotH];
  auto copy = [&](int q_begin, int q_end, int y_begin, int y_end) {
    for (int q = q_begin; q < q_end; q++) {
      for (int z = 0; z < depth; z++) {
        for (int y = y_begin; y < y_end; y++) {
          const float* in = s + ElementOffset(src, from[0] + q, from[1] + z, from[2] + y, from[3]);
          float* out = d + ElementOffset(dst, to[0] + q, to[1] + z, to[2] + y, to[3]);
          memcpy(out, in, sizeof(float) * extent[kSlotW]);
        }
      }
    }
  };
  // Split over rows, as the layers that compute split their outputs, so a
  // thread mostly copies what it wrote and what it reads next; over
  // channels when there are fewer rows than threads.
  const long long row_floats = extent[kSlotW];
  if (height >= num_threads || channels == 1) {
    ParallelFor(num_threads, height, UnitsPerRange(row_floats * depth * channels),
                [&](int, int begin, int end) { copy(0, channels, begin, end); });
  } else {
    ParallelFor(num_threads, channels, UnitsPerRange(row_floats * depth * height),
                [&](int, int begin, int end) { copy(begin, end, 0, height); });
  }
}

bool CheckedProduct(const long long* factors, int count, long long limit, long long* product) {
  bool zero = false;
  for (int i = 0; i < count; i++) {
    if (factors[i] < 0) return false;
    zero = zero || factors[i] == 0;
  }
  long long p = zero ? 0 : 1;
  for (int i = 0; i < count && !zero; i++) {
    if (__builtin_mul_overflow(p, factors[i], &p) || p > limit) return false;
  }
  if (p > limit) return false;
  *product = p;
  return true;
}

size_t ElementCount(const Mat& m) { return (size_t)m.w * m.h * m.d * m.c; }

}  // namespace ncnn
