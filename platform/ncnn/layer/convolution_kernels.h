// Plain reference kernels of the convolution family, over channels that
// are `step` floats apart (cstep for 3-D tensors, w for the rows of 2-D ones).
// The faster kernels are checked against these.
#ifndef PLATFORM_NCNN_LAYER_CONVOLUTION_KERNELS_H_
#define PLATFORM_NCNN_LAYER_CONVOLUTION_KERNELS_H_

#include <stddef.h>

namespace ncnn {

struct PlaneView {
  const float* data;
  int w;
  int h;
  size_t step;
  int c;
};

struct MutablePlaneView {
  float* data;
  int w;
  int h;
  size_t step;
  int c;
};

struct KernelShape {
  int kernel_w, kernel_h;
  int dilation_w, dilation_h;
  int stride_w, stride_h;
  int group;
};

// Convolution of an already padded input. Weights: [group][outch / group]
// [inch / group][kernel_h][kernel_w]; bias one per output channel or null.
void ConvolutionReference(const PlaneView& in, const MutablePlaneView& out, const float* weight, const float* bias,
                          const KernelShape& k);

// Transposed convolution into the full output ((w - 1) stride + dilation
// (kernel - 1) + 1 per axis, plus any extra end columns the caller sized
// `out` with), which is overwritten. Weights: [group][outch / group]
// [inch / group][kernel_h][kernel_w].
void DeconvolutionReference(const PlaneView& in, const MutablePlaneView& out, const float* weight, const float* bias,
                            const KernelShape& k);

// The extent a kernel covers: dilation (kernel - 1) + 1, in 64 bits.
static inline long long KernelSpan(int kernel, int dilation) {
  return (long long)dilation * ((long long)kernel - 1) + 1;
}

// Where "same" padding puts its pads: -233 puts the odd one after the data,
// -234 before it. Sets `before` and `after` (64-bit: the caller checks the
// padded extent) for an extent `in`, a positive stride and dilation, and
// returns false when `mode` is neither.
bool SamePadding(int mode, int in, int kernel, int dilation, int stride, long long* before, long long* after);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_CONVOLUTION_KERNELS_H_
