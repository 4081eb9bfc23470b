// Dropout at inference: y = x * scale.
#ifndef PLATFORM_NCNN_LAYER_DROPOUT_H_
#define PLATFORM_NCNN_LAYER_DROPOUT_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Dropout : public Layer {
 public:
  Dropout();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  float scale;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_DROPOUT_H_
