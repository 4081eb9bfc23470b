/*
 * Pools a 3-D bottom over 2-D windows, or each row of a 2-D bottom over 1-D windows. PlanAxis
 * turns the kernel, stride, pads and pad mode of each axis into an AxisWindows, whose Window gives
 * each output index's input range; forward then reduces the in-range elements of every window.
 * Global pooling skips planning and reduces each whole channel to one value.
 */
#include "platform/ncnn/layer/pooling_base.h"

#include <float.h>
#include <math.h>

#include "platform/ncnn/layer/convolution_kernels.h"
#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {
namespace {

// Windows along one axis: window i covers [start(i), start(i) + size(i)),
// and averages divide by the part of it inside [lo, hi). Every bound lies
// within [-pad, in + pad] of a padded extent that fits an int.
struct AxisWindows {
  // count is the number of output positions along the axis.
  int count = 0;
  int kernel = 0, stride = 1, pad_before = 0;
  bool adaptive = false;
  int in = 0;
  // lo and hi bound the padded axis and are used only to count the pads of an average.
  int lo = 0, hi = 0;

  // Window may return bounds outside [0, in); callers clamp them before reading.
  void Window(int i, int* start, int* end) const {
    if (adaptive) {
      *start = (int)((long long)i * in / count);
      *end = (int)(((long long)(i + 1) * in + count - 1) / count);
    } else {
      // The last window of full padding may lie beyond the pads; nothing
      // beyond hi is read or counted.
      const long long s = (long long)i * stride - pad_before;
      const long long e = s + kernel;
      *start = (int)(s < hi ? s : hi);
      *end = (int)(e < hi ? e : hi);
    }
  }
};

// Sets up windows for kernel/stride/pads and the pad mode; false when none
// fit or the padded extent is out of range.
bool PlanAxis(int in, int kernel, int stride, int pad_before, int pad_after, int pad_mode, AxisWindows* a) {
  long long before = pad_before, after = pad_after;
  if (pad_mode == 2 || pad_mode == 3) {
    if (kernel < 1 || stride < 1) return false;
    // Modes 2 and 3 replace the declared pads with computed "same" pads.
    SamePadding(pad_mode == 2 ? -233 : -234, in, kernel, 1, stride, &before, &after);
  }
  const long long padded = in + before + after;
  // The padded axis must hold at least one kernel, or no window fits.
  if (kernel < 1 || stride < 1 || before < 0 || after < 0 || !IsExtent(padded) || padded < kernel) return false;
  a->kernel = kernel;
  a->stride = stride;
  a->pad_before = (int)before;
  a->in = in;
  // lo is the first padded position, -before; hi is one past the last, in + after.
  a->lo = (int)-before;
  a->hi = (int)(in + after);
  const long long span = padded - kernel;
  // For in = 7, kernel 3, stride 2 and no pads: span 4, giving 3 windows.
  a->count = (int)(span / stride + 1);
  // With in = 6 the span is 3, so full mode adds a third window at 4 whose end, 7, Window clamps
  // to hi = 6.
  if (pad_mode == 0 && span % stride != 0) a->count++;  // the end is padded further
  return true;
}

}  // namespace

PoolingBase::PoolingBase(bool one_dimensional)
    : pooling_type(0), kernel_w(0), kernel_h(1), stride_w(1), stride_h(1), pad_left(0), pad_right(0), pad_top(0),
      pad_bottom(0), global_pooling(0), pad_mode(0), avgpool_count_include_pad(0), adaptive_pooling(0), out_w(0),
      out_h(0), one_dimensional_(one_dimensional) {
  one_blob_only = true;
  support_inplace = false;
}

int PoolingBase::load_param(const ParamDict& pd) {
  pooling_type = pd.get(0, 0);
  kernel_w = pd.get(1, 0);
  stride_w = pd.get(2, 1);
  pad_left = pd.get(3, 0);
  global_pooling = pd.get(4, 0);
  pad_mode = pd.get(5, 0);
  avgpool_count_include_pad = pd.get(6, 0);
  adaptive_pooling = pd.get(7, 0);
  out_w = pd.get(8, 0);
  // Each unset pad falls back to its partner: right to left, top to left and bottom to top.
  pad_right = pd.get(14, pad_left);
  if (one_dimensional_) {
    // The 1-D mode fixes the height axis to one element, with no pads, whatever the parameters
    // say.
    kernel_h = stride_h = 1;
    pad_top = pad_bottom = 0;
    out_h = 1;
  } else {
    kernel_h = pd.get(11, kernel_w);
    stride_h = pd.get(12, stride_w);
    pad_top = pd.get(13, pad_left);
    pad_bottom = pd.get(15, pad_top);
    out_h = pd.get(18, out_w);
  }
  if (pooling_type != PoolMethod_MAX && pooling_type != PoolMethod_AVE) return -1;
  return pad_mode >= 0 && pad_mode <= 3 ? 0 : -1;
}

