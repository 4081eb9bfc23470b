// Scale: y = x scale + bias per channel group (see layer_shape.h). With
// scale_data_size -233 the scales come from a second bottom instead of the
// weights: y = x0 x1.
#ifndef PLATFORM_NCNN_LAYER_SCALE_H_
#define PLATFORM_NCNN_LAYER_SCALE_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Scale : public Layer {
 public:
  Scale();
  int load_param(const ParamDict& pd) override;
  int load_model(const ModelBin& mb) override;
  using Layer::forward;
  int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
              const Option& opt) const override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  int scale_data_size;
  int bias_term;
  Mat scale_data;
  Mat bias_data;

 private:
  int ScaleInPlace(Mat& m, const Mat& scale) const;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_SCALE_H_
