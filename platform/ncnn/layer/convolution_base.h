// What the convolution layers share: parameters (kernel_layer_base.h plus
// 8 int8_scale_term, 18 pad_value, 19 dynamic_weight), weights, padding and
// the fused activation. Convolution and ConvolutionDepthWise take 3-D bottoms
// (w, h, channels); Convolution1D and ConvolutionDepthWise1D 2-D ones (w,
// channels as rows). Pads of -233 and -234 are "same" padding with the odd
// pad after or before the data. With dynamic_weight the weights (and the
// bias) are the second (and third) bottom.
// create_pipeline packs constant weights (weight_sgemm_data).
#ifndef PLATFORM_NCNN_LAYER_CONVOLUTION_BASE_H_
#define PLATFORM_NCNN_LAYER_CONVOLUTION_BASE_H_

#include "platform/ncnn/layer/kernel_layer_base.h"

namespace ncnn {

class ConvolutionBase : public KernelLayerBase {
 public:
  ConvolutionBase(bool one_dimensional, bool has_group);
  int load_param(const ParamDict& pd) override;
  int load_model(const ModelBin& mb) override;
  int create_pipeline(const Option& opt) override;
  using Layer::forward;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;
  int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
              const Option& opt) const override;

  float pad_value;
  int int8_scale_term;
  int dynamic_weight;

 protected:
  // Runs over `bottom` with `weight` ([outch][inch / group][kh][kw]
  // floats, or null when `packed` holds them; weight_count of them) and
  // `bias` (or empty).
  int Convolve(const Mat& bottom, const float* weight, const Mat& packed, long long weight_count, const Mat& bias,
               int outch, int kw, int kh, Mat& top, const Option& opt) const;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_CONVOLUTION_BASE_H_
