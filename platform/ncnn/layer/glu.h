// GLU: the bottom split in two halves along `axis`, y = a sigmoid(b).
#ifndef PLATFORM_NCNN_LAYER_GLU_H_
#define PLATFORM_NCNN_LAYER_GLU_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class GLU : public Layer {
 public:
  GLU();
  int load_param(const ParamDict& pd) override;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

  int axis;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_GLU_H_
