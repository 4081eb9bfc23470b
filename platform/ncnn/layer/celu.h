// CELU: y = x for x >= 0, alpha (e^(x / alpha) - 1) below. Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_CELU_H_
#define PLATFORM_NCNN_LAYER_CELU_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class CELU : public Layer {
 public:
  CELU();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  float alpha;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_CELU_H_
