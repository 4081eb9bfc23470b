// Cast: element type conversion. This runtime holds 32-bit floats only, so
// only auto (0) and float32 (1) load; the top shares the bottom.
#ifndef PLATFORM_NCNN_LAYER_CAST_H_
#define PLATFORM_NCNN_LAYER_CAST_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Cast : public Layer {
 public:
  Cast();
  int load_param(const ParamDict& pd) override;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

  int type_from;
  int type_to;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_CAST_H_
