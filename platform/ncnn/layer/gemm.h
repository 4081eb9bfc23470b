// Gemm: y = (op(A) op(B) + C beta) alpha, op transposing when transA or
// transB is set. A is M x K (K columns, M rows), B is K x N, the top M x N
// (N columns), or its transpose with output_transpose, or N x 1 x M with
// output_N1M. Constant operands come from the weights (A, then B, then C)
// with the sizes constantM, constantN and constantK; the others are the
// bottoms in order A, B, C. C is broadcast: 0 one value, 1 one per row
// (1-D), 2 one per row (M x 1), 3 full, 4 one per column (1 x N).
#ifndef PLATFORM_NCNN_LAYER_GEMM_H_
#define PLATFORM_NCNN_LAYER_GEMM_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Gemm : public Layer {
 public:
  Gemm();
  int load_param(const ParamDict& pd) override;
  int load_model(const ModelBin& mb) override;
  using Layer::forward;
  int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
              const Option& opt) const override;

  float alpha;
  float beta;
  int transA;
  int transB;
  int constantA;
  int constantB;
  int constantC;
  int constantM;
  int constantN;
  int constantK;
  int constant_broadcast_type_C;
  int output_N1M;
  int output_elempack;
  int output_elemtype;
  int output_transpose;
  Mat A_data;
  Mat B_data;
  Mat C_data;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_GEMM_H_
