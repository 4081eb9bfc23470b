// CumulativeSum: running sums along `axis`, in place.
#ifndef PLATFORM_NCNN_LAYER_CUMULATIVESUM_H_
#define PLATFORM_NCNN_LAYER_CUMULATIVESUM_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class CumulativeSum : public Layer {
 public:
  CumulativeSum();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  int axis;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_CUMULATIVESUM_H_
