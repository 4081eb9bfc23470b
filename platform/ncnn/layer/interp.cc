/*
 * Resizes blobs by nearest-neighbour or bilinear sampling. load_param validates the mode, the two
 * forward overloads settle the output width and height, and Resize fills every output element from
 * up to four source elements. The single-input forward takes the fixed sizes when they are set,
 * and otherwise floor(extent x scale); the two-input forward copies the second blob's w and h.
 * SourceCoordinate maps an output index to a fractional source position, which Resize clamps and
 * splits into neighbours and weights.
 */
#include "platform/ncnn/layer/interp.h"

#include <math.h>

#include "platform/ncnn/hooks.h"

namespace ncnn {
namespace {

// The source coordinate of output index i for `in` -> `out` elements.
float SourceCoordinate(int i, int in, int out, bool align_corner, bool linear) {
  // Aligned corners map the first and last outputs onto the first and last inputs: 3 inputs to 5
  // outputs give 0, 0.5, 1, 1.5, 2. A single output samples index 0.
  if (align_corner) return out > 1 ? (float)i * (in - 1) / (out - 1) : 0.f;
  const float scale = (float)in / out;
  // Nearest takes floor(i x in / out): 4 inputs to 2 outputs read 0 and 2.
  if (!linear) return floorf(i * scale);
  // Centre alignment: 2 inputs to 4 outputs give -0.25, 0.25, 0.75, 1.25, and the negative
  // position clamps to 0.
  const float s = (i + 0.5f) * scale - 0.5f;
  return s < 0.f ? 0.f : s;
}

}  // namespace

Interp::Interp()
    : resize_type(0), height_scale(1.f), width_scale(1.f), output_height(0), output_width(0), dynamic_target_size(0),
      align_corner(0) {
  one_blob_only = true;
  support_inplace = false;
}

int Interp::load_param(const ParamDict& pd) {
  resize_type = pd.get(0, 0);
  height_scale = pd.get(1, 1.f);
  width_scale = pd.get(2, 1.f);
  output_height = pd.get(3, 0);
  output_width = pd.get(4, 0);
  dynamic_target_size = pd.get(5, 0);
  align_corner = pd.get(6, 0);
  // A dynamic target size needs the second input, so the layer stops being a single-blob layer.
  one_blob_only = !dynamic_target_size;
  if (resize_type == 3) {
    NCNN_LOGE("Interp bicubic resizing is not supported");
    return -1;
  }
  // Types 0 to 2 are accepted; Resize treats every type other than 2, including 0, as nearest.
  return resize_type >= 0 && resize_type <= 2 ? 0 : -1;
}

int Interp::Resize(const Mat& bottom, int outw, int outh, Mat& top, const Option& opt) const {
  if (bottom.empty() || (bottom.dims != 2 && bottom.dims != 3) || outw < 1 || outh < 1) return -1;
  const bool rows = bottom.dims == 2;
  const int channels = rows ? bottom.h : bottom.c;
  const int w = bottom.w;
  const int h = rows ? 1 : bottom.h;
  // A 2-D blob resizes along w only: outh is forced to 1, and its rows take the place of channels.
  if (rows) {
    outh = 1;
    top.create(outw, channels, 4u, opt.blob_allocator);
  } else {
    top.create(outw, outh, channels, 4u, opt.blob_allocator);
  }
  if (top.empty()) return -100;
  const bool linear = resize_type == 2;
  const size_t in_step = rows ? (size_t)w : bottom.cstep;
  const size_t out_step = rows ? (size_t)outw : top.cstep;
  for (int q = 0; q < channels; q++) {
    const float* src = (const float*)bottom.data + q * in_step;
    float* dst = (float*)top.data + q * out_step;
    for (int y = 0; y < outh; y++) {
      const float sy = SourceCoordinate(y, h, outh, align_corner, linear);
      int y0 = (int)sy;
      // y0 is clamped to the last row, and y1 repeats y0 at the edge, so sampling stays inside the
      // source; sy 1.25 with h 2 gives y0 1, y1 1, fy 0.25.
      if (y0 > h - 1) y0 = h - 1;
      const int y1 = y0 + 1 < h ? y0 + 1 : y0;
      // For nearest the fractions are 0, so the blend below reduces to the element at (y0, x0).
      const float fy = linear ? sy - y0 : 0.f;
      for (int x = 0; x < outw; x++) {
        const float sx = SourceCoordinate(x, w, outw, align_corner, linear);
        int x0 = (int)sx;
        if (x0 > w - 1) x0 = w - 1;
        const int x1 = x0 + 1 < w ? x0 + 1 : x0;
        const float fx = linear ? sx - x0 : 0.f;
        const float top_row = src[(size_t)y0 * w + x0] * (1.f - fx) + src[(size_t)y0 * w + x1] * fx;
        const float bottom_row = src[(size_t)y1 * w + x0] * (1.f - fx) + src[(size_t)y1 * w + x1] * fx;
        dst[(size_t)y * outw + x] = top_row * (1.f - fy) + bottom_row * fy;
      }
    }
  }
  return 0;
}

int Interp::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  // A scaled extent out of range (or a NaN scale) is refused.
  const auto scaled = [](int fixed, int extent, float scale) {
    if (fixed > 0) return fixed;
    const float v = floorf(extent * scale);
    // For example, width 5 at scale 0.1 floors to 0 and Resize fails with -1, while 5 at 2.5 gives
    // 12.
    return v >= 1.f && v < 2147483648.f ? (int)v : 0;
  };
  return Resize(bottom, scaled(output_width, bottom.w, width_scale), scaled(output_height, bottom.h, height_scale),
                top, opt);
}

int Interp::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const {
  // Needs the input and a reference blob; only the reference's w and h are used.
  if (bottom_blobs.size() != 2 || top_blobs.empty()) return -1;
  const Mat& reference = bottom_blobs[1];
  return Resize(bottom_blobs[0], reference.w, reference.h, top_blobs[0], opt);
}

DEFINE_LAYER_CREATOR(Interp)

}  // namespace ncnn
