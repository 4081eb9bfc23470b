/*
 * Implements the convolution shared by the 1-D and 2-D layers. load_param reads the kernel
 * parameters, load_model the constant weights, and create_pipeline packs them once into
 * weight_sgemm_data. Both forward overloads feed Convolve: the single-bottom one with the stored
 * weights, and the multi-bottom one with weights and optional bias taken from the bottoms when
 * dynamic_weight is set. Convolve checks shapes, resolves same padding and sizes the top. It then
 * either pads into scratch for the reference loops or hands the unpadded input to the fast
 * kernels.
 */
#include "platform/ncnn/layer/convolution_base.h"

#include <limits.h>
#include <string.h>

#include <algorithm>

#include "platform/ncnn/hooks.h"
#include "platform/ncnn/layer/convolution_fast.h"
#include "platform/ncnn/layer/convolution_kernels.h"
#include "platform/ncnn/layer/fused_activation.h"
#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/parallel.h"

namespace ncnn {

ConvolutionBase::ConvolutionBase(bool one_dimensional, bool has_group)
    : KernelLayerBase(one_dimensional, has_group), pad_value(0.f), int8_scale_term(0), dynamic_weight(0) {}

int ConvolutionBase::load_param(const ParamDict& pd) {
  const bool usable = LoadKernelParams(pd);
  int8_scale_term = pd.get(8, 0);
  pad_value = pd.get(18, 0.f);
  dynamic_weight = pd.get(19, 0);
  if (int8_scale_term) {
    NCNN_LOGE("int8 convolution is not supported");
    return -1;
  }
  // With dynamic weights the layer needs the multi-bottom forward, so it stops being one-blob.
  one_blob_only = !dynamic_weight;
  // num_output must split evenly into groups, so 64 outputs in 4 groups gives 16 each.
  if (!usable || (!dynamic_weight && num_output % group != 0)) return -1;
  return 0;
}

// Dynamic weights arrive as bottoms, so nothing is read from the model file.
int ConvolutionBase::load_model(const ModelBin& mb) { return dynamic_weight ? 0 : LoadKernelWeights(mb); }

int ConvolutionBase::create_pipeline(const Option& opt) {
  // Absent or dynamic weights have nothing to pack, and an existing packing is kept, so a repeated
  // call does nothing.
  if (dynamic_weight || weight_data.empty() || !weight_sgemm_data.empty()) return 0;
  const int outch_g = num_output / group;
  // Each group packs outch_g rows of weight_data_size / num_output floats; 32 inputs per group
  // with 3x3 kernels give 288 per row.
  return KeepPacked(weight_data, GroupedMatrices{outch_g, weight_data_size / num_output, group}, opt);
}

int ConvolutionBase::Convolve(const Mat& bottom, const float* weight, const Mat& packed, long long weight_count,
                              const Mat& bias, int outch, int kw, int kh, Mat& top, const Option& opt) const {
  // In 1-D mode the bottom is 2-D, with channels as rows, and h is taken as 1.
  if (bottom.empty() || bottom.dims != (one_dimensional_ ? 2 : 3)) return -1;
  const int inch = one_dimensional_ ? bottom.h : bottom.c;
  const int w = bottom.w;
  const int h = one_dimensional_ ? 1 : bottom.h;
  if (inch % group != 0 || outch % group != 0 || kw < 1 || kh < 1) return -1;
  const long long weight_factors[4] = {outch, inch / group, kw, kh};
  long long expected_count;
  // The factor product must come out as weight_count; outch 16, inch 8 in one group and a 3x3
  // kernel need 1152 weights.
  if (!CheckedProduct(weight_factors, 4, LLONG_MAX, &expected_count) || weight_count != expected_count) return -1;
  if (!bias.empty() && ElementCount(bias) != (size_t)outch) return -1;

  long long pl = pad_left, pr = pad_right, pt = pad_top, pb = pad_bottom;
  // SamePadding is consulted with pad_left for both axes; if it resolves w, h is resolved the same
  // way in 2-D, otherwise the explicit pads stand.
  if (SamePadding(pad_left, w, kw, dilation_w, stride_w, &pl, &pr)) {
    if (!one_dimensional_) SamePadding(pad_left, h, kh, dilation_h, stride_h, &pt, &pb);
  }
  if (pl < 0 || pr < 0 || pt < 0 || pb < 0) return -1;
  // Every index the kernels form stays below the padded extents.
  const long long padded_w = w + pl + pr;
  const long long padded_h = h + pt + pb;
  const long long span_w = KernelSpan(kw, dilation_w);
  const long long span_h = KernelSpan(kh, dilation_h);
  // The padded input must cover the dilated kernel span, so outw and outh below are at least 1.
  if (!IsExtent(padded_w) || !IsExtent(padded_h) || padded_w < span_w || padded_h < span_h) return -1;
  const int pw = (int)padded_w;
  const int ph = (int)padded_h;
  // Padded width 9, span 3 and stride 2 give (9 - 3) / 2 + 1 = 4 columns.
  const int outw = (int)((padded_w - span_w) / stride_w + 1);
  const int outh = (int)((padded_h - span_h) / stride_h + 1);

  const KernelPath path = ActiveKernelPath();
  // The bottom with its pads, in a scratch tensor, for the reference loops
  // (the fast kernels read the pads where they lie).
  Mat padded;
  // Only the reference path needs a padded copy, and only when some pad is nonzero.
  const bool needs_pad = (pl || pr || pt || pb) && path == KernelPath::kReference;
  if (needs_pad) {
    padded.create(pw, ph, inch, 4u, opt.workspace_allocator);
    if (padded.empty()) return -100;
    // In 1-D mode channels are rows w floats apart; in 2-D they are cstep apart.
    const size_t step = one_dimensional_ ? (size_t)w : bottom.cstep;
    // Only the borders take the pad value.
    ParallelFor(opt.num_threads, inch, 1, [&](int, int begin, int end) {
      for (int q = begin; q < end; q++) {
        const float* src = (const float*)bottom.data + q * step;
        float* dst = padded.channel(q);
        // pt full rows of pad come first, then each data row framed by pl and pr pads, then the pb
        // rows below.
        std::fill(dst, dst + (size_t)pt * pw, pad_value);
        for (int y = 0; y < h; y++) {
          float* row = dst + (size_t)(y + pt) * pw;
          std::fill(row, row + pl, pad_value);
          memcpy(row + pl, src + (size_t)y * w, sizeof(float) * w);
          std::fill(row + pl + w, row + pw, pad_value);
        }
        std::fill(dst + (size_t)(pt + h) * pw, dst + (size_t)ph * pw, pad_value);
      }
    });
  }
  // The kernels read through a view of either the padded scratch or the bottom itself with its own
  // channel stride.
  const PlaneView in = needs_pad ? PlaneView{(const float*)padded.data, pw, ph, padded.cstep, inch}
                                 : PlaneView{(const float*)bottom.data, w, h,
                                             one_dimensional_ ? (size_t)w : bottom.cstep, inch};
  if (one_dimensional_) {
    // A 1-D top keeps the bottom's layout: one output channel per row of outw floats.
    top.create(outw, outch, 4u, opt.blob_allocator);
  } else {
    top.create(outw, outh, outch, 4u, opt.blob_allocator);
  }
  if (top.empty()) return -100;
  const MutablePlaneView out{(float*)top.data, outw, one_dimensional_ ? 1 : outh,
                             one_dimensional_ ? (size_t)outw : top.cstep, outch};
  const KernelShape k{kw, kh, dilation_w, dilation_h, stride_w, stride_h, group};
  const float* bias_values = bias.empty() ? nullptr : (const float*)bias;
  if (path == KernelPath::kReference) {
    Mat unpacked;
    // When only packed weights exist, the reference loops get them unpacked into [outch][inch /
    // group][kh][kw] order in scratch.
    if (!weight) {
      unpacked.create((int)weight_count, 4u, opt.workspace_allocator);
      if (unpacked.empty()) return -100;
      UnpackGroups(packed, GroupedMatrices{outch / group, (int)(weight_count / outch), group}, unpacked);
      weight = unpacked;
    }
    ConvolutionReference(in, out, weight, bias_values, k);
  } else {
    // needs_pad is false on this branch, so the fast kernels get pl and pt and apply pad_value
    // themselves.
    const ConvolutionPads pads{needs_pad ? 0 : (int)pl, needs_pad ? 0 : (int)pt, pad_value};
    TileActivation act;
    // Types 1 and 2 go into the tiles as relu and leaky relu, with the slope taken from
    // activation_params[0].
    act.relu = activation_type == 1;
    act.leaky = activation_type == 2;
    act.slope = act.leaky ? activation_params[0] : 0.f;
    if (ConvolutionFast(in, pads, out, SgemmWeights{weight, &packed}, bias_values, k, act, path, opt) != 0) {
      return -100;
    }
    // A type fused into the tiles is already applied; any other type is applied to the whole top
    // below.
    if (act.relu || act.leaky) return 0;
  }
  ApplyFusedActivation(top, activation_type, activation_params);
  return 0;
}

int ConvolutionBase::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  // Raw weights are used when present; otherwise a null pointer makes Convolve use the packed
  // ones.
  if (dynamic_weight || (weight_data.empty() && weight_sgemm_data.empty())) return -1;
  return Convolve(bottom, weight_data.empty() ? nullptr : (const float*)weight_data, weight_sgemm_data,
                  weight_data_size, bias_term ? bias_data : Mat(), num_output, kernel_w, kernel_h, top, opt);
}

int ConvolutionBase::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
                             const Option& opt) const {
  if (!dynamic_weight || bottom_blobs.size() < 2 || top_blobs.empty()) return -1;
  // Weights as a tensor of kw, (kh,) inch / group, outch.
  const Mat& w = bottom_blobs[1];
  // Weights are 3-D for 1-D convolution and 4-D for 2-D; the output channels are w.c in both.
  if (w.dims != (one_dimensional_ ? 3 : 4)) return -1;
  const int kw = w.w;
  const int kh = one_dimensional_ ? 1 : w.h;
  const int outch = w.c;
  // Flattened so that Convolve sees one run of floats; an empty result returns -100.
  const Mat flat = w.reshape((int)ElementCount(w), opt.workspace_allocator);
  if (flat.empty()) return -100;
  // The third bottom, when present, is the bias, which Convolve requires to hold outch elements.
  const Mat bias = bottom_blobs.size() >= 3 ? bottom_blobs[2] : Mat();
  return Convolve(bottom_blobs[0], flat, Mat(), (long long)ElementCount(flat), bias, outch, kw, kh, top_blobs[0],
                  opt);
}

}  // namespace ncnn
