// Concat: the bottoms joined along `axis`; their other extents must agree.
#ifndef PLATFORM_NCNN_LAYER_CONCAT_H_
#define PLATFORM_NCNN_LAYER_CONCAT_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Concat : public Layer {
 public:
  Concat();
  int load_param(const ParamDict& pd) override;
  using Layer::forward;
  int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
              const Option& opt) const override;

  int axis;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_CONCAT_H_
