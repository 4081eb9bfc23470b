/*
 * Implements the shape helpers: conversions between a Mat and its (c, d, h, w) extents or its
 * outer-first sizes, mapping of axes to slots, an overflow-checked product, and a multithreaded
 * block copier. DimSlots is the one table of which slots each dimension count uses; AxisSlot,
 * OuterFirstShape and CreateFromOuterFirst all go through it. CopyBlock wraps a single block for
 * CopyBlocks, which groups consecutive blocks of equal height and spreads them over ParallelFor,
 * sizing ranges with UnitsPerRange.
 */
#include "platform/ncnn/layer/layer_shape.h"

#include <string.h>

#include "platform/ncnn/parallel.h"

namespace ncnn {

Extents ExtentsOf(const Mat& m) {
  Extents e;
  e.dims = m.dims;
  // Missing dimensions read as 1, so a 2-D Mat's extents are (1, 1, h, w).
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
      // An unsupported dimension count uses no slots and returns 0.
      return 0;
  }
}

int AxisSlot(int dims, int axis) {
  if (axis < 0) axis += dims;
  // For 3-D, axis -1 becomes 2 and maps to kSlotW, while axis 3 or -4 gives -1.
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
  // Slots the dimension count does not use stay 1.
  for (int s = 0; s < 4; s++) e.n[s] = 1;
  int slots[4];
  // A dims outside 1 to 4 yields fewer slots than dims and is refused, with m released.
  if (DimSlots(dims, slots) != dims) {
    m.release();
    return false;
  }
  for (int k = 0; k < dims; k++) e.n[slots[k]] = sizes[k];
  return CreateFromExtents(m, e, allocator);
}

int UnitsPerRange(long long unit_floats) {
  const long long kRangeFloats = 2048;
  // Ranges hold about 2048 floats: rows of 100 floats give 20 per range, rows of 2048 or more give
  // one, and an empty row counts as one float.
  return unit_floats >= kRangeFloats ? 1 : (int)(kRangeFloats / (unit_floats > 0 ? unit_floats : 1));
}

void CopyBlock(const Mat& src, const int from[4], Mat& dst, const int to[4], const int extent[4], int num_threads) {
  BlockCopy copy{&src, {from[0], from[1], from[2], from[3]}, &dst, {to[0], to[1], to[2], to[3]},
                 {extent[0], extent[1], extent[2], extent[3]}};
  CopyBlocks(&copy, 1, num_threads);
}

void CopyBlocks(const BlockCopy* copies, int count, int num_threads) {
  auto copy = [&](const BlockCopy& b, int q_begin, int q_end, int y_begin, int y_end) {
    const float* s = *b.src;
    float* d = *b.dst;
    // Whole rows on both sides: the rows of a plane are one run.
    const bool whole_rows = b.extent[kSlotW] == b.src->w && b.extent[kSlotW] == b.dst->w;
    for (int q = q_begin; q < q_end; q++) {
      for (int z = 0; z < b.extent[kSlotD]; z++) {
        if (whole_rows && y_end > y_begin) {
          const float* in = s + ElementOffset(*b.src, b.from[0] + q, b.from[1] + z, b.from[2] + y_begin, 0);
          float* out = d + ElementOffset(*b.dst, b.to[0] + q, b.to[1] + z, b.to[2] + y_begin, 0);
          memcpy(out, in, sizeof(float) * b.extent[kSlotW] * (y_end - y_begin));
          continue;
        }
        for (int y = y_begin; y < y_end; y++) {
          const float* in = s + ElementOffset(*b.src, b.from[0] + q, b.from[1] + z, b.from[2] + y, b.from[3]);
          float* out = d + ElementOffset(*b.dst, b.to[0] + q, b.to[1] + z, b.to[2] + y, b.to[3]);
          memcpy(out, in, sizeof(float) * b.extent[kSlotW]);
        }
      }
    }
  };
  // Blocks of the same rows are copied in one region, split over rows, as
  // the layers that compute split their outputs, so a thread mostly copies
  // what it wrote and what it reads next; over channels when there are
  // fewer rows than threads.
  int first = 0;
  while (first < count) {
    const int height = copies[first].extent[kSlotH];
    long long row_floats = 0;
    int channels = 0;
    int last = first;
    // A run is the consecutive blocks of the same height; row_floats totals one row of every
    // channel of every block in it, which is the work per row index.
    for (; last < count && copies[last].extent[kSlotH] == height; last++) {
      const int* e = copies[last].extent;
      row_floats += (long long)e[kSlotW] * e[kSlotD] * e[kSlotC];
      channels += e[kSlotC];
    }
    // Rows are split when there are at least as many rows as threads, or only one channel in the
    // run. Otherwise just the first block is split over its channels, and the next pass starts a
    // new run at the following block.
    if (height >= num_threads || channels == 1) {
      ParallelFor(num_threads, height, UnitsPerRange(row_floats), [&](int, int begin, int end) {
        for (int i = first; i < last; i++) copy(copies[i], 0, copies[i].extent[kSlotC], begin, end);
      });
      first = last;
      continue;
    }
    // Each thread copies whole planes of its channels for this one block.
    const BlockCopy& b = copies[first];
    const long long plane = (long long)b.extent[kSlotW] * b.extent[kSlotD] * height;
    ParallelFor(num_threads, b.extent[kSlotC], UnitsPerRange(plane),
                [&](int, int begin, int end) { copy(b, begin, end, 0, height); });
    first++;
  }
}

bool CheckedProduct(const long long* factors, int count, long long limit, long long* product) {
  bool zero = false;
  for (int i = 0; i < count; i++) {
    // Negative factors fail even when another factor is zero.
    if (factors[i] < 0) return false;
    zero = zero || factors[i] == 0;
  }
  // A zero factor gives 0 without multiplying, so {0, huge, huge} returns 0 instead of
  // overflowing.
  long long p = zero ? 0 : 1;
  for (int i = 0; i < count && !zero; i++) {
    // An overflow of the 64-bit product, or a partial product above limit, fails at once: {50000,
    // 50000} with limit INT_MAX reaches 2.5e9 and fails.
    if (__builtin_mul_overflow(p, factors[i], &p) || p > limit) return false;
  }
  // Catches a product of 0, or of no factors (1), that still exceeds a zero or negative limit.
  if (p > limit) return false;
  *product = p;
  return true;
}

// For example, w 4, h 5, c 2 gives 40 whatever the cstep.
size_t ElementCount(const Mat& m) { return (size_t)m.w * m.h * m.d * m.c; }

}  // namespace ncnn
