// Shrink: y = x + bias below -lambd, x - bias above lambd, 0 between. Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_SHRINK_H_
#define PLATFORM_NCNN_LAYER_SHRINK_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Shrink : public Layer {
 public:
  Shrink();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  float bias;
  float lambd;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_SHRINK_H_
