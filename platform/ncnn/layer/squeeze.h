// Squeeze: removes dimensions of extent 1: those at `axes` (counted from
// the outermost, negative from the end), or those named by squeeze_w,
// squeeze_h, squeeze_d and squeeze_c. Removing all leaves one element.
#ifndef PLATFORM_NCNN_LAYER_SQUEEZE_H_
#define PLATFORM_NCNN_LAYER_SQUEEZE_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Squeeze : public Layer {
 public:
  Squeeze();
  int load_param(const ParamDict& pd) override;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

  int squeeze_w;
  int squeeze_h;
  int squeeze_d;
  int squeeze_c;
  Mat axes;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_SQUEEZE_H_
