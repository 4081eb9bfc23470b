// GroupNorm: the channel groups (see layer_shape.h) split into `group`
// equal sets, each normalised as one part, then x gamma + beta per channel
// when affine.
#ifndef PLATFORM_NCNN_LAYER_GROUPNORM_H_
#define PLATFORM_NCNN_LAYER_GROUPNORM_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class GroupNorm : public Layer {
 public:
  GroupNorm();
  int load_param(const ParamDict& pd) override;
  int load_model(const ModelBin& mb) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  int group;
  int channels;
  float eps;
  int affine;
  Mat gamma_data;
  Mat beta_data;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_GROUPNORM_H_
