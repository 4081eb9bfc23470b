// LayerNorm: normalises the innermost affine_size elements as one part: each
// row when affine_size is w, each plane when it is w x h, each channel when
// it is w x h x d; then x gamma + beta per element when affine.
#ifndef PLATFORM_NCNN_LAYER_LAYERNORM_H_
#define PLATFORM_NCNN_LAYER_LAYERNORM_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class LayerNorm : public Layer {
 public:
  LayerNorm();
  int load_param(const ParamDict& pd) override;
  int load_model(const ModelBin& mb) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  int affine_size;
  float eps;
  int affine;
  Mat gamma_data;
  Mat beta_data;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_LAYERNORM_H_
