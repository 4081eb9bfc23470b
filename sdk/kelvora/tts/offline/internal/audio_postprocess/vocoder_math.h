// Small numeric helpers shared by the F0 denoise vocoder's estimators.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_VOCODER_MATH_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_VOCODER_MATH_H_

#include <cmath>
#include <cstdint>

namespace tamrel::kelvora::tts {

// The floor of powers and divisors throughout the vocoder's analysis.
inline constexpr double kPowerFloor = 1e-18;

// Half away from zero: the vocoder's "round".
inline int64_t RoundHalfAway(double x) {
  return static_cast<int64_t>(x >= 0 ? x + 0.5 : x - 0.5);
}

// The four-term Nuttall window at u in [0, 1].
inline double NuttallWindow(double u) {
  return 0.355768 - 0.487396 * std::cos(2.0 * M_PI * u) + 0.144232 * std::cos(4.0 * M_PI * u) -
         0.012604 * std::cos(6.0 * M_PI * u);
}

// The vocoder's transform sizes: the power of two from 32 doubling up to
// 2^30 until it reaches `needed`; 0 when 2^30 does not.
inline int32_t VocoderFftSizeFor(double needed) {
  int64_t size = 32;
  while (static_cast<double>(size) < needed && size < (int64_t{1} << 30))
    size *= 2;
  return static_cast<double>(size) < needed ? 0 : static_cast<int32_t>(size);
}

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_VOCODER_MATH_H_