int PoolingBase::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  // The bottom's rank must match the mode: 2-D rows for Pooling1D, 3-D channels for Pooling.
  if (bottom.empty() || bottom.dims != (one_dimensional_ ? 2 : 3)) return -1;
  const int channels = one_dimensional_ ? bottom.h : bottom.c;
  const int w = bottom.w;
  const int h = one_dimensional_ ? 1 : bottom.h;
  // 1-D channels are consecutive rows of w floats; 3-D channels are cstep apart.
  const size_t in_step = one_dimensional_ ? (size_t)w : bottom.cstep;
  const bool average = pooling_type == PoolMethod_AVE;

  if (global_pooling) {
    // Global pooling yields a 1-D top of one value per channel.
    top.create(channels, 4u, opt.blob_allocator);
    if (top.empty()) return -100;
    for (int q = 0; q < channels; q++) {
      const float* p = (const float*)bottom.data + q * in_step;
      float acc = average ? 0.f : -FLT_MAX;
      for (size_t i = 0; i < (size_t)w * h; i++) acc = average ? acc + p[i] : fmaxf(acc, p[i]);
      top[q] = average ? acc / ((float)w * h) : acc;
    }
    return 0;
  }

  AxisWindows ax, ay;
  if (adaptive_pooling) {
    ax.adaptive = ay.adaptive = true;
    // Adaptive windows lie within the input, so lo stays 0 and hi is the input extent.
    ax.in = ax.hi = w;
    ay.in = ay.hi = h;
    ax.count = out_w > 0 ? out_w : w;
    // An unset output size keeps the input's size along that axis.
    ay.count = one_dimensional_ ? 1 : (out_h > 0 ? out_h : h);
  } else if (!PlanAxis(w, kernel_w, stride_w, pad_left, pad_right, pad_mode, &ax) ||
             !PlanAxis(h, kernel_h, stride_h, pad_top, pad_bottom, pad_mode, &ay)) {
    return -1;
  }
  if (one_dimensional_) {
    top.create(ax.count, channels, 4u, opt.blob_allocator);
  } else {
    top.create(ax.count, ay.count, channels, 4u, opt.blob_allocator);
  }
  if (top.empty()) return -100;
  const size_t out_step = one_dimensional_ ? (size_t)ax.count : top.cstep;
  for (int q = 0; q < channels; q++) {
    const float* p = (const float*)bottom.data + q * in_step;
    float* out = (float*)top.data + q * out_step;
    for (int oy = 0; oy < ay.count; oy++) {
      int y0, y1;
      ay.Window(oy, &y0, &y1);
      for (int ox = 0; ox < ax.count; ox++) {
        int x0, x1;
        ax.Window(ox, &x0, &x1);
        float acc = average ? 0.f : -FLT_MAX;
        int inside = 0;
        // Loops are clamped to [0, w) and [0, h), so pads never enter a maximum or a sum.
        for (int y = y0 > 0 ? y0 : 0; y < (y1 < h ? y1 : h); y++) {
          for (int x = x0 > 0 ? x0 : 0; x < (x1 < w ? x1 : w); x++) {
            const float v = p[(size_t)y * w + x];
            acc = average ? acc + v : fmaxf(acc, v);
            inside++;
          }
        }
        if (average) {
          float divisor = (float)inside;
          // Counting pads uses the window clipped to [lo, hi): with a kernel of 3 starting at -1
          // and pad_before 1 the divisor is 3, not the 2 elements inside. Adaptive windows never
          // count pads.
          if (avgpool_count_include_pad && !adaptive_pooling) {
            const int cw = (x1 < ax.hi ? x1 : ax.hi) - (x0 > ax.lo ? x0 : ax.lo);
            const int ch = (y1 < ay.hi ? y1 : ay.hi) - (y0 > ay.lo ? y0 : ay.lo);
            divisor = (float)cw * (float)ch;
          }
          // A window holding no counted element averages to 0 instead of dividing by zero.
          acc = divisor > 0.f ? acc / divisor : 0.f;
        }
        out[(size_t)oy * ax.count + ox] = acc;
      }
    }
  }
  return 0;
}

}  // namespace ncnn
