// PReLU: y = x for x >= 0, x slope below, with one slope per channel group
// (see layer_shape.h) or one for all.
#ifndef PLATFORM_NCNN_LAYER_PRELU_H_
#define PLATFORM_NCNN_LAYER_PRELU_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class PReLU : public Layer {
 public:
  PReLU();
  int load_param(const ParamDict& pd) override;
  int load_model(const ModelBin& mb) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  int num_slope;
  Mat slope_data;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_PRELU_H_
