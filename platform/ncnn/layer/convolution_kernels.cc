/*
 * Reference loops for convolution and transposed convolution, and the split of "same" padding.
 * ConvolutionReference gathers: each output value sums its window over the group's input channels,
 * reading an already padded input with no bounds checks. DeconvolutionReference scatters: it first
 * sets every output channel to its bias, then adds each input value times each tap into the place
 * that tap lands, so `out` must be large enough to hold every tap.
 */
#include "platform/ncnn/layer/convolution_kernels.h"

namespace ncnn {

void ConvolutionReference(const PlaneView& in, const MutablePlaneView& out, const float* weight, const float* bias,
                          const KernelShape& k) {
  // Both channel counts are taken to be multiples of group; any remainder is dropped by the
  // division.
  const int inch_g = in.c / k.group;
  const int outch_g = out.c / k.group;
  const size_t kernel_size = (size_t)k.kernel_w * k.kernel_h;
  for (int g = 0; g < k.group; g++) {
    for (int oq = 0; oq < outch_g; oq++) {
      const int q = g * outch_g + oq;
      const float* wq = weight + (size_t)q * inch_g * kernel_size;
      float* outp = out.data + (size_t)q * out.step;
      for (int y = 0; y < out.h; y++) {
        for (int x = 0; x < out.w; x++) {
          float sum = bias ? bias[q] : 0.f;
          for (int iq = 0; iq < inch_g; iq++) {
            const float* inp = in.data + (size_t)(g * inch_g + iq) * in.step;
            const float* wk = wq + (size_t)iq * kernel_size;
            for (int ky = 0; ky < k.kernel_h; ky++) {
              // Input row of tap ky is y * stride_h + ky * dilation_h, with rows in.w floats
              // apart; for example, stride 2 and dilation 1 with y = 3 and ky = 2 reads row 8.
              const float* row = inp + (size_t)(y * k.stride_h + ky * k.dilation_h) * in.w + x * k.stride_w;
              for (int kx = 0; kx < k.kernel_w; kx++) sum += row[kx * k.dilation_w] * wk[ky * k.kernel_w + kx];
            }
          }
          outp[(size_t)y * out.w + x] = sum;
        }
      }
    }
  }
}

void DeconvolutionReference(const PlaneView& in, const MutablePlaneView& out, const float* weight, const float* bias,
                            const KernelShape& k) {
  const int inch_g = in.c / k.group;
  const int outch_g = out.c / k.group;
  const size_t kernel_size = (size_t)k.kernel_w * k.kernel_h;
  for (int q = 0; q < out.c; q++) {
    float* outp = out.data + (size_t)q * out.step;
    const float b = bias ? bias[q] : 0.f;
    // The bias fill has to come first, because the scatter below only adds, and neighbouring
    // inputs add into overlapping places.
    for (size_t i = 0; i < (size_t)out.w * out.h; i++) outp[i] = b;
  }
  for (int g = 0; g < k.group; g++) {
    for (int oq = 0; oq < outch_g; oq++) {
      const int q = g * outch_g + oq;
      const float* wq = weight + (size_t)q * inch_g * kernel_size;
      float* outp = out.data + (size_t)q * out.step;
      for (int iq = 0; iq < inch_g; iq++) {
        const float* inp = in.data + (size_t)(g * inch_g + iq) * in.step;
        const float* wk = wq + (size_t)iq * kernel_size;
        for (int y = 0; y < in.h; y++) {
          for (int x = 0; x < in.w; x++) {
            const float v = inp[(size_t)y * in.w + x];
            for (int ky = 0; ky < k.kernel_h; ky++) {
              float* row = outp + (size_t)(y * k.stride_h + ky * k.dilation_h) * out.w + x * k.stride_w;
              for (int kx = 0; kx < k.kernel_w; kx++) row[kx * k.dilation_w] += v * wk[ky * k.kernel_w + kx];
            }
          }
        }
      }
    }
  }
}

bool SamePadding(int mode, int in, int kernel, int dilation, int stride, long long* before, long long* after) {
  if (mode != -233 && mode != -234) return false;
  // The output extent is in / stride rounded up; for example, in 6, stride 2 and kernel 3 give out
  // 3 and total (3 - 1) * 2 + 3 - 6 = 1, so -233 puts 0 before and 1 after, while -234 puts 1
  // before and 0 after.
  const long long out = ((long long)in + stride - 1) / stride;
  long long total = (out - 1) * stride + KernelSpan(kernel, dilation) - in;
  // The total goes negative when the stride is larger than the kernel span, and that case gets no
  // padding.
  if (total < 0) total = 0;
  if (mode == -233) {
    *before = total / 2;
    *after = total - *before;
  } else {
    *after = total / 2;
    *before = total - *after;
  }
  return true;
}

}  // namespace ncnn
