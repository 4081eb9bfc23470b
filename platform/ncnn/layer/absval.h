// AbsVal: y = |x|. Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_ABSVAL_H_
#define PLATFORM_NCNN_LAYER_ABSVAL_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class AbsVal : public Layer {
 public:
  AbsVal();
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_ABSVAL_H_
