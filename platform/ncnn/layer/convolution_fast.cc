#include "platform/ncnn/layer/convolution_fast.h"

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "platform/ncnn/layer/depthwise_kernels.h"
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

}  // namespace

int ConvolutionFast(const PlaneView& in, const ConvolutionPads& pads, const MutablePlaneView& out,
                    const SgemmWeights& w, const float* bias, const KernelShape& k, const TileActivation& act,
                    KernelPath path, const Option& opt) {
  const int inch_g = in.c / k.group;
  const int outch_g = out.c / k.group;
  const int kernel_size = k.kernel_w * k.kernel_h;
  if (in.c == k.group && out.c == k.group) {
    ParallelFor(opt.num_threads, out.c, 1, [&](int, int begin, int end) {
      for (int q = begin; q < end; q++) {
        const DepthwiseChannelArgs d{.in = in.data + (size_t)q * in.step, .in_w = in.w, .in_h = in.h,
          .out = out.data + (size_t)q * out.step, .out_w = out.w, .out_h = out.h,
          .weights = w.rows + (size_t)q * kernel_size, .bias = bias ? bias[q] : 0.f, .k = k, .pad_left = pads.left,
          .pad_top = pads.top, .pad_value = pads.value, .relu = act.relu, .leaky = act.leaky, .slope = act.slope};
        DepthwiseChannel(d, path);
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

namespace {

// The taps a thread keeps at once, in floats: half of a core's L2.
const long long kTapWindowFloats = 128 * 1024;

// Input rows whose taps an output block of `block_h` rows reads at most.
int TapWindowRows(long long block_h, const KernelShape& k, int in_h) {
  const long long rows = (block_h - 1 + (long long)(k.kernel_h - 1) * k.dilation_h) / k.stride_h + 1;
  return (int)std::min<long long>(rows, in_h);
}

}  // namespace

int DeconvolutionFast(const PlaneView& in, const MutablePlaneView& out, const DeconvolutionCrop& crop,
                      const SgemmWeights& w, const float* bias, const KernelShape& k, int activation_type,
                      const Mat& activation_params, KernelPath path, const Option& opt) {
  const int inch_g = in.c / k.group;
  const int outch_g = out.c / k.group;
  const int kernel_size = k.kernel_w * k.kernel_h;
  const int rows = outch_g * kernel_size;
  // The output is made in blocks of block_h rows. A block's taps, the
  // weights' rows (oq, ky, kx) times the input rows it reads, are computed
  // into a window of `window` input rows, which keeps each input row at
  // row % window: a block computes only the rows its predecessor did not,
  // and the window stays in cache while the block sums its taps.
  // Grown in 64 bits: a stride near INT_MAX wraps an int. A block beyond the
  // output's rows makes them all.
  long long grown_h = 1;
  while (grown_h < out.h &&
         (long long)TapWindowRows(grown_h + k.stride_h, k, in.h) * rows * in.w <= kTapWindowFloats) {
    grown_h += k.stride_h;
  }
  const int block_h = (int)std::min<long long>(grown_h, std::max(out.h, 1));
  const int window = TapWindowRows(grown_h, k, in.h);
  const size_t window_w = (size_t)window * in.w;
  if ((size_t)rows * window_w > (size_t)INT_MAX) return -100;
  SgemmArgs shape;
  shape.m = rows;
  shape.n = (int)window_w;
  shape.k = inch_g;
  shape.a = w.rows;
  shape.packed_a = w.rows ? nullptr : w.packed->row(0);
  const size_t taps_floats = (rows * window_w + 15) / 16 * 16;
  const size_t full_floats = ((size_t)crop.full_w + 15) / 16 * 16;
  // Per slot: a cache line of its progress, then its window, row and the
  // product's scratch.
  const size_t kProgressFloats = 16;
  const size_t scratch_floats = kProgressFloats + taps_floats + full_floats + SgemmScratchFloats(shape, path);
  if (scratch_floats > (size_t)INT_MAX) return -100;
  // The rows are split into pieces over the threads: a thread that takes
  // the piece after its last one keeps its window, so only a piece taken
  // from another thread's share computes the taps its window lacks once
  // more.
  const int slots = PlannedSlots(opt.num_threads, out.h, 1);
  Mat scratch((int)scratch_floats, slots, 4u, opt.workspace_allocator);
  if (scratch.empty()) return -100;
  const int inside = std::min(out.w, std::max(0, crop.full_w - crop.cut_w));
  for (int g = 0; g < k.group; g++) {
    std::atomic<bool> failed{false};
    for (int s = 0; s < slots; s++) {
      int* progress = reinterpret_cast<int*>(scratch.row(s));
      progress[0] = -1;
    }
    ParallelFor(opt.num_threads, out.h, 1, [&](int slot, int y_begin, int y_end) {
      // The row after the slot's last piece, and the input rows below which
      // its window holds the taps (the last `window` of them).
      int* progress = reinterpret_cast<int*>(scratch.row(slot));
      float* taps = scratch.row(slot) + kProgressFloats;
      float* full = taps + taps_floats;
      SgemmArgs a{.m = rows, .n = 0, .k = inch_g, .a = w.rows ? w.rows + (size_t)g * rows * inch_g : nullptr,
        .lda = inch_g, .b = nullptr, .ldb = (int)in.step, .c = nullptr, .ldc = (int)window_w,
        .packed_a = w.rows ? nullptr : w.packed->row(g), .scratch = full + full_floats};
      const float* ing = in.data + (size_t)g * inch_g * in.step;
      const bool continues = progress[0] == y_begin;
      int computed = continues ? progress[1] : 0;
      for (int y0 = y_begin; y0 < y_end; y0 += block_h) {
        const int y1 = std::min(y_end, y0 + block_h);
        // The input rows the block reads: iy * stride_h + ky * dilation_h
        // lands on rows y0 + cut_h to y1 - 1 + cut_h.
        const long long top = (long long)y0 + crop.cut_h - (long long)(k.kernel_h - 1) * k.dilation_h;
        const long long need_begin = std::max(0LL, top <= 0 ? 0 : (top + k.stride_h - 1) / k.stride_h);
        const long long need_end = std::min<long long>(in.h, ((long long)y1 - 1 + crop.cut_h) / k.stride_h + 1);
        if (need_end > need_begin) {
          if (computed < need_begin || (y0 == y_begin && !continues)) computed = (int)need_begin;
          while (computed < need_end) {
            const int at = computed % window;
            const int count = (int)std::min<long long>(need_end - computed, window - at);
            a.n = count * in.w;
            a.b = ing + (size_t)computed * in.w;
            a.c = taps + (size_t)at * in.w;
            if (Sgemm(a, path, 1, opt.workspace_allocator) != 0) {
              failed = true;
              return;
            }
            computed += count;
          }
        }
        // Each output row sums the taps that land on it in tap order while
        // they stay in cache; channels are independent.
        for (int oq = 0; oq < outch_g; oq++) {
          const int q = g * outch_g + oq;
          float* outp = out.data + (size_t)q * out.step;
          const float b = bias ? bias[q] : 0.f;
          for (int y = y0; y < y1; y++) {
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
              const float* s = taps + (size_t)(oq * kernel_size + ky * k.kernel_w) * window_w +
                               (size_t)(from / k.stride_h % window) * in.w;
              for (int kx = 0; kx < k.kernel_w; kx++, s += window_w) {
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
          ApplyFusedActivation(outp + (size_t)y0 * out.w, (size_t)(y1 - y0) * out.w, activation_type,
                               activation_params);
        }
      }
      progress[0] = y_end;
      progress[1] = computed;
    });
    if (failed) return -100;
  }
  return 0;
}

}  // namespace ncnn
