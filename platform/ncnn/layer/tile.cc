/*
 * Builds a tiled copy of a blob. load_param reads the axis, the tile count and optional
 * per-dimension repeats, and it rejects a tile count below 1. forward derives the top's
 * outer-first shape, allocates it, then fills each top element by unravelling its index and
 * wrapping every coordinate back into the bottom modulo the bottom's sizes.
 */
#include "platform/ncnn/layer/tile.h"

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Tile::Tile() : axis(0), tiles(1) {
  one_blob_only = true;
  support_inplace = false;
}

int Tile::load_param(const ParamDict& pd) {
  axis = pd.get(0, 0);
  tiles = pd.get(1, 1);
  repeats = pd.get(2, Mat());
  return tiles >= 1 ? 0 : -1;
}

int Tile::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  if (bottom.empty()) return -1;
  int in_sizes[4];
  const int in_dims = OuterFirstShape(bottom, in_sizes);
  int out_dims = in_dims;
  int rep[4] = {1, 1, 1, 1};
  if (!repeats.empty()) {
    // Example: repeats [2, 3] on a 1-D bottom of width 4 give out_dims 2, rep [2, 3], src_sizes
    // [1, 4] and out_sizes [2, 12].
    out_dims = repeats.w > in_dims ? repeats.w : in_dims;
    if (out_dims > 4) return -1;
    for (int i = 0; i < repeats.w; i++) {
      rep[out_dims - repeats.w + i] = ((const int*)repeats.data)[i];
      if (rep[out_dims - repeats.w + i] < 1) return -1;
    }
  } else {
    int a = axis < 0 ? axis + in_dims : axis;
    if (a < 0 || a >= in_dims) return -1;
    rep[a] = tiles;
  }
  // The bottom's sizes right-aligned in the top's dimensions.
  int src_sizes[4], out_sizes[4];
  for (int k = 0; k < out_dims; k++) {
    const int ik = k - (out_dims - in_dims);
    src_sizes[k] = ik >= 0 ? in_sizes[ik] : 1;
    // Widened to 64 bits so that IsExtent sees the true product before it is narrowed to int.
    const long long tiled = (long long)src_sizes[k] * rep[k];
    if (!IsExtent(tiled)) return -1;
    out_sizes[k] = (int)tiled;
  }
  if (!CreateFromOuterFirst(top, out_dims, out_sizes, opt.blob_allocator)) return -100;
  const float* src = bottom;
  float* dst = top;
  const size_t count = ElementCount(top);
  for (size_t i = 0; i < count; i++) {
    // Unravel i in the top, wrap each coordinate into the bottom.
    size_t rest = i;
    size_t src_index = 0;
    size_t src_stride = 1;
    // Walks from the innermost dimension, so rest yields row-major coordinates and src_stride
    // builds the bottom's packed strides.
    for (int k = out_dims - 1; k >= 0; k--) {
      const size_t coord = rest % out_sizes[k];
      rest /= out_sizes[k];
      src_index += (coord % src_sizes[k]) * src_stride;
      src_stride *= src_sizes[k];
    }
    dst[LogicalOffset(top, i)] = src[LogicalOffset(bottom, src_index)];
  }
  return 0;
}

DEFINE_LAYER_CREATOR(Tile)

}  // namespace ncnn
