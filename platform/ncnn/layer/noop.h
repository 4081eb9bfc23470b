// Noop: each top shares the bottom of the same position.
#ifndef PLATFORM_NCNN_LAYER_NOOP_H_
#define PLATFORM_NCNN_LAYER_NOOP_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Noop : public Layer {
 public:
  Noop();
  using Layer::forward;
  int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
              const Option& opt) const override;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_NOOP_H_
