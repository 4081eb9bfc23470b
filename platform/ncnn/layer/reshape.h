// Reshape: the same elements in the shape (w, h, d, c); -233 drops a
// dimension (h -233: 1-D; d and c -233: 2-D; d -233: 3-D), 0 keeps the
// bottom's extent of that name, -1 takes what is left. With permute the
// elements are taken and laid out channel-last (3-D to 3-D).
#ifndef PLATFORM_NCNN_LAYER_RESHAPE_H_
#define PLATFORM_NCNN_LAYER_RESHAPE_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Reshape : public Layer {
 public:
  Reshape();
  int load_param(const ParamDict& pd) override;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

  int w;
  int h;
  int d;
  int c;
  int permute;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_RESHAPE_H_
