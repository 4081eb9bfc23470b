// Softplus: y = ln(1 + e^x); x itself above 20, where the difference is below float precision. Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_SOFTPLUS_H_
#define PLATFORM_NCNN_LAYER_SOFTPLUS_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Softplus : public Layer {
 public:
  Softplus();
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_SOFTPLUS_H_
