#include "platform/ncnn/layer/deconvolution_base.h"

#include "platform/ncnn/layer/convolution_fast.h"
#include "platform/ncnn/layer/convolution_kernels.h"
#include "platform/ncnn/layer/fused_activation.h"

namespace ncnn {
namespace {

// Where the top starts within the full output and how long it is, along
// one axis.
bool CutAxis(int in, int full, int stride, int pad_before, int pad_after, int output_pad, int output_size,
             int* cut_before, int* size) {
  const bool same = pad_before == -233 || pad_before == -234;
  if (output_size > 0 || same) {
    *size = output_size > 0 ? output_size : in * stride;
    const int cut = full - *size;
    if (same) {
      *cut_before = pad_before == -233 ? cut / 2 : cut - cut / 2;
      if (*cut_before < 0) *cut_before = 0;
    } else {
      *cut_before = pad_before;
    }
  } else {
    *cut_before = pad_before;
    *size = full - pad_before - pad_after + output_pad;
  }
  return *cut_before >= 0 && *size > 0 && (same || output_size > 0 || pad_after >= 0);
}

}  // namespace

DeconvolutionBase::DeconvolutionBase(bool one_dimensional, bool has_group)
    : KernelLayerBase(one_dimensional, has_group), output_pad_right(0), output_pad_bottom(0), output_w(0),
      output_h(0) {}

int DeconvolutionBase::load_param(const ParamDict& pd) {
  const bool usable = LoadKernelParams(pd);
  output_pad_right = pd.get(18, 0);
  output_w = pd.get(20, 0);
  output_pad_bottom = one_dimensional_ ? 0 : pd.get(19, output_pad_right);
  output_h = one_dimensional_ ? 0 : pd.get(21, output_w);
  if (!usable || num_output % group != 0 || output_pad_right < 0 || output_pad_bottom < 0) return -1;
  return 0;
}

int DeconvolutionBase::load_model(const ModelBin& mb) { return LoadKernelWeights(mb); }

int DeconvolutionBase::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  if (weight_data.empty() || bottom.empty() || bottom.dims != (one_dimensional_ ? 2 : 3)) return -1;
  const int inch = one_dimensional_ ? bottom.h : bottom.c;
  const int w = bottom.w;
  const int h = one_dimensional_ ? 1 : bottom.h;
  if (inch % group != 0 ||
      (long long)weight_data_size != (long long)num_output * (inch / group) * kernel_w * kernel_h) {
    return -1;
  }
  const int full_w = (w - 1) * stride_w + dilation_w * (kernel_w - 1) + 1;
  const int full_h = (h - 1) * stride_h + dilation_h * (kernel_h - 1) + 1;
  int cut_w, cut_h = 0, outw, outh = 1;
  if (!CutAxis(w, full_w, stride_w, pad_left, pad_right, output_pad_right, output_w, &cut_w, &outw)) return -1;
  if (!one_dimensional_ &&
      !CutAxis(h, full_h, stride_h, pad_top, pad_bottom, output_pad_bottom, output_h, &cut_h, &outh)) {
    return -1;
  }

  Mat full;
  full.create(full_w, full_h, num_output, 4u, opt.workspace_allocator);
  if (full.empty()) return -100;
  const PlaneView in{(const float*)bottom.data, w, h, one_dimensional_ ? (size_t)w : bottom.cstep, inch};
  const MutablePlaneView out_full{(float*)full.data, full_w, full_h, full.cstep, num_output};
  const KernelShape k{kernel_w, kernel_h, dilation_w, dilation_h, stride_w, stride_h, group};
  const float* bias = bias_term ? (const float*)bias_data : nullptr;
  const KernelPath path = ActiveKernelPath();
  if (path == KernelPath::kReference) {
    DeconvolutionReference(in, out_full, weight_data, bias, k);
  } else if (DeconvolutionFast(in, out_full, weight_data, bias, k, path, opt) != 0) {
    return -100;
  }

  if (one_dimensional_) {
    top.create(outw, num_output, 4u, opt.blob_allocator);
  } else {
    top.create(outw, outh, num_output, 4u, opt.blob_allocator);
  }
  if (top.empty()) return -100;
  const size_t top_step = one_dimensional_ ? (size_t)outw : top.cstep;
  for (int q = 0; q < num_output; q++) {
    const float* src = full.channel(q);
    float* dst = (float*)top.data + q * top_step;
    const float b = bias ? bias[q] : 0.f;
    for (int y = 0; y < outh; y++) {
      const int sy = y + cut_h;
      for (int x = 0; x < outw; x++) {
        const int sx = x + cut_w;
        // Beyond the full output (output padding) only the bias remains.
        dst[(size_t)y * outw + x] = sy < full_h && sx < full_w ? src[(size_t)sy * full_w + sx] : b;
      }
    }
  }
  ApplyFusedActivation(top, activation_type, activation_params);
  return 0;
}

}  // namespace ncnn
