// BatchNorm: y = (x - mean) / sqrt(var + eps) slope + bias per channel group
// (see layer_shape.h); weights slope, mean, variance, bias.
#ifndef PLATFORM_NCNN_LAYER_BATCHNORM_H_
#define PLATFORM_NCNN_LAYER_BATCHNORM_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class BatchNorm : public Layer {
 public:
  BatchNorm();
  int load_param(const ParamDict& pd) override;
  int load_model(const ModelBin& mb) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  int channels;
  float eps;
  Mat slope_data;
  Mat mean_data;
  Mat var_data;
  Mat bias_data;
  // y = x a + b, folded from the weights.
  Mat a_data;
  Mat b_data;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_BATCHNORM_H_
