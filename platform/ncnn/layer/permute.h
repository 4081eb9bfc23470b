// Permute: reorders the dimensions. order_type names, innermost first,
// which bottom dimension becomes the top's w, h, (d,) c: 2-D 0 WH, 1 HW;
// 3-D 0 WHC, 1 HWC, 2 WCH, 3 CWH, 4 HCW, 5 CHW; 4-D 0 WHDC to 23 CDHW in
// ncnn's table.
#ifndef PLATFORM_NCNN_LAYER_PERMUTE_H_
#define PLATFORM_NCNN_LAYER_PERMUTE_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Permute : public Layer {
 public:
  Permute();
  int load_param(const ParamDict& pd) override;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

  int order_type;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_PERMUTE_H_
