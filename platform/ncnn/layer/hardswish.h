// HardSwish: y = x clamp(x alpha + beta, 0, 1). Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_HARDSWISH_H_
#define PLATFORM_NCNN_LAYER_HARDSWISH_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class HardSwish : public Layer {
 public:
  HardSwish();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  float alpha;
  float beta;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_HARDSWISH_H_
