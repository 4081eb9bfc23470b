/*
 * Reverses a 1-4 dimensional ncnn blob along a list of axes by turning the requested axes into
 * flips of the storage's channel, depth, height and width, then copying contiguous rows from
 * mirrored positions. load_param stores the axis list in axes_, and forward only reads it. The
 * output is a fresh blob shaped like the input, except when no axes were given, where the input is
 * passed through. Width flips reverse each row element by element; the other flips only choose
 * which row is read.
 */
#include "sdk/kelvora/tts/offline/internal/inference/flip_layer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/ncnn/paramdict.h"

namespace tamrel::kelvora::tts {
namespace {

// Four is the most dims an ncnn Mat can have, so load_param refuses longer axis lists.
constexpr int kMaxAxes = 4;

// Copies `count` elements of `elemsize` bytes from `from` to `to` in reverse
// order.
void CopyReversed(const unsigned char* from, unsigned char* to, int count, size_t elemsize) {
  // Four-byte elements are copied as whole words; other sizes go through memcpy one element at a
  // time. For count 3 this gives out[0] = in[2], out[1] = in[1], out[2] = in[0].
  if (elemsize == 4) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(from);
    uint32_t* out = reinterpret_cast<uint32_t*>(to);
    for (int x = 0; x < count; ++x)
      out[x] = in[count - 1 - x];
    return;
  }
  for (int x = 0; x < count; ++x)
    memcpy(to + x * elemsize, from + (count - 1 - x) * elemsize, elemsize);
}

}  // namespace

FlipLayer::FlipLayer() {
  // Declares a single input and a single output, so ncnn calls this forward overload.
  one_blob_only = true;
}

int FlipLayer::load_param(const ncnn::ParamDict& pd) {
  // An absent parameter gives an empty Mat, which forward treats as "no axes".
  axes_ = pd.get(0, ncnn::Mat());
  return axes_.w > kMaxAxes ? -1 : 0;
}

int FlipLayer::forward(const ncnn::Mat& bottom_blob, ncnn::Mat& top_blob,
                       const ncnn::Option& opt) const {
  // With no axes the output is the input Mat itself, sharing its data, and nothing is allocated.
  if (!axes_.data || axes_.c * axes_.cstep == 0) {
    top_blob = bottom_blob;
    return 0;
  }
  const int dims = bottom_blob.dims;
  if (dims < 1 || dims > 4)
    return -1;
  bool marked[4] = {false, false, false, false};
  const int* axes = static_cast<const int*>(axes_.data);
  for (int i = 0; i < axes_.w; ++i) {
    // Negative axes count from the end: with dims 3, axis -1 becomes 2 (width) and -3 becomes 0
    // (channels).
    const int axis = axes[i] < 0 ? axes[i] + dims : axes[i];
    if (axis < 0 || axis >= dims)
      return -1;
    // Listing an axis twice only sets the same flag, so it is flipped once, not restored.
    marked[axis] = true;
  }
  // The marked axes as flips of (c, d, h, w), innermost last.
  bool flip_c = false, flip_d = false, flip_h = false;
  // Maps positional axes onto storage: dims 1 is (w); dims 2 is (h, w); dims 3 is (c, h, w); dims
  // 4 is (c, d, h, w).
  const bool flip_w = marked[dims - 1];
  if (dims >= 2)
    flip_h = marked[dims - 2];
  if (dims == 3)
    flip_c = marked[0];
  if (dims == 4) {
    flip_c = marked[0];
    flip_d = marked[1];
  }

  // The output has the input's shape and elemsize, so a row is the same number of bytes on both
  // sides.
  top_blob.create_like(bottom_blob, opt.blob_allocator);
  if (!top_blob.data || top_blob.empty())
    return -100;
  const int w = bottom_blob.w, h = bottom_blob.h, d = bottom_blob.d, c = bottom_blob.c;
  const size_t elemsize = bottom_blob.elemsize;
  const size_t row_bytes = static_cast<size_t>(w) * elemsize;
  // Output channel q is read from input channel c-1-q when channels flip. Inside a channel, rows
  // are contiguous at (z*h + y) * row_bytes, so depth and height flips only change which source
  // row is picked.
  for (int q = 0; q < c; ++q) {
    const unsigned char* in =
        static_cast<const unsigned char*>(bottom_blob.channel(flip_c ? c - 1 - q : q).data);
    unsigned char* out = static_cast<unsigned char*>(top_blob.channel(q).data);
    for (int z = 0; z < d; ++z) {
      const int from_z = flip_d ? d - 1 - z : z;
      for (int y = 0; y < h; ++y) {
        const int from_y = flip_h ? h - 1 - y : y;
        const unsigned char* from = in + (static_cast<size_t>(from_z) * h + from_y) * row_bytes;
        unsigned char* to = out + (static_cast<size_t>(z) * h + y) * row_bytes;
        if (flip_w)
          CopyReversed(from, to, w, elemsize);
        else
          memcpy(to, from, row_bytes);
      }
    }
  }
  return 0;
}

DEFINE_LAYER_CREATOR(FlipLayer)

}  // namespace tamrel::kelvora::tts
