// Erf: y = erf(x). Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_ERF_H_
#define PLATFORM_NCNN_LAYER_ERF_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Erf : public Layer {
 public:
  Erf();
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_ERF_H_
