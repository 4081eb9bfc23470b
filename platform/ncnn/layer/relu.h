// ReLU: y = x for x >= 0, x slope below. Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_RELU_H_
#define PLATFORM_NCNN_LAYER_RELU_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class ReLU : public Layer {
 public:
  ReLU();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  float slope;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_RELU_H_
