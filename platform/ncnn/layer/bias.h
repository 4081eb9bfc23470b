// Bias: y = x + bias of the element's channel group (see layer_shape.h).
#ifndef PLATFORM_NCNN_LAYER_BIAS_H_
#define PLATFORM_NCNN_LAYER_BIAS_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Bias : public Layer {
 public:
  Bias();
  int load_param(const ParamDict& pd) override;
  int load_model(const ModelBin& mb) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  int bias_data_size;
  Mat bias_data;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_BIAS_H_
