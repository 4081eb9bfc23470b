// Log: y = ln(shift + x scale), divided by ln(base) when base is not -1. Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_LOG_H_
#define PLATFORM_NCNN_LAYER_LOG_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Log : public Layer {
 public:
  Log();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  float base;
  float scale;
  float shift;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_LOG_H_
