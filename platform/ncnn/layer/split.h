// Split: every top shares the one bottom.
#ifndef PLATFORM_NCNN_LAYER_SPLIT_H_
#define PLATFORM_NCNN_LAYER_SPLIT_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Split : public Layer {
 public:
  Split();
  using Layer::forward;
  int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
              const Option& opt) const override;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_SPLIT_H_
