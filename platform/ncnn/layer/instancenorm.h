// InstanceNorm: each channel group (see layer_shape.h) normalised on its
// own, then x gamma + beta per channel when affine.
#ifndef PLATFORM_NCNN_LAYER_INSTANCENORM_H_
#define PLATFORM_NCNN_LAYER_INSTANCENORM_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class InstanceNorm : public Layer {
 public:
  InstanceNorm();
  int load_param(const ParamDict& pd) override;
  int load_model(const ModelBin& mb) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  int channels;
  float eps;
  int affine;
  Mat gamma_data;
  Mat beta_data;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_INSTANCENORM_H_
