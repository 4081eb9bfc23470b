// Threshold: y = 1 when x > threshold, else 0. Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_THRESHOLD_H_
#define PLATFORM_NCNN_LAYER_THRESHOLD_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Threshold : public Layer {
 public:
  Threshold();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  float threshold;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_THRESHOLD_H_
