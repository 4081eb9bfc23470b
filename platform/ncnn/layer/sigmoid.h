// Sigmoid: y = 1 / (1 + e^-x). Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_SIGMOID_H_
#define PLATFORM_NCNN_LAYER_SIGMOID_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Sigmoid : public Layer {
 public:
  Sigmoid();
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_SIGMOID_H_
