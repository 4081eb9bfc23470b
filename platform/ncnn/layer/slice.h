// Slice: the bottom cut along `axis` into one top per entry of `slices`
// (an extent each; -233 shares what is left evenly among the remaining
// tops), or at the positions of `indices` (negative from the end).
#ifndef PLATFORM_NCNN_LAYER_SLICE_H_
#define PLATFORM_NCNN_LAYER_SLICE_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Slice : public Layer {
 public:
  Slice();
  int load_param(const ParamDict& pd) override;
  using Layer::forward;
  int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
              const Option& opt) const override;

  Mat slices;
  int axis;
  Mat indices;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_SLICE_H_
