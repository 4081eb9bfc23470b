// TanH: y = tanh(x). Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_TANH_H_
#define PLATFORM_NCNN_LAYER_TANH_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class TanH : public Layer {
 public:
  TanH();
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_TANH_H_
