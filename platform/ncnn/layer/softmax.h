// Softmax along `axis`.
#ifndef PLATFORM_NCNN_LAYER_SOFTMAX_H_
#define PLATFORM_NCNN_LAYER_SOFTMAX_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Softmax : public Layer {
 public:
  Softmax();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  // Mapped through AxisSlot against the blob's dims on each call; a negative slot makes
  // forward_inplace return -1.
  int axis;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_SOFTMAX_H_
