// BNLL: y = log(1 + e^x), computed without overflow. Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_BNLL_H_
#define PLATFORM_NCNN_LAYER_BNLL_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class BNLL : public Layer {
 public:
  BNLL();
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_BNLL_H_
