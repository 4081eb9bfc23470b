/*
 * Applies one of twenty element-wise float functions in place, chosen by the op code read as param
 * 0. load_param rejects codes outside ABS..TRUNC, and forward_inplace returns -1 for any code that
 * has no case. Each case hands a stateless lambda to ForEachElement.
 */
#include "platform/ncnn/layer/unaryop.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

UnaryOp::UnaryOp() : op_type(0) {
  one_blob_only = true;
  support_inplace = true;
}

int UnaryOp::load_param(const ParamDict& pd) {
  op_type = pd.get(0, 0);
  // The enumerators run contiguously from 0 to 19, so this range check accepts exactly the codes
  // the switch handles.
  return op_type >= Operation_ABS && op_type <= Operation_TRUNC ? 0 : -1;
}

int UnaryOp::forward_inplace(Mat& m, const Option&) const {
  // op_type is a public field and can be set without load_param; the default branch catches any
  // such value outside the enum.
  switch (op_type) {
    case Operation_ABS:
      ForEachElement(m, [](float x) { return fabsf(x); });
      break;
    case Operation_NEG:
      ForEachElement(m, [](float x) { return -x; });
      break;
    case Operation_FLOOR:
      ForEachElement(m, [](float x) { return floorf(x); });
      break;
    case Operation_CEIL:
      ForEachElement(m, [](float x) { return ceilf(x); });
      break;
    case Operation_SQUARE:
      ForEachElement(m, [](float x) { return x * x; });
      break;
    case Operation_SQRT:
      ForEachElement(m, [](float x) { return sqrtf(x); });
      break;
    case Operation_RSQRT:
      // The division follows sqrtf, so 0 maps to +infinity and negative inputs give NaN.
      ForEachElement(m, [](float x) { return 1.f / sqrtf(x); });
      break;
    case Operation_EXP:
      ForEachElement(m, [](float x) { return expf(x); });
      break;
    case Operation_LOG:
      ForEachElement(m, [](float x) { return logf(x); });
      break;
    case Operation_SIN:
      ForEachElement(m, [](float x) { return sinf(x); });
      break;
    case Operation_COS:
      ForEachElement(m, [](float x) { return cosf(x); });
      break;
    case Operation_TAN:
      ForEachElement(m, [](float x) { return tanf(x); });
      break;
    case Operation_ASIN:
      ForEachElement(m, [](float x) { return asinf(x); });
      break;
    case Operation_ACOS:
      ForEachElement(m, [](float x) { return acosf(x); });
      break;
    case Operation_ATAN:
      ForEachElement(m, [](float x) { return atanf(x); });
      break;
    case Operation_RECIPROCAL:
      // A zero input gives an infinity carrying the zero's sign, as IEEE division does.
      ForEachElement(m, [](float x) { return 1.f / x; });
      break;
    case Operation_TANH:
      ForEachElement(m, [](float x) { return tanhf(x); });
      break;
    case Operation_LOG10:
      ForEachElement(m, [](float x) { return log10f(x); });
      break;
    case Operation_ROUND:
      // Halves to even, as the default rounding mode does.
      ForEachElement(m, [](float x) { return nearbyintf(x); });
      break;
    case Operation_TRUNC:
      // truncf drops the fraction toward zero, so -2.7 becomes -2 where FLOOR would give -3.
      ForEachElement(m, [](float x) { return truncf(x); });
      break;
    default:
      return -1;
  }
  return 0;
}

DEFINE_LAYER_CREATOR(UnaryOp)

}  // namespace ncnn
