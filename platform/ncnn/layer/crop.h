// Crop: a block of the bottom, given either by offsets and sizes per
// dimension (a size of 0 or -233 keeps what lies between offset and
// offset2 from the end) or by starts, ends and axes like slicing (negative
// positions count from the end, ends are clamped).
#ifndef PLATFORM_NCNN_LAYER_CROP_H_
#define PLATFORM_NCNN_LAYER_CROP_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Crop : public Layer {
 public:
  Crop();
  int load_param(const ParamDict& pd) override;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

  int woffset, hoffset, doffset, coffset;
  int outw, outh, outd, outc;
  int woffset2, hoffset2, doffset2, coffset2;
  Mat starts;
  Mat ends;
  Mat axes;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_CROP_H_
