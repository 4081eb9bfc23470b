// SELU: y = lambda x for x >= 0, lambda alpha (e^x - 1) below. Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_SELU_H_
#define PLATFORM_NCNN_LAYER_SELU_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class SELU : public Layer {
 public:
  SELU();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  float alpha;
  float lambda;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_SELU_H_
