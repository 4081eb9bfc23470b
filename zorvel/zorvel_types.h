// Codes of the model file: layer types, weight storage types and their
// names, and the format's fixed limits.
#ifndef ZORVEL_ZORVEL_TYPES_H_
#define ZORVEL_ZORVEL_TYPES_H_

#include <cstdint>

namespace tamrel::zorvel {

inline constexpr char kZorvelMagic[] = "zorvel";  // 6 bytes in the file, no terminator
inline constexpr int32_t kModelNameLength = 32;
inline constexpr int32_t kModelVersionLength = 16;
inline constexpr int32_t kModelFormatVersion = 1;
inline constexpr int32_t kMaxReserveDataLength = 102400;
inline constexpr int64_t kInt32Bytes = 4;

// Fixed forward buffers of the layers; larger layers are refused at load.
inline constexpr int32_t kMaxConvolutionWindow = 1536;
inline constexpr int32_t kMaxGruHiddenSize = 256;

enum LayerType : int32_t {
  kLayerConv1d = 1,
  kLayerConv2d = 2,
  kLayerLinear = 3,
  kLayerMaxPool2d = 4,
  kLayerAdaptiveMaxPool2d = 5,
  kLayerGru = 6,
};

// How every weight value of a file is stored.
enum TensorType : int32_t {
  kTensorInt8Scaled = 1,   // int8 x 1/255
  kTensorInt16Scaled = 2,  // int16 x 1/65535
  kTensorInt8 = 3,
  kTensorInt16 = 4,
  kTensorFloat = 5,
};

enum ActivationType : int32_t {
  kActivationNone = 0,  // a code the engine does not know
  kActivationSigmoid = 1,
  kActivationTanh = 2,
  kActivationRelu = 3,
  kActivationLeakyRelu = 4,
};

// "conv1d", ... ; "unknown" outside 1 to 6.
const char* LayerTypeName(int32_t type);
// "sigmoid", "tanh", "relu", "leaky_relu"; "unknown" otherwise.
const char* ActivationTypeName(int32_t type);
// Codes 1 to 4, the activations DoActivationFunction runs.
bool IsActivationType(int32_t type);
// Bytes per stored value: 1, 2, 1, 2, 4 for types 1 to 5; 0 otherwise.
int32_t TensorElementSize(int32_t type);

// Log "Unsupported ... type: %d" and return false outside the known range.
bool CheckTensorType(int32_t type);
bool CheckLayerType(int32_t type);
bool CheckActivationType(int32_t type);
// Logs and refuses a reserve block above kMaxReserveDataLength.
bool CheckReserveDataLength(int32_t length);

}  // namespace tamrel::zorvel

#endif  // ZORVEL_ZORVEL_TYPES_H_
