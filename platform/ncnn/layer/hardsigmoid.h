// HardSigmoid: y = clamp(x alpha + beta, 0, 1). Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_HARDSIGMOID_H_
#define PLATFORM_NCNN_LAYER_HARDSIGMOID_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class HardSigmoid : public Layer {
 public:
  HardSigmoid();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  float alpha;
  float beta;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_HARDSIGMOID_H_
