/*
 * Implements the K and V relative-position layers as row copies within each channel. For each row
 * i, K scatters a run of relative columns into absolute columns and zeroes the rest. V gathers the
 * band around the diagonal into nine window columns. Both allocate their output with the blob
 * allocator and return -100 when that fails.
 */
#include "sdk/kelvora/tts/offline/internal/inference/relative_position_embedding_layers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tamrel::kelvora::tts {
namespace {

constexpr int kWindowRadius = 4;
constexpr int kWindow = 2 * kWindowRadius + 1;

}  // namespace

RelativePositionEmbeddingKLayer::RelativePositionEmbeddingKLayer() {
  one_blob_only = true;
}

int RelativePositionEmbeddingKLayer::forward(const ncnn::Mat& bottom_blob, ncnn::Mat& top_blob,
                                             const ncnn::Option& opt) const {
  const int t = bottom_blob.h;
  const int width = bottom_blob.w;
  top_blob.create(t, t, bottom_blob.c, 4u, opt.blob_allocator);
  if (!top_blob.data || top_blob.empty())
    return -100;
  for (int q = 0; q < bottom_blob.c; ++q) {
    const float* in = bottom_blob.channel(q);
    float* out = top_blob.channel(q);
    for (int i = 0; i < t; ++i) {
      // Absolute columns [first, last) come from relative columns first - i + 4
      // on; the rest of the row is zero.
      float* row = out + static_cast<size_t>(i) * t;
      // Example with t = 3 and width 9: row 0 gives first 0 and last 3, so relative columns 4, 5,
      // 6 fill it. Row 2 gives first 0 and last 3 from relative columns 2, 3, 4.
      const int first = std::min(std::max(i - kWindowRadius, 0), t);
      // Clamped to at least first, so a row whose window misses the matrix copies nothing and is
      // all zero.
      const int last = std::max(std::min(i - kWindowRadius + width, t), first);
      std::fill(row, row + first, 0.0f);
      if (last > first) {
        memcpy(row + first, in + static_cast<size_t>(i) * width + (first - i + kWindowRadius),
               static_cast<size_t>(last - first) * sizeof(float));
      }
      std::fill(row + last, row + t, 0.0f);
    }
  }
  return 0;
}

RelativePositionEmbeddingVLayer::RelativePositionEmbeddingVLayer() {
  one_blob_only = true;
}

int RelativePositionEmbeddingVLayer::forward(const ncnn::Mat& bottom_blob, ncnn::Mat& top_blob,
                                             const ncnn::Option& opt) const {
  const int t = bottom_blob.h;
  const int width = bottom_blob.w;
  // Row i reads up to column min(i + 5, t) - 1.
  if (width < t)
    return -1;
  // Each output row is the 9-wide window of one input row.
  top_blob.create(kWindow, t, bottom_blob.c, 4u, opt.blob_allocator);
  if (!top_blob.data || top_blob.empty())
    return -100;
  // Zeroed first, because only the band inside the matrix is written below.
  top_blob.fill(0.0f);
  for (int q = 0; q < bottom_blob.c; ++q) {
    const float* in = bottom_blob.channel(q);
    float* out = top_blob.channel(q);
    for (int i = 0; i < t; ++i) {
      // Example with t = 3 and row 1: columns 0 to 2 go into window columns 3 to 5. Near the edges
      // the copy is shorter and its start shifts.
      const int first = std::max(i - kWindowRadius, 0);
      const int last = std::min(i + kWindowRadius + 1, t);
      if (first < last) {
        memcpy(out + static_cast<size_t>(i) * kWindow + (first - i + kWindowRadius),
               in + static_cast<size_t>(i) * width + first,
               static_cast<size_t>(last - first) * sizeof(float));
      }
    }
  }
  return 0;
}

DEFINE_LAYER_CREATOR(RelativePositionEmbeddingKLayer)
DEFINE_LAYER_CREATOR(RelativePositionEmbeddingVLayer)

}  // namespace tamrel::kelvora::tts
