/*
 * Transposed convolution shared by the four deconvolution layers. create_pipeline may keep the
 * weights packed as rows per output tap in weight_sgemm_data. forward sizes the full output, uses
 * CutAxis to find the window the top keeps on each axis, and then takes one of two paths. On the
 * fast path, DeconvolutionFast writes the top directly. On the reference path, the taps are
 * scattered into a full-size scratch tensor, the kept window is copied into the top, the bias
 * fills whatever lies past the full output, and the fused activation is applied last.
 */
#include "platform/ncnn/layer/deconvolution_base.h"

#include <limits.h>
#include <string.h>

#include <algorithm>

#include "platform/ncnn/layer/convolution_fast.h"
#include "platform/ncnn/layer/convolution_kernels.h"
#include "platform/ncnn/layer/fused_activation.h"
#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/parallel.h"

namespace ncnn {
namespace {

// Where the top starts within the full output and how long it is, along
// one axis; false unless both fit an extent.
bool CutAxis(int in, long long full, int stride, int pad_before, int pad_after, int output_pad, int output_size,
             int* cut_before, int* size) {
  // For example, with full 7 and "same" length 4, the excess is 3: -233 cuts 1 before and -234
  // cuts 2. With plain pads of 1 and 1 and output_pad 1, the length is 7 - 2 + 1 = 6, starting at
  // column 1.
  const bool same = pad_before == -233 || pad_before == -234;
  long long cut = pad_before, length;
  if (output_size > 0 || same) {
    length = output_size > 0 ? output_size : (long long)in * stride;
    if (same) {
      const long long excess = full - length;
      cut = pad_before == -233 ? excess / 2 : excess - excess / 2;
      // A length longer than the full output gives a negative excess; the cut is then 0 and the
      // part past the end holds only the bias.
      if (cut < 0) cut = 0;
    }
  } else {
    // A negative pad_after is rejected here; a negative pad_before is caught by the cut < 0 test
    // below.
    if (pad_after < 0) return false;
    length = full - pad_before - pad_after + output_pad;
  }
  if (cut < 0 || cut > INT_MAX || !IsExtent(length)) return false;
  *cut_before = (int)cut;
  *size = (int)length;
  return true;
}

// Per group, between the loaded layout [oq][iq][tap] and rows (oq, tap) of
// the input channels iq; `to_rows` says which way.
void ReorderTaps(const float* from, float* to, int outch_g, int inch_g, int taps, int groups, bool to_rows) {
  // In the loaded layout, entry (oq, iq, t) sits at (oq * inch_g + iq) * taps + t, and in the row
  // layout at (oq * taps + t) * inch_g + iq. For example, with inch_g 2 and taps 3, (0, 1, 0)
  // moves from 3 to 1. `from` and `to` must be different buffers.
  for (int g = 0; g < groups; g++) {
    const size_t base = (size_t)g * outch_g * inch_g * taps;
    for (int oq = 0; oq < outch_g; oq++) {
      for (int iq = 0; iq < inch_g; iq++) {
        for (int t = 0; t < taps; t++) {
          const size_t loaded = base + ((size_t)oq * inch_g + iq) * taps + t;
          const size_t row = base + ((size_t)oq * taps + t) * inch_g + iq;
          if (to_rows) {
            to[row] = from[loaded];
          } else {
            to[loaded] = from[row];
          }
        }
      }
    }
  }
}

}  // namespace

DeconvolutionBase::DeconvolutionBase(bool one_dimensional, bool has_group)
    : KernelLayerBase(one_dimensional, has_group), output_pad_right(0), output_pad_bottom(0), output_w(0),
      output_h(0) {}

int DeconvolutionBase::load_param(const ParamDict& pd) {
  const bool usable = LoadKernelParams(pd);
  output_pad_right = pd.get(18, 0);
  output_w = pd.get(20, 0);
  // On a 2-D layer the bottom pad and height default to the right pad and width; a 1-D layer has
  // no second axis.
  output_pad_bottom = one_dimensional_ ? 0 : pd.get(19, output_pad_right);
  output_h = one_dimensional_ ? 0 : pd.get(21, output_w);
  if (!usable || num_output % group != 0 || output_pad_right < 0 || output_pad_bottom < 0) return -1;
  return 0;
}

int DeconvolutionBase::load_model(const ModelBin& mb) { return LoadKernelWeights(mb); }

int DeconvolutionBase::create_pipeline(const Option& opt) {
  // Returns at once without loaded weights or once a packed copy exists, so calling it again does
  // not pack again.
  if (weight_data.empty() || !weight_sgemm_data.empty()) return 0;
  const int outch_g = num_output / group;
  const int taps = kernel_w * kernel_h;
  // For example, weight_data_size 288 with num_output 8 and taps 9 gives inch_g 4.
  const int inch_g = weight_data_size / num_output / taps;
  const GroupedMatrices shape{outch_g * taps, inch_g, group};
  // Weights not worth packing stay as loaded, and the fast path then builds their rows on every
  // forward.
  if (!WorthPacking(shape)) return 0;
  Mat rows;
  if (UnpackedWeights(false, &rows, nullptr) != 0) return -100;
  return KeepPacked(rows, shape, opt);
}

int DeconvolutionBase::UnpackedWeights(bool as_loaded, Mat* out, Allocator* allocator) const {
  const int outch_g = num_output / group;
  const int taps = kernel_w * kernel_h;
  const int inch_g = weight_data_size / num_output / taps;
  out->create(weight_data_size, 4u, allocator);
  if (out->empty()) return -100;
  // From the packed copy, UnpackGroups yields rows; the loaded layout then needs the reverse
  // reorder from a clone, because ReorderTaps cannot work in place.
  if (weight_data.empty()) {
    UnpackGroups(weight_sgemm_data, GroupedMatrices{outch_g * taps, inch_g, group}, *out);
    if (!as_loaded) return 0;
    Mat rows = out->clone(allocator);
    if (rows.empty()) return -100;
    ReorderTaps(rows, *out, outch_g, inch_g, taps, group, false);
  } else {
    ReorderTaps(weight_data, *out, outch_g, inch_g, taps, group, true);
  }
  return 0;
}

int DeconvolutionBase::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  if ((weight_data.empty() && weight_sgemm_data.empty()) || bottom.empty() || bottom.dims != (one_dimensional_ ? 2 : 3)) return -1;
  const int inch = one_dimensional_ ? bottom.h : bottom.c;
  const int w = bottom.w;
  const int h = one_dimensional_ ? 1 : bottom.h;
  // The weight count implied by the bottom's channels has to fit an int and equal the loaded
  // count, which rejects a bottom of the wrong channel count.
  const long long weight_factors[4] = {num_output, inch / group, kernel_w, kernel_h};
  long long weight_count;
  if (inch % group != 0 || !CheckedProduct(weight_factors, 4, INT_MAX, &weight_count) ||
      weight_count != weight_data_size) {
    return -1;
  }
  // The full output, where every tap lands.
  const long long full_w64 = (long long)(w - 1) * stride_w + KernelSpan(kernel_w, dilation_w);
  const long long full_h64 = (long long)(h - 1) * stride_h + KernelSpan(kernel_h, dilation_h);
  if (!IsExtent(full_w64) || !IsExtent(full_h64)) return -1;
  const int full_w = (int)full_w64;
  const int full_h = (int)full_h64;
  // A 1-D layer keeps cut_h 0 and outh 1, so the code below treats it as a single row.
  int cut_w, cut_h = 0, outw, outh = 1;
  if (!CutAxis(w, full_w, stride_w, pad_left, pad_right, output_pad_right, output_w, &cut_w, &outw)) return -1;
  if (!one_dimensional_ &&
      !CutAxis(h, full_h, stride_h, pad_top, pad_bottom, output_pad_bottom, output_h, &cut_h, &outh)) {
    return -1;
  }

