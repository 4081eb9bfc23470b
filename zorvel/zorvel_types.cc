/*
 * Maps the model file's codes to log names and byte widths, and range-checks the layer, tensor and
 * activation codes and the reserve length. Each check function prints one line on refusal, which
 * is where the load failures' "Unsupported ... type" lines come from.
 */
#include "zorvel/zorvel_types.h"

#include "zorvel/zorvel_log.h"

namespace tamrel::zorvel {

const char* LayerTypeName(int32_t type) {
  switch (type) {
    case kLayerConv1d:
      return "conv1d";
    case kLayerConv2d:
      return "conv2d";
    case kLayerLinear:
      return "linear";
    case kLayerMaxPool2d:
      return "max_pool2d";
    case kLayerAdaptiveMaxPool2d:
      return "adaptive_max_pool2d";
    case kLayerGru:
      return "gru";
    default:
      return "unknown";
  }
}

const char* ActivationTypeName(int32_t type) {
  switch (type) {
    case kActivationSigmoid:
      return "sigmoid";
    case kActivationTanh:
      return "tanh";
    case kActivationRelu:
      return "relu";
    case kActivationLeakyRelu:
      return "leaky_relu";
    default:
      return "unknown";
  }
}

// The scaled and plain integer types share their byte widths; any other code gives 0.
int32_t TensorElementSize(int32_t type) {
  switch (type) {
    case kTensorInt8Scaled:
    case kTensorInt8:
      return 1;
    case kTensorInt16Scaled:
    case kTensorInt16:
      return 2;
    case kTensorFloat:
      return 4;
    default:
      return 0;
  }
}

// The tensor codes run from 1 to 5 with no gaps, so 0 and 6 are refused, as in the TensorType0 and
// TensorType6 load cases.
bool CheckTensorType(int32_t type) {
  if (type >= kTensorInt8Scaled && type <= kTensorFloat)
    return true;
  ZORVEL_LOG("Unsupported tensor type: %d", type);
  return false;
}

// Conv2d (2) passes this range check, yet the load still refuses it, as the Conv2dLayer case
// shows.
bool CheckLayerType(int32_t type) {
  if (type >= kLayerConv1d && type <= kLayerGru)
    return true;
  ZORVEL_LOG("Unsupported layer type: %d", type);
  return false;
}

// kActivationNone (0) and codes from 5 up fall outside this range.
bool IsActivationType(int32_t type) {
  return type >= kActivationSigmoid && type <= kActivationLeakyRelu;
}

bool CheckActivationType(int32_t type) {
  if (IsActivationType(type))
    return true;
  ZORVEL_LOG("Unsupported activation type: %d", type);
  return false;
}

// 102400 passes and 102401 is refused.
bool CheckReserveDataLength(int32_t length) {
  if (length <= kMaxReserveDataLength)
    return true;
  ZORVEL_LOG("reserve data length is invalid, length[%d] > kMaxReserveDataLength[%d]", length,
             kMaxReserveDataLength);
  return false;
}

}  // namespace tamrel::zorvel
