// Clip: y = x clamped to [min, max]. Element-wise, in place.
#ifndef PLATFORM_NCNN_LAYER_CLIP_H_
#define PLATFORM_NCNN_LAYER_CLIP_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Clip : public Layer {
 public:
  Clip();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  float min;
  float max;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_CLIP_H_
