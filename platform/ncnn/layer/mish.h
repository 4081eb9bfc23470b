// Mish: y = x tanh(softplus(x)). Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_MISH_H_
#define PLATFORM_NCNN_LAYER_MISH_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Mish : public Layer {
 public:
  Mish();
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_MISH_H_
