// depthwise_kernels.h's channel written once over a GCC vector type V, for
// each instruction set's own file. Internal linkage only, so that code built
// for one set is never shared with another's.
#ifndef PLATFORM_NCNN_LAYER_DEPTHWISE_KERNELS_LANES_H_
#define PLATFORM_NCNN_LAYER_DEPTHWISE_KERNELS_LANES_H_

#include <string.h>

#include "platform/ncnn/layer/depthwise_kernels.h"

namespace ncnn {
namespace {

inline float DepthwiseActivated(float v, const DepthwiseChannelArgs& a) {
  if (a.relu) return v > 0.f ? v : 0.f;
  return a.leaky && v < 0.f ? v * a.slope : v;
}

// Output x of row y, each tap bounds-checked.
inline float DepthwiseOne(const DepthwiseChannelArgs& a, int y, int x) {
  const KernelShape& k = a.k;
  float acc = a.bias;
  for (int ky = 0; ky < k.kernel_h; ky++) {
    const int iy = y * k.stride_h + ky * k.dilation_h - a.pad_top;
    const bool row_in = iy >= 0 && iy < a.in_h;
    for (int kx = 0; kx < k.kernel_w; kx++) {
      const int ix = x * k.stride_w + kx * k.dilation_w - a.pad_left;
      const float v = row_in && ix >= 0 && ix < a.in_w ? a.in[(size_t)iy * a.in_w + ix] : a.pad_value;
      acc += v * a.weights[ky * k.kernel_w + kx];
    }
  }
  return DepthwiseActivated(acc, a);
}

template <typename V>
inline V DepthwiseActivatedLanes(V v, const DepthwiseChannelArgs& a) {
  if (a.relu) return v > 0.f ? v : V{};
  if (a.leaky) return v < 0.f ? v * a.slope : v;
  return v;
}

// kCount vectors of output row y from column x on into `row`, every tap
// inside the input row (kUnit: stride 1, one load per tap). Several
// vectors at once keep that many sums in flight.
template <typename V, bool kUnit, int kCount>
inline void DepthwiseLanes(const DepthwiseChannelArgs& a, int y, int x, float* row) {
  const int lanes = (int)(sizeof(V) / sizeof(float));
  const KernelShape& k = a.k;
  V acc[kCount];
#pragma GCC unroll 4
  for (int i = 0; i < kCount; i++) acc[i] = V{} + a.bias;
  for (int ky = 0; ky < k.kernel_h; ky++) {
    const int iy = y * k.stride_h + ky * k.dilation_h - a.pad_top;
    const float* wk = a.weights + ky * k.kernel_w;
    if (iy < 0 || iy >= a.in_h) {
      for (int kx = 0; kx < k.kernel_w; kx++) {
#pragma GCC unroll 4
        for (int i = 0; i < kCount; i++) acc[i] += (V{} + a.pad_value) * wk[kx];
      }
      continue;
    }
    const float* src = a.in + (size_t)iy * a.in_w + ((size_t)x * k.stride_w - a.pad_left);
    for (int kx = 0; kx < k.kernel_w; kx++) {
      const float* s = src + kx * k.dilation_w;
#pragma GCC unroll 4
      for (int i = 0; i < kCount; i++) {
        V v;
        if (kUnit) {
          memcpy(&v, s + i * lanes, sizeof(v));
        } else {
          float picked[sizeof(V) / sizeof(float)];
          for (int l = 0; l < lanes; l++) picked[l] = s[(size_t)(i * lanes + l) * k.stride_w];
          memcpy(&v, picked, sizeof(v));
        }
        acc[i] += v * wk[kx];
      }
    }
  }
#pragma GCC unroll 4
  for (int i = 0; i < kCount; i++) {
    const V v = DepthwiseActivatedLanes(acc[i], a);
    memcpy(row + x + i * lanes, &v, sizeof(v));
  }
}

template <typename V, bool kUnit>
void DepthwiseRowsLanes(const DepthwiseChannelArgs& a) {
  const int lanes = (int)(sizeof(V) / sizeof(float));
  const KernelShape& k = a.k;
  // Columns [x_lo, x_hi) read every tap inside the input row. The pads
  // plus a stride near INT_MAX wrap an int.
  const int span_w = (k.kernel_w - 1) * k.dilation_w;
  int x_lo = (int)(((long long)a.pad_left + k.stride_w - 1) / k.stride_w);
  const int last = a.in_w - 1 + a.pad_left - span_w;
  int x_hi = last < 0 ? 0 : last / k.stride_w + 1;
  x_lo = x_lo < a.out_w ? x_lo : a.out_w;
  x_hi = x_hi < x_lo ? x_lo : x_hi > a.out_w ? a.out_w : x_hi;
  for (int y = 0; y < a.out_h; y++) {
    float* row = a.out + (size_t)y * a.out_w;
    for (int x = 0; x < x_lo; x++) row[x] = DepthwiseOne(a, y, x);
    int x = x_lo;
    for (; x + 4 * lanes <= x_hi; x += 4 * lanes) DepthwiseLanes<V, kUnit, 4>(a, y, x, row);
    for (; x + lanes <= x_hi; x += lanes) DepthwiseLanes<V, kUnit, 1>(a, y, x, row);
    for (; x < a.out_w; x++) row[x] = DepthwiseOne(a, y, x);
  }
}

template <typename V>
void DepthwiseChannelLanes(const DepthwiseChannelArgs& a) {
  if (a.k.stride_w == 1) {
    DepthwiseRowsLanes<V, true>(a);
  } else {
    DepthwiseRowsLanes<V, false>(a);
  }
}

}  // namespace
}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_DEPTHWISE_KERNELS_LANES_H_