  if (one_dimensional_) {
    top.create(outw, num_output, 4u, opt.blob_allocator);
  } else {
    top.create(outw, outh, num_output, 4u, opt.blob_allocator);
  }
  if (top.empty()) return -100;
  // In a 1-D top, the channels are rows, so they lie outw floats apart.
  const size_t top_step = one_dimensional_ ? (size_t)outw : top.cstep;
  const PlaneView in{(const float*)bottom.data, w, h, one_dimensional_ ? (size_t)w : bottom.cstep, inch};
  const KernelShape k{kernel_w, kernel_h, dilation_w, dilation_h, stride_w, stride_h, group};
  const float* bias = bias_term ? (const float*)bias_data : nullptr;
  const KernelPath path = ActiveKernelPath();
  if (path != KernelPath::kReference) {
    Mat rows;
    // Without a packed copy, the rows are built from weight_data into workspace memory for this
    // call only; when rows stays empty, DeconvolutionFast reads the packed copy.
    if (weight_sgemm_data.empty() && UnpackedWeights(false, &rows, opt.workspace_allocator) != 0) return -100;
    const MutablePlaneView out{(float*)top.data, outw, outh, top_step, num_output};
    return DeconvolutionFast(in, out, DeconvolutionCrop{full_w, full_h, cut_w, cut_h},
                             SgemmWeights{rows.empty() ? nullptr : (const float*)rows, &weight_sgemm_data}, bias, k,
                             activation_type, activation_params, path, opt) == 0
               ? 0
               : -100;
  }

  Mat full;
  // The reference scatter writes every tap, so it needs a scratch tensor of the full size rather
  // than the top.
  full.create(full_w, full_h, num_output, 4u, opt.workspace_allocator);
  if (full.empty()) return -100;
  const MutablePlaneView out_full{(float*)full.data, full_w, full_h, full.cstep, num_output};
  const bool loaded = !weight_data.empty();
  Mat unpacked;
  // The reference kernel takes the loaded layout, so a layer that holds only the packed copy
  // rebuilds that layout here.
  if (!loaded && UnpackedWeights(true, &unpacked, opt.workspace_allocator) != 0) return -100;
  DeconvolutionReference(in, out_full, loaded ? (const float*)weight_data : (const float*)unpacked, bias, k);

  const size_t plane = (size_t)outw * outh;
  // Work is split over output channels, each one cropped and activated on its own.
  ParallelFor(opt.num_threads, num_output, UnitsPerRange((long long)plane), [&](int, int begin, int end) {
    for (int q = begin; q < end; q++) {
      const float* src = full.channel(q);
      float* dst = (float*)top.data + q * top_step;
      const float b = bias ? bias[q] : 0.f;
      for (int y = 0; y < outh; y++) {
        const long long sy = (long long)y + cut_h;
        float* row = dst + (size_t)y * outw;
        // Beyond the full output (output padding) only the bias remains.
        const long long inside = sy < full_h ? std::min<long long>(outw, std::max<long long>(0, full_w - cut_w)) : 0;
        if (inside > 0) memcpy(row, src + (size_t)sy * full_w + cut_w, sizeof(float) * inside);
        std::fill(row + inside, row + outw, b);
      }
      ApplyFusedActivation(dst, plane, activation_type, activation_params);
    }
  });
  return 0;
}

}  // namespace ncnn
