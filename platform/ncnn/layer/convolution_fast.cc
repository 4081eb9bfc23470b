#include "platform/ncnn/layer/convolution_fast.h"

#include <string.h>

#include <algorithm>

#include "platform/ncnn/layer/fused_activation.h"
#include "platform/ncnn/mat.h"
#include "platform/ncnn/parallel.h"

namespace ncnn {
namespace {

typedef float Lanes4 __attribute__((vector_size(16)));

// dst[i] += src[i], four lanes at a time (SSE2 / NEON).
void AddInto(float* dst, const float* src, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Lanes4 a, b;
    memcpy(&a, dst + i, sizeof(a));
    memcpy(&b, src + i, sizeof(b));
    a += b;
    memcpy(dst + i, &a, sizeof(a));
  }
  for (; i < n; i++) dst[i] += src[i];
}

// dst[i] = v, four lanes at a time.
void Fill(float* dst, int n, float v) {
  const Lanes4 lanes = {v, v, v, v};
  int i = 0;
  for (; i + 4 <= n; i += 4) memcpy(dst + i, &lanes, sizeof(lanes));
  for (; i < n; i++) dst[i] = v;
}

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

bool ConvolutionFastReadsPads(int inch, int outch, int group) { return inch != group || outch != group; }

int ConvolutionFast(const PlaneView& in, const ConvolutionPads& pads, const MutablePlaneView& out,
                    const SgemmWeights& w, const float* bias, const KernelShape& k, const TileActivation& act,
                    KernelPath path, const Option& opt) {
  const int inch_g = in.c / k.group;
  const int outch_g = out.c / k.group;
  const int kernel_size = k.kernel_w * k.kernel_h;
  if (!ConvolutionFastReadsPads(in.c, out.c, k.group)) {
    ParallelFor(opt.num_threads, out.c, 1, [&](int, int begin, int end) {
      for (int q = begin; q < end; q++) {
        float* outp = out.data + (size_t)q * out.step;
        DepthwiseChannel(in.data + (size_t)q * in.step, in, outp, out, w.rows + (size_t)q * kernel_size,
                         bias ? bias[q] : 0.f, k);
        for (size_t i = 0; act.relu && i < (size_t)out.w * out.h; i++) outp[i] = outp[i] > 0.f ? outp[i] : 0.f;
        for (size_t i = 0; act.leaky && i < (size_t)out.w * out.h; i++) {
          outp[i] = outp[i] < 0.f ? outp[i] * act.slope : outp[i];
        }
      }
    });
    return 0;
  }
  const int K = inch_g * kernel_size;
  const int N = out.w * out.h;
  // A 1x1 kernel at stride 1 without pads reads the input channels as the
  // rows of op(b).
  const bool direct = kernel_size == 1 && k.stride_w == 1 && k.stride_h == 1 && pads.left == 0 && pads.top == 0 &&
                      in.w == out.w && in.h == out.h;
  for (int g = 0; g < k.group; g++) {
    const float* ing = in.data + (size_t)g * inch_g * in.step;
    const SgemmColumns columns{.data = ing, .w = in.w, .h = in.h, .step = in.step, .out_w = out.w,
      .kernel_w = k.kernel_w, .kernel_h = k.kernel_h, .dilation_w = k.dilation_w, .dilation_h = k.dilation_h,
      .stride_w = k.stride_w, .stride_h = k.stride_h, .pad_left = pads.left, .pad_top = pads.top,
      .pad_value = pads.value};
    const SgemmArgs a{.m = outch_g, .n = N, .k = K, .a = w.rows ? w.rows + (size_t)g * outch_g * K : nullptr,
      .lda = K, .b = direct ? ing : nullptr, .ldb = (int)in.step, .c = out.data + (size_t)g * outch_g * out.step,
      .ldc = (int)out.step, .bias_row = bias ? bias + (size_t)g * outch_g : nullptr,
      .packed_a = w.rows ? nullptr : w.packed->row(g), .columns = direct ? nullptr : &columns, .relu = act.relu,
      .leaky = act.leaky, .leaky_slope = act.slope};
    if (Sgemm(a, path, opt.num_threads, opt.workspace_allocator) != 0) return -100;
  }
  return 0;
}

int DeconvolutionFast(const PlaneView& in, const MutablePlaneView& out, const DeconvolutionCrop& crop,
                      const SgemmWeights& w, const float* bias, const KernelShape& k, int activation_type,
                      const Mat& activation_params, KernelPath path, const Option& opt) {
  const int inch_g = in.c / k.group;
  const int outch_g = out.c / k.group;
  const int kernel_size = k.kernel_w * k.kernel_h;
  const int rows = outch_g * kernel_size;
  const int N = in.w * in.h;
  // Per group: the weights' rows (oq, ky, kx) times the input channels, one
  // row per output tap, then summed into the output rows.
  Mat taps(N, rows, 4u, opt.workspace_allocator);
  if (taps.empty()) return -100;
  // One full output row per thread, of which the top keeps a window.
  Mat full_rows(crop.full_w, PlannedSlots(opt.num_threads, outch_g, 1), 4u, opt.workspace_allocator);
  if (full_rows.empty()) return -100;
  const size_t plane = (size_t)out.w * out.h;
  const int inside = std::min(out.w, std::max(0, crop.full_w - crop.cut_w));
  for (int g = 0; g < k.group; g++) {
    const SgemmArgs a{.m = rows, .n = N, .k = inch_g, .a = w.rows ? w.rows + (size_t)g * rows * inch_g : nullptr,
      .lda = inch_g, .b = in.data + (size_t)g * inch_g * in.step, .ldb = (int)in.step, .c = taps, .ldc = N,
      .packed_a = w.rows ? nullptr : w.packed->row(g)};
    if (Sgemm(a, path, opt.num_threads, opt.workspace_allocator) != 0) return -100;
    // Each full row sums the taps that land on it in tap order while it
    // stays in cache; channels are independent.
    ParallelFor(opt.num_threads, outch_g, 1, [&](int slot, int begin, int end) {
      float* full = full_rows.row(slot);
      for (int oq = begin; oq < end; oq++) {
        const int q = g * outch_g + oq;
        float* outp = out.data + (size_t)q * out.step;
        const float b = bias ? bias[q] : 0.f;
        for (int y = 0; y < out.h; y++) {
          float* row = outp + (size_t)y * out.w;
          const long long oy = (long long)y + crop.cut_h;
          if (oy >= crop.full_h) {
            std::fill(row, row + out.w, b);
            continue;
          }
          Fill(full, crop.full_w, b);
          // Taps (ky, kx) in order; an input row lands here for some ky only.
          for (int ky = 0; ky < k.kernel_h; ky++) {
            const int from = (int)oy - ky * k.dilation_h;
            if (from < 0 || from % k.stride_h != 0 || from / k.stride_h >= in.h) continue;
            const float* s = taps.row(oq * kernel_size + ky * k.kernel_w) + (size_t)(from / k.stride_h) * in.w;
            for (int kx = 0; kx < k.kernel_w; kx++, s += N) {
              float* d = full + (size_t)kx * k.dilation_w;
              if (k.stride_w == 1) {
                AddInto(d, s, in.w);
              } else {
                for (int x = 0; x < in.w; x++) d[(size_t)x * k.stride_w] += s[x];
              }
            }
          }
          if (inside > 0) memcpy(row, full + crop.cut_w, sizeof(float) * inside);
          std::fill(row + inside, row + out.w, b);
        }
        ApplyFusedActivation(outp, plane, activation_type, activation_params);
      }
    });
  }
  return 0;
}

}  // namespace ncnn
