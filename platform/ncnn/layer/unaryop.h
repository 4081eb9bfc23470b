// UnaryOp: y = op(x) element by element, in place.
#ifndef PLATFORM_NCNN_LAYER_UNARYOP_H_
#define PLATFORM_NCNN_LAYER_UNARYOP_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

// Op codes are stored as plain ints in op_type; forward_inplace maps each enumerator to one math
// function.
class UnaryOp : public Layer {
 public:
  // The values are contiguous from 0, and load_param checks only the first and last, so a new code
  // has to extend that range.
  enum OperationType {
    Operation_ABS = 0,
    Operation_NEG = 1,
    Operation_FLOOR = 2,
    Operation_CEIL = 3,
    Operation_SQUARE = 4,
    Operation_SQRT = 5,
    Operation_RSQRT = 6,
    Operation_EXP = 7,
    Operation_LOG = 8,
    Operation_SIN = 9,
    Operation_COS = 10,
    Operation_TAN = 11,
    Operation_ASIN = 12,
    Operation_ACOS = 13,
    Operation_ATAN = 14,
    Operation_RECIPROCAL = 15,
    Operation_TANH = 16,
    Operation_LOG10 = 17,
    Operation_ROUND = 18,
    Operation_TRUNC = 19,
  };

  UnaryOp();
  int load_param(const ParamDict& pd) override;
  int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

  // Holds an OperationType value; the constructor sets 0, which is ABS.
  int op_type;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_UNARYOP_H_
