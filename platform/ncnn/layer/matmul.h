// MatMul: y = A B (B's last two dimensions swapped with transB), batched
// over the leading dimensions with broadcasting, as matrix products of
// outer-first shapes: a 1-D A is a row vector, a 1-D B a column vector.
#ifndef PLATFORM_NCNN_LAYER_MATMUL_H_
#define PLATFORM_NCNN_LAYER_MATMUL_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class MatMul : public Layer {
 public:
  MatMul();
  int load_param(const ParamDict& pd) override;
  using Layer::forward;
  int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
              const Option& opt) const override;

  int transB;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_MATMUL_H_
