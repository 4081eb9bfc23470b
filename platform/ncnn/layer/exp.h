// Exp: y = e^(shift + x scale), or base^(shift + x scale) when base is not -1. Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_EXP_H_
#define PLATFORM_NCNN_LAYER_EXP_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Exp : public Layer {
 public:
  Exp();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  float base;
  float scale;
  float shift;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_EXP_H_
