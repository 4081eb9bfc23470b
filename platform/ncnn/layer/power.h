// Power: y = (shift + x scale)^power. Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_POWER_H_
#define PLATFORM_NCNN_LAYER_POWER_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Power : public Layer {
 public:
  Power();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  float power;
  float scale;
  float shift;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_POWER_H_
