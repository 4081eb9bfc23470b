// Reduction: sum, absolute sum, sum of squares, mean, maximum, minimum,
// product, L1, L2, log of the sum or log-sum-exp over `axes` (all axes when
// reduce_all is set or no axis is given), times coeff. keepdims keeps the
// reduced axes as extent 1; otherwise they are dropped (a full reduction
// gives one element).
#ifndef PLATFORM_NCNN_LAYER_REDUCTION_H_
#define PLATFORM_NCNN_LAYER_REDUCTION_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Reduction : public Layer {
 public:
  enum ReductionOp {
    ReductionOp_SUM = 0,
    ReductionOp_ASUM = 1,
    ReductionOp_SUMSQ = 2,
    ReductionOp_MEAN = 3,
    ReductionOp_MAX = 4,
    ReductionOp_MIN = 5,
    ReductionOp_PROD = 6,
    ReductionOp_L1 = 7,
    ReductionOp_L2 = 8,
    ReductionOp_LogSum = 9,
    ReductionOp_LogSumExp = 10,
  };

  Reduction();
  int load_param(const ParamDict& pd) override;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

  int operation;
  int reduce_all;
  float coeff;
  Mat axes;
  int keepdims;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_REDUCTION_H_
