// GELU: y = x Phi(x) with the exact error function, or its tanh approximation when fast_gelu is set. Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_GELU_H_
#define PLATFORM_NCNN_LAYER_GELU_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class GELU : public Layer {
 public:
  GELU();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  int fast_gelu;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_GELU_H_
