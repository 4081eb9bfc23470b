// ExpandDims: inserts dimensions of extent 1 at `axes`, positions of the
// top counted from the outermost (negative from the end); the older flags
// expand_w, expand_h, expand_d and expand_c insert the dimension of that
// name in the top.
#ifndef PLATFORM_NCNN_LAYER_EXPANDDIMS_H_
#define PLATFORM_NCNN_LAYER_EXPANDDIMS_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class ExpandDims : public Layer {
 public:
  ExpandDims();
  int load_param(const ParamDict& pd) override;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

  int expand_w;
  int expand_h;
  int expand_d;
  int expand_c;
  Mat axes;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_EXPANDDIMS_H_
