// The F0 denoise vocoder's seeded noise: xorshift128 from its published
// default seed, and approximately normal values as the sum of twelve
// uniform ones. Deterministic; one state per user, no locks.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_NOISE_GENERATOR_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_NOISE_GENERATOR_H_

#include <cstdint>

namespace tamrel::kelvora::tts {

struct NoiseGeneratorState {
  uint32_t x = 123456789;
  uint32_t y = 362436069;
  uint32_t z = 521288629;
  uint32_t w = 88675123;
};

// One xorshift128 step; returns the new w.
uint32_t NextXorshift128(NoiseGeneratorState* state);

// Twelve steps: the sum of their w >> 4 times 2^-28, minus 6.
double NextGaussian(NoiseGeneratorState* state);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_NOISE_GENERATOR_H_
