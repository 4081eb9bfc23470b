// BinaryOp: C = op(A, B) element by element, with ncnn's broadcasting: a
// one-element operand acts as a scalar; operands of equal dimensions
// broadcast where one extent is 1; an operand of fewer dimensions lines up
// with the outer dimensions of the other (a 1-D B of c values against a 3-D
// A is per channel). with_scalar uses B = b, in place.
#ifndef PLATFORM_NCNN_LAYER_BINARYOP_H_
#define PLATFORM_NCNN_LAYER_BINARYOP_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class BinaryOp : public Layer {
 public:
  enum OperationType {
    Operation_ADD = 0,
    Operation_SUB = 1,
    Operation_MUL = 2,
    Operation_DIV = 3,
    Operation_MAX = 4,
    Operation_MIN = 5,
    Operation_POW = 6,
    Operation_RSUB = 7,
    Operation_RDIV = 8,
    Operation_RPOW = 9,
    Operation_ATAN2 = 10,
    Operation_RATAN2 = 11,
  };

  BinaryOp();
  int load_param(const ParamDict& pd) override;
  using Layer::forward;
  int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
              const Option& opt) const override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  int op_type;
  int with_scalar;
  float b;
};

// Computes op(a, b) into `c` with the broadcasting above; -1 when the
// shapes do not broadcast, -100 when `c` cannot be allocated.
int binary_op(const Mat& a, const Mat& b, Mat& c, int op_type, const Option& opt);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_BINARYOP_H_
