// Input: a graph input, fed with Extractor::input (never computed).
#ifndef PLATFORM_NCNN_LAYER_INPUT_H_
#define PLATFORM_NCNN_LAYER_INPUT_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Input : public Layer {
 public:
  Input();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  int w;
  int h;
  int d;
  int c;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_INPUT_H_
