// Flatten: the bottom as one row of all its elements.
#ifndef PLATFORM_NCNN_LAYER_FLATTEN_H_
#define PLATFORM_NCNN_LAYER_FLATTEN_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Flatten : public Layer {
 public:
  Flatten();
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_FLATTEN_H_
