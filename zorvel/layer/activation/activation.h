// The four activations of the model format, applied in place or from one
// array into another.
#ifndef ZORVEL_LAYER_ACTIVATION_ACTIVATION_H_
#define ZORVEL_LAYER_ACTIVATION_ACTIVATION_H_

#include <cstdint>

namespace tamrel::zorvel {

inline constexpr int kSigmoidTableSize = 201;

// T[i] = tanh(0.04 i) in single precision, rounded to six decimal places.
extern const float kSigmoidTanhTable[kSigmoidTableSize];

// Applies activation `code` (1 sigmoid, 2 tanh, 3 relu, 4 leaky relu) to n
// values; `out` may equal `in`. Any other code logs "Zorvel Activation Not
// Support" and returns false with `out` untouched.
bool DoActivationFunction(float* out, const float* in, int n, int32_t code);

// The table-based sigmoid of code 1: (1 + tanh(x / 2)) / 2 by a second-order
// expansion of tanh around the nearest table point.
float ZorvelSigmoid(float x);

}  // namespace tamrel::zorvel

#endif  // ZORVEL_LAYER_ACTIVATION_ACTIVATION_H_
