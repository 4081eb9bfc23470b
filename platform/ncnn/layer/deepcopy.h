// DeepCopy: a copy of the bottom that shares nothing with it.
#ifndef PLATFORM_NCNN_LAYER_DEEPCOPY_H_
#define PLATFORM_NCNN_LAYER_DEEPCOPY_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class DeepCopy : public Layer {
 public:
  DeepCopy();
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_DEEPCOPY_H_
