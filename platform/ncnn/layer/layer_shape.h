// Shape helpers shared by the built-in layers.
//
// Every tensor is viewed as four extents (c, d, h, w), outer first, with 1
// for the dimensions it lacks; element (q, z, y, x) lies at
// q * cstep + (z * h + y) * w + x. An axis of ncnn's parameters counts the
// tensor's own dimensions from the outermost (for 3-D: 0 = c, 1 = h,
// 2 = w); a negative axis counts from the end.
#ifndef PLATFORM_NCNN_LAYER_LAYER_SHAPE_H_
#define PLATFORM_NCNN_LAYER_LAYER_SHAPE_H_

#include <limits.h>
#include <stddef.h>

#include "platform/ncnn/mat.h"

namespace ncnn {

// Sizes derived from parameters of a graph file are computed in 64 bits,
// where the few int terms of each formula cannot overflow, and a layer
// refuses a size that is not a usable extent.
static inline bool IsExtent(long long v) { return v >= 1 && v <= INT_MAX; }

// The product of `count` factors; false when a factor is negative or the
// product exceeds `limit` (a zero factor makes it 0).
bool CheckedProduct(const long long* factors, int count, long long limit, long long* product);

// Extent slots in (c, d, h, w) order.
enum { kSlotC = 0, kSlotD = 1, kSlotH = 2, kSlotW = 3 };

struct Extents {
  int dims;
  int n[4];  // c, d, h, w
};

Extents ExtentsOf(const Mat& m);

// The (c, d, h, w) slot of `axis` for a tensor of `dims` dimensions, or -1
// when the axis is out of range. Negative axes count from the end.
int AxisSlot(int dims, int axis);

// The slots a tensor of `dims` dimensions uses, outer first.
int DimSlots(int dims, int* slots);

// Creates `m` with the extents' dimensions; false when it stays empty.
bool CreateFromExtents(Mat& m, const Extents& e, Allocator* allocator);

// Element count (channel padding excluded).
size_t ElementCount(const Mat& m);

static inline size_t ElementOffset(const Mat& m, int q, int z, int y, int x) {
  return (size_t)q * m.cstep + ((size_t)z * m.h + y) * m.w + x;
}

// Applies `op` to every element, channel by channel.
template <typename Op>
void ForEachElement(Mat& m, Op op) {
  const size_t plane = (size_t)m.w * m.h * m.d;
  for (int q = 0; q < m.c; q++) {
    float* p = (float*)m.data + (size_t)q * m.cstep;
    for (size_t i = 0; i < plane; i++) p[i] = op(p[i]);
  }
}

// The memory stride between neighbours along a (c, d, h, w) slot.
static inline size_t SlotStride(const Mat& m, int slot) {
  switch (slot) {
    case kSlotC:
      return m.cstep;
    case kSlotD:
      return (size_t)m.w * m.h;
    case kSlotH:
      return (size_t)m.w;
    default:
      return 1;
  }
}

// Calls fn(offset of the first element, stride, count) for every line of
// elements along `slot`.
template <typename Fn>
void ForEachLine(const Mat& m, int slot, Fn fn) {
  const Extents e = ExtentsOf(m);
  const size_t stride = SlotStride(m, slot);
  const int count = e.n[slot];
  int end[4] = {e.n[0], e.n[1], e.n[2], e.n[3]};
  end[slot] = 1;
  for (int q = 0; q < end[kSlotC]; q++) {
    for (int z = 0; z < end[kSlotD]; z++) {
      for (int y = 0; y < end[kSlotH]; y++) {
        for (int x = 0; x < end[kSlotW]; x++) fn(ElementOffset(m, q, z, y, x), stride, count);
      }
    }
  }
}

// Memory offset of the element with logical (row-major, padding skipped)
// index i.
static inline size_t LogicalOffset(const Mat& m, size_t i) {
  if (m.dims < 3) return i;
  const size_t plane = (size_t)m.w * m.h * m.d;
  return (i / plane) * m.cstep + i % plane;
}

// Copies the block of `extent` (c, d, h, w) starting at `from` in `src` to
// `to` in `dst`, its rows split over up to `num_threads` threads.
void CopyBlock(const Mat& src, const int from[4], Mat& dst, const int to[4], const int extent[4], int num_threads);

// One block of CopyBlocks.
struct BlockCopy {
  const Mat* src;
  int from[4];
  Mat* dst;
  int to[4];
  int extent[4];
};

// Copies each of `count` blocks, in one region per run of blocks of as
// many rows (the inputs of a concatenation over channels: one region).
void CopyBlocks(const BlockCopy* copies, int count, int num_threads);

// How many units (rows, planes) of `unit_floats` floats a parallel range
// takes at least, so that copying one outweighs waking a thread.
int UnitsPerRange(long long unit_floats);

// A tensor's sizes outer first (torch's order without the batch): for 3-D
// {c, h, w}. Returns the dimension count.
int OuterFirstShape(const Mat& m, int* sizes);

// Creates `m` from sizes in outer-first order; false when it stays empty.
bool CreateFromOuterFirst(Mat& m, int dims, const int* sizes, Allocator* allocator);

// The groups of ncnn's channel-wise layers (BatchNorm, Bias, Scale, PReLU):
// each element of a 1-D tensor, each row of a 2-D one, each channel of a
// 3-D or 4-D one.
static inline int ChannelGroupCount(const Mat& m) { return m.dims == 1 ? m.w : (m.dims == 2 ? m.h : m.c); }

// Applies `op(x, group)` to every element.
template <typename Op>
void ForEachInChannelGroups(Mat& m, Op op) {
  float* p = (float*)m.data;
  if (m.dims == 1) {
    for (int i = 0; i < m.w; i++) p[i] = op(p[i], i);
    return;
  }
  if (m.dims == 2) {
    for (int y = 0; y < m.h; y++) {
      for (int x = 0; x < m.w; x++) p[(size_t)y * m.w + x] = op(p[(size_t)y * m.w + x], y);
    }
    return;
  }
  const size_t plane = (size_t)m.w * m.h * m.d;
  for (int q = 0; q < m.c; q++) {
    float* pq = p + (size_t)q * m.cstep;
    for (size_t i = 0; i < plane; i++) pq[i] = op(pq[i], q);
  }
}

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_LAYER_SHAPE_H_
