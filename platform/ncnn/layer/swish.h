// Swish: y = x / (1 + e^-x). Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_SWISH_H_
#define PLATFORM_NCNN_LAYER_SWISH_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Swish : public Layer {
 public:
  Swish();
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_SWISH_H_
