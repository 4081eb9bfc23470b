/*
 * Implements the four activation functions. Sigmoid is computed from a 201-point tanh table, with
 * steps of 0.04 over [0, 8], corrected by a second-order Taylor term. Tanh uses the library, and
 * the two relu variants compare each value against zero. Every function writes out[i] from in[i]
 * alone, so the output array may be the input array.
 */
#include "zorvel/layer/activation/activation.h"

#include <cmath>

#include "zorvel/zorvel_log.h"
#include "zorvel/zorvel_types.h"

namespace tamrel::zorvel {

const float kSigmoidTanhTable[kSigmoidTableSize] = {
    0.000000f, 0.039979f, 0.079830f, 0.119427f, 0.158649f, 0.197375f, 0.235496f, 0.272905f,
    0.309507f, 0.345214f, 0.379949f, 0.413644f, 0.446244f, 0.477700f, 0.507977f, 0.537050f,
    0.564900f, 0.591519f, 0.616909f, 0.641077f, 0.664037f, 0.685809f, 0.706419f, 0.725897f,
    0.744277f, 0.761594f, 0.777888f, 0.793199f, 0.807569f, 0.821040f, 0.833655f, 0.845456f,
    0.856485f, 0.866784f, 0.876393f, 0.885352f, 0.893698f, 0.901468f, 0.908698f, 0.915420f,
    0.921669f, 0.927473f, 0.932862f, 0.937863f, 0.942503f, 0.946806f, 0.950795f, 0.954492f,
    0.957917f, 0.961090f, 0.964028f, 0.966747f, 0.969265f, 0.971594f, 0.973749f, 0.975743f,
    0.977587f, 0.979293f, 0.980869f, 0.982327f, 0.983675f, 0.984921f, 0.986072f, 0.987136f,
    0.988119f, 0.989027f, 0.989867f, 0.990642f, 0.991359f, 0.992020f, 0.992632f, 0.993196f,
    0.993718f, 0.994199f, 0.994644f, 0.995055f, 0.995434f, 0.995784f, 0.996108f, 0.996407f,
    0.996682f, 0.996937f, 0.997172f, 0.997389f, 0.997590f, 0.997775f, 0.997946f, 0.998104f,
    0.998249f, 0.998384f, 0.998508f, 0.998623f, 0.998728f, 0.998826f, 0.998916f, 0.999000f,
    0.999076f, 0.999147f, 0.999213f, 0.999273f, 0.999329f, 0.999381f, 0.999428f, 0.999472f,
    0.999513f, 0.999550f, 0.999585f, 0.999617f, 0.999646f, 0.999673f, 0.999699f, 0.999722f,
    0.999743f, 0.999763f, 0.999781f, 0.999798f, 0.999813f, 0.999828f, 0.999841f, 0.999853f,
    0.999865f, 0.999875f, 0.999885f, 0.999893f, 0.999902f, 0.999909f, 0.999916f, 0.999923f,
    0.999929f, 0.999934f, 0.999939f, 0.999944f, 0.999948f, 0.999952f, 0.999956f, 0.999959f,
    0.999962f, 0.999965f, 0.999968f, 0.999970f, 0.999973f, 0.999975f, 0.999977f, 0.999978f,
    0.999980f, 0.999982f, 0.999983f, 0.999984f, 0.999986f, 0.999987f, 0.999988f, 0.999989f,
    0.999990f, 0.999990f, 0.999991f, 0.999992f, 0.999992f, 0.999993f, 0.999994f, 0.999994f,
    0.999994f, 0.999995f, 0.999995f, 0.999996f, 0.999996f, 0.999996f, 0.999997f, 0.999997f,
    0.999997f, 0.999997f, 0.999997f, 0.999998f, 0.999998f, 0.999998f, 0.999998f, 0.999998f,
    0.999999f, 0.999999f, 0.999999f, 0.999999f, 0.999999f, 0.999999f, 0.999999f, 0.999999f,
    0.999999f, 0.999999f, 0.999999f, 0.999999f, 0.999999f, 0.999999f, 1.000000f, 1.000000f,
    1.000000f, 1.000000f, 1.000000f, 1.000000f, 1.000000f, 1.000000f, 1.000000f, 1.000000f,
    1.000000f,
};

// Uses sigmoid(x) = (1 + tanh(x/2)) / 2 and the odd symmetry tanh(-y) = -tanh(y), so only |y| is
// looked up. Example: x = 1 gives y = a = 0.5, position floor(13) = 13, t = tanh(0.52) and d =
// -0.02. Then u = t + (1 - t²)(-0.02)(1 + 0.02t), and the result 0.5u + 0.5 is about 0.731.
float ZorvelSigmoid(float x) {
  const float y = 0.5f * x;
  const float a = std::fabs(y);
  // The last table point (tanh(8) rounds to 1) serves every larger |y|.
  const float position = std::floor(25.0f * a + 0.5f);
  // Also takes infinities and NaN, without an out-of-range conversion.
  const int i = position < static_cast<float>(kSigmoidTableSize - 1)
                    ? static_cast<int>(position)
                    : kSigmoidTableSize - 1;
  const float t = kSigmoidTanhTable[i];
  // d is the signed distance from the chosen table point, within ±0.02 for a below 8. The
  // expansion tanh(t0 + d) ≈ t + (1 - t²)d - t(1 - t²)d² is factored into the form used below.
  const float d = a - 0.04f * static_cast<float>(i);
  // At the last point (tanh = 1) the correction term is 0 for every finite
  // d; skipping it keeps infinite inputs at 0 and 1 instead of NaN.
  float u = i == kSigmoidTableSize - 1 ? t : t + (1.0f - t * t) * d * (1.0f - t * d);
  // Restores the sign dropped by fabs: x = -1 gives 1 - sigmoid(1), about 0.269.
  if (y < 0.0f)
    u = -u;
  return 0.5f * u + 0.5f;
}

bool DoActivationFunction(float* out, const float* in, int n, int32_t code) {
  switch (code) {
    // An n of 0 or less runs no loop and still returns true for a known code.
    case kActivationSigmoid:
      for (int i = 0; i < n; ++i)
        out[i] = ZorvelSigmoid(in[i]);
      return true;
    case kActivationTanh:
      for (int i = 0; i < n; ++i)
        out[i] = std::tanh(in[i]);
      return true;
    // A NaN input fails the comparison and gives 0.
    case kActivationRelu:
      for (int i = 0; i < n; ++i)
        out[i] = in[i] > 0.0f ? in[i] : 0.0f;
      return true;
    // Negative values keep 1% of their size, so -2 becomes -0.02; zero and positive values pass
    // unchanged.
    case kActivationLeakyRelu:
      for (int i = 0; i < n; ++i)
        out[i] = in[i] < 0.0f ? 0.01f * in[i] : in[i];
      return true;
    default:
      ZORVEL_LOG("Zorvel Activation Not Support");
      return false;
  }
}

}  // namespace tamrel::zorvel
