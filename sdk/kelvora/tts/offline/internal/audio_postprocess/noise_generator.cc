/*
 * Steps a four-word xorshift128 state owned by the caller. Twelve outputs' top 28 bits, each
 * scaled into [0, 1), are summed into a value in [-6, 6) with mean 0 and variance 1.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/noise_generator.h"

namespace tamrel::kelvora::tts {

uint32_t NextXorshift128(NoiseGeneratorState* state) {
  const uint32_t t = state->x ^ (state->x << 11);
  state->x = state->y;
  state->y = state->z;
  state->z = state->w;
  state->w = (state->w ^ (state->w >> 19)) ^ (t ^ (t >> 8));
  return state->w;
}

double NextGaussian(NoiseGeneratorState* state) {
  uint64_t sum = 0;
  for (int i = 0; i < 12; ++i)
    sum += NextXorshift128(state) >> 4;
  return static_cast<double>(sum) * (1.0 / 268435456.0) - 6.0;
}

}  // namespace tamrel::kelvora::tts
