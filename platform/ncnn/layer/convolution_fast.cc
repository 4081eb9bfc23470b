#include "platform/ncnn/layer/convolution_fast.h"

#include <string.h>

#include "platform/ncnn/mat.h"
#include "platform/ncnn/parallel.h"

namespace ncnn {
namespace {

// One channel of a depthwise convolution: out = bias + the taps in kernel
// order, each tap added over a whole output row.
void DepthwiseChannel(const float* inp, const PlaneView& in, float* outp, const MutablePlaneView& out,
                      const float* wk, float bias, const KernelShape& k) {
  for (int y = 0; y < out.h; y++) {
    float* row = outp + (size_t)y * out.w;
    for (int x = 0; x < out.w; x++) row[x] = bias;
    for (int ky = 0; ky < k.kernel_h; ky++) {
      const float* src = inp + (size_t)(y * k.stride_h + ky * k.dilation_h) * in.w;
      for (int kx = 0; kx < k.kernel_w; kx++) {
        const float wv = wk[ky * k.kernel_w + kx];
        const float* s = src + kx * k.dilation_w;
        if (k.stride_w == 1) {
          for (int x = 0; x < out.w; x++) row[x] += s[x] * wv;
        } else {
          for (int x = 0; x < out.w; x++) row[x] += s[(size_t)x * k.stride_w] * wv;
        }
      }
    }
  }
}

}  // namespace

int ConvolutionFast(const PlaneView& in, const MutablePlaneView& out, const float* weight, const float* bias,
                    const KernelShape& k, KernelPath path, const Option& opt) {
  const int inch_g = in.c / k.group;
  const int outch_g = out.c / k.group;
  const int kernel_size = k.kernel_w * k.kernel_h;
  if (inch_g == 1 && outch_g == 1) {
    ParallelFor(opt.num_threads, out.c, 1, [&](int, int begin, int end) {
      for (int q = begin; q < end; q++) {
        DepthwiseChannel(in.data + (size_t)q * in.step, in, out.data + (size_t)q * out.step, out,
                         weight + (size_t)q * kernel_size, bias ? bias[q] : 0.f, k);
      }
    });
    return 0;
  }
  const int K = inch_g * kernel_size;
  const int N = out.w * out.h;
  const bool direct = kernel_size == 1 && k.stride_w == 1 && k.stride_h == 1 && in.w == out.w && in.h == out.h;
  Mat columns;
  if (!direct) {
    columns.create(N, K, 4u, opt.workspace_allocator);
    if (columns.empty()) return -100;
  }
  for (int g = 0; g < k.group; g++) {
    const float* ing = in.data + (size_t)g * inch_g * in.step;
    if (!direct) {
      // Row (iq, ky, kx) of the column matrix: that tap over every output.
      ParallelFor(opt.num_threads, K, 1, [&](int, int begin, int end) {
        for (int r = begin; r < end; r++) {
          const int iq = r / kernel_size;
          const int ky = (r % kernel_size) / k.kernel_w;
          const int kx = r % k.kernel_w;
          const float* inp = ing + (size_t)iq * in.step;
          float* dst = columns.row(r);
          for (int y = 0; y < out.h; y++) {
            const float* src = inp + (size_t)(y * k.stride_h + ky * k.dilation_h) * in.w + kx * k.dilation_w;
            float* d = dst + (size_t)y * out.w;
            for (int x = 0; x < out.w; x++) d[x] = src[(size_t)x * k.stride_w];
          }
        }
      });
    }
    // Without a column matrix the input channels are its rows.
    const SgemmArgs a{.m = outch_g, .n = N, .k = K, .a = weight + (size_t)g * outch_g * K, .lda = K,
      .b = direct ? ing : (const float*)columns, .ldb = direct ? (int)in.step : N,
      .c = out.data + (size_t)g * outch_g * out.step, .ldc = (int)out.step,
      .bias_row = bias ? bias + (size_t)g * outch_g : nullptr};
    if (Sgemm(a, path, opt.num_threads, opt.workspace_allocator) != 0) return -100;
  }
  return 0;
}

int DeconvolutionFast(const PlaneView& in, const MutablePlaneView& out, const float* weight, const float* bias,
                      const KernelShape& k, KernelPath path, const Option& opt) {
  const int inch_g = in.c / k.group;
  const int outch_g = out.c / k.group;
  const int kernel_size = k.kernel_w * k.kernel_h;
  const int rows = outch_g * kernel_size;
  const int N = in.w * in.h;
  // Per group: the weights as rows (oq, ky, kx) x inch_g, and their
  // product with the input channels, one row per output tap.
  Mat wt(inch_g, rows, 4u, opt.workspace_allocator);
  Mat taps(N, rows, 4u, opt.workspace_allocator);
  if (wt.empty() || taps.empty()) return -100;
  for (int g = 0; g < k.group; g++) {
    for (int oq = 0; oq < outch_g; oq++) {
      const float* wq = weight + (size_t)(g * outch_g + oq) * inch_g * kernel_size;
      for (int iq = 0; iq < inch_g; iq++) {
        for (int t = 0; t < kernel_size; t++) wt.row(oq * kernel_size + t)[iq] = wq[(size_t)iq * kernel_size + t];
      }
    }
    const SgemmArgs a{.m = rows, .n = N, .k = inch_g, .a = wt, .lda = inch_g,
      .b = in.data + (size_t)g * inch_g * in.step, .ldb = (int)in.step, .c = taps, .ldc = N};
    if (Sgemm(a, path, opt.num_threads, opt.workspace_allocator) != 0) return -100;
    // Scatter each output channel's taps; channels are independent.
    ParallelFor(opt.num_threads, outch_g, 1, [&](int, int begin, int end) {
      for (int oq = begin; oq < end; oq++) {
        const int q = g * outch_g + oq;
        float* outp = out.data + (size_t)q * out.step;
        const float b = bias ? bias[q] : 0.f;
        for (size_t i = 0; i < (size_t)out.w * out.h; i++) outp[i] = b;
        for (int t = 0; t < kernel_size; t++) {
          const int ky = t / k.kernel_w;
          const int kx = t % k.kernel_w;
          const float* src = taps.row(oq * kernel_size + t);
          for (int y = 0; y < in.h; y++) {
            float* row = outp + (size_t)(y * k.stride_h + ky * k.dilation_h) * out.w + kx * k.dilation_w;
            const float* s = src + (size_t)y * in.w;
            for (int x = 0; x < in.w; x++) row[(size_t)x * k.stride_w] += s[x];
          }
        }
      }
    });
  }
  return 0;
}

}  // namespace ncnn
