// What the transposed convolutions share (parameters of
// kernel_layer_base.h plus 18 output_pad_right, 19 output_pad_bottom,
// 20 output_w, 21 output_h). Deconvolution and
// DeconvolutionDepthWise take 3-D bottoms (w, h, channels);
// Deconvolution1D and DeconvolutionDepthWise1D 2-D ones (w, channels as
// rows). The full output ((in - 1) stride + dilation (kernel - 1) + 1 per
// axis) loses pad_left/pad_right columns (top/bottom rows) and gains
// output_pad_right (output_pad_bottom) at the end; output_w (output_h)
// instead fixes the size, cutting pad_left (pad_top) at the start. Pads of
// -233 and -234 ask for "same" sizes (in x stride) with the odd cut after or
// before. Weights: [outch][inch / group][kernel_h][kernel_w].
// create_pipeline packs the weights as rows per output tap
// (weight_sgemm_data).
#ifndef PLATFORM_NCNN_LAYER_DECONVOLUTION_BASE_H_
#define PLATFORM_NCNN_LAYER_DECONVOLUTION_BASE_H_

#include "platform/ncnn/layer/kernel_layer_base.h"

namespace ncnn {

class DeconvolutionBase : public KernelLayerBase {
 public:
  DeconvolutionBase(bool one_dimensional, bool has_group);
  int load_param(const ParamDict& pd) override;
  int load_model(const ModelBin& mb) override;
  int create_pipeline(const Option& opt) override;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

  int output_pad_right;
  int output_pad_bottom;
  int output_w;
  int output_h;

 private:
  // The tap rows of every group, from weight_data or the packed copy, in a
  // new tensor; `as_loaded` (only without weight_data) gives weight_data's
  // layout back from the packed copy.
  int UnpackedWeights(bool as_loaded, Mat* out, Allocator* allocator) const;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_DECONVOLUTION_BASE_H_
