// Interp: resizes each channel of a 3-D bottom (h and w), or each row of a
// 2-D one (w), by nearest neighbour (resize_type 1) or linear
// interpolation (2), to output_width x output_height or by the scales
// (size = floor(extent x scale)); with dynamic_target_size the size comes
// from the second bottom. Coordinates map as torch's interpolate does:
// centres aligned (align_corner 0) or corners aligned (1). Bicubic (3) is
// not available.
#ifndef PLATFORM_NCNN_LAYER_INTERP_H_
#define PLATFORM_NCNN_LAYER_INTERP_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Interp : public Layer {
 public:
  Interp();
  int load_param(const ParamDict& pd) override;
  using Layer::forward;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;
  int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
              const Option& opt) const override;

  int resize_type;
  float height_scale;
  float width_scale;
  int output_height;
  int output_width;
  int dynamic_target_size;
  int align_corner;

 private:
  int Resize(const Mat& bottom, int outw, int outh, Mat& top, const Option& opt) const;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_INTERP_H_
