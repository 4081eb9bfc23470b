/*
 * Reshapes a blob by resolving the requested extents against its element count. The dims count
 * comes from which of h, d and c are -233. A 0 copies the bottom's extent in the same position, a
 * single -1 is inferred, and the product must equal the count exactly. Plain reshapes go through
 * Mat::reshape. With permute on a 3-D to 3-D reshape, the elements are copied one by one so that
 * channel-last order is kept.
 */
#include "platform/ncnn/layer/reshape.h"

#include <limits.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Reshape::Reshape() : w(-233), h(-233), d(-233), c(-233), permute(0) {
  one_blob_only = true;
  support_inplace = false;
}

int Reshape::load_param(const ParamDict& pd) {
  w = pd.get(0, -233);
  h = pd.get(1, -233);
  d = pd.get(11, -233);
  c = pd.get(2, -233);
  permute = pd.get(3, 0);
  return 0;
}

int Reshape::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  if (bottom.empty()) return -1;
  // Example: h and c given with d -233 gives 3-D; h -233 gives 1-D whatever the others are.
  const int dims = h == -233 ? 1 : (d == -233 && c == -233 ? 2 : (d == -233 ? 3 : 4));
  // Requested extents in (w, h, d, c) order, then resolved.
  int want[4] = {w, dims >= 2 ? h : 1, dims == 4 ? d : 1, dims >= 3 ? c : 1};
  const int bottom_extent[4] = {bottom.w, bottom.h, bottom.d, bottom.c};
  const long long total = (long long)ElementCount(bottom);
  long long known = 1;
  int infer = -1;
  for (int i = 0; i < 4; i++) {
    // The 0 match is by position: want[2] takes bottom.d, and want[3] takes bottom.c.
    if (want[i] == 0) want[i] = bottom_extent[i];
    if (want[i] == -1) {
      if (infer != -1) return -1;
      infer = i;
    } else if (want[i] <= 0 || __builtin_mul_overflow(known, want[i], &known) || known > total) {
      return -1;
    }
  }
  if (infer != -1) {
    // Example: 24 elements with known 6 infer 4; with known 5, 24 % 5 != 0 fails.
    if (total % known != 0 || total / known > INT_MAX) return -1;
    want[infer] = (int)(total / known);
  } else if (known != total) {
    return -1;
  }

  if (permute && bottom.dims == 3 && dims == 3) {
    // Channel-last order on both sides: element (y, x, q) in HWC.
    top.create(want[0], want[1], want[3], 4u, opt.blob_allocator);
    if (top.empty()) return -100;
    const float* in = bottom;
    float* out = top;
    size_t i = 0;
    for (int y = 0; y < top.h; y++) {
      for (int x = 0; x < top.w; x++) {
        // i counts elements in the top's HWC order and is split back into bottom HWC coordinates.
        // Example: bottom c=3, w=4, i=7 gives sq 1, sx 2, sy 0.
        for (int q = 0; q < top.c; q++, i++) {
          const size_t sq = i % bottom.c;
          const size_t sx = (i / bottom.c) % bottom.w;
          const size_t sy = i / ((size_t)bottom.c * bottom.w);
          out[ElementOffset(top, q, 0, y, x)] = in[ElementOffset(bottom, (int)sq, 0, (int)sy, (int)sx)];
        }
      }
    }
    return 0;
  }
  switch (dims) {
    case 1:
      top = bottom.reshape(want[0], opt.blob_allocator);
      break;
    case 2:
      top = bottom.reshape(want[0], want[1], opt.blob_allocator);
      break;
    case 3:
      top = bottom.reshape(want[0], want[1], want[3], opt.blob_allocator);
      break;
    default:
      top = bottom.reshape(want[0], want[1], want[2], want[3], opt.blob_allocator);
      break;
  }
  return top.empty() ? -100 : 0;
}

DEFINE_LAYER_CREATOR(Reshape)

}  // namespace ncnn
