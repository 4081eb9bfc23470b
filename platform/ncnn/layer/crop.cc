/*
 * Works out a block of the bottom per extent slot, then copies it into a new top. The start and
 * length per slot come either from starts, ends and axes, where each entry names an axis, or from
 * offsets and sizes for every dimension of the bottom. When the block covers the whole bottom, the
 * top shares the bottom instead of being copied.
 */
#include "platform/ncnn/layer/crop.h"

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Crop::Crop()
    : woffset(0), hoffset(0), doffset(0), coffset(0), outw(0), outh(0), outd(0), outc(0), woffset2(0),
      hoffset2(0), doffset2(0), coffset2(0) {
  one_blob_only = true;
  support_inplace = false;
}

int Crop::load_param(const ParamDict& pd) {
  woffset = pd.get(0, 0);
  hoffset = pd.get(1, 0);
  coffset = pd.get(2, 0);
  outw = pd.get(3, 0);
  outh = pd.get(4, 0);
  outc = pd.get(5, 0);
  woffset2 = pd.get(6, 0);
  hoffset2 = pd.get(7, 0);
  coffset2 = pd.get(8, 0);
  starts = pd.get(9, Mat());
  ends = pd.get(10, Mat());
  axes = pd.get(11, Mat());
  doffset = pd.get(13, 0);
  outd = pd.get(14, 0);
  doffset2 = pd.get(15, 0);
  // Ends must have one entry per start, and so must axes when they are given; otherwise loading
  // fails.
  if (!starts.empty() && (ends.w != starts.w || (!axes.empty() && axes.w != starts.w))) return -1;
  return 0;
}

int Crop::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  if (bottom.empty()) return -1;
  const Extents in = ExtentsOf(bottom);
  int from[4] = {0, 0, 0, 0};
  Extents out = in;
  if (!starts.empty()) {
    for (int i = 0; i < starts.w; i++) {
      const int axis = axes.empty() ? i : ((const int*)axes.data)[i];
      const int slot = AxisSlot(bottom.dims, axis);
      if (slot < 0) return -1;
      const int n = in.n[slot];
      long long s = ((const int*)starts.data)[i];
      long long e = ((const int*)ends.data)[i];
      // Negative positions count from the end, then both are clamped to [0, n]; for example, with
      // n = 10, a start of -3 becomes 7 and an end of 100 becomes 10, so the length is 3. An empty
      // or reversed range fails.
      if (s < 0) s += n;
      if (e < 0) e += n;
      s = s < 0 ? 0 : (s > n ? n : s);
      e = e < 0 ? 0 : (e > n ? n : e);
      if (e <= s) return -1;
      from[slot] = (int)s;
      out.n[slot] = (int)(e - s);
    }
  } else {
    // These arrays are indexed by slot, in the order c, d, h, w.
    const int offset[4] = {coffset, doffset, hoffset, woffset};
    const int size[4] = {outc, outd, outh, outw};
    const int offset2[4] = {coffset2, doffset2, hoffset2, woffset2};
    int slots[4];
    const int dims = DimSlots(bottom.dims, slots);
    for (int k = 0; k < dims; k++) {
      const int s = slots[k];
      const int n = in.n[s];
      // A size of zero or less keeps what lies between the offsets; for example, n = 10 with
      // offset 2 and offset2 3 keeps 5. The sum is taken in 64 bits so that offset + extent cannot
      // wrap in the check below.
      const long long extent = size[s] > 0 ? size[s] : (long long)n - offset[s] - offset2[s];
      if (offset[s] < 0 || extent <= 0 || offset[s] + extent > n) return -1;
      from[s] = offset[s];
      out.n[s] = (int)extent;
    }
  }
  bool whole = true;
  for (int s = 0; s < 4; s++) whole = whole && out.n[s] == in.n[s];
  if (whole) {
    top = bottom;
    return 0;
  }
  if (!CreateFromExtents(top, out, opt.blob_allocator)) return -100;
  const int to[4] = {0, 0, 0, 0};
  CopyBlock(bottom, from, top, to, out.n, opt.num_threads);
  return 0;
}

DEFINE_LAYER_CREATOR(Crop)

}  // namespace ncnn
