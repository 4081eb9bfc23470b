// Padding: pads w (left, right), h (top, bottom) and the channels of a 3-D
// bottom or the depth of a 4-D one (front, behind) with a constant (value,
// or per_channel_pad_data per top channel), the edge element (replicate) or
// the mirror image without the edge (reflect).
#ifndef PLATFORM_NCNN_LAYER_PADDING_H_
#define PLATFORM_NCNN_LAYER_PADDING_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Padding : public Layer {
 public:
  Padding();
  int load_param(const ParamDict& pd) override;
  int load_model(const ModelBin& mb) override;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

  int top;
  int bottom;
  int left;
  int right;
  int type;  // 0 constant, 1 replicate, 2 reflect
  float value;
  int per_channel_pad_data_size;
  int front;
  int behind;
  Mat per_channel_pad_data;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_PADDING_H_
