// Eltwise: y = product, (weighted) sum or maximum of equally shaped bottoms.
#ifndef PLATFORM_NCNN_LAYER_ELTWISE_H_
#define PLATFORM_NCNN_LAYER_ELTWISE_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Eltwise : public Layer {
 public:
  enum OperationType { Operation_PROD = 0, Operation_SUM = 1, Operation_MAX = 2 };

  Eltwise();
  int load_param(const ParamDict& pd) override;
  using Layer::forward;
  int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
              const Option& opt) const override;

  int op_type;
  // Per-bottom weights of the sum; none means 1 each.
  Mat coeffs;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_ELTWISE_H_
