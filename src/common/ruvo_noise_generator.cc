/*
 * Keeps a 20-bit linear congruential state in the generator and turns each step into a float
 * sample scaled by its amplitude. Create and Reset put the state at the fixed seed, and
 * SetAmplitude changes only the scale. Generate writes the state back, so successive calls
 * continue one sequence.
 */
#include "src/common/ruvo_noise_generator.h"

#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"

namespace {

constexpr float kRuvoNoiseGeneratorDefaultDb = -85.0f;
// The multiplier is 1 mod 4 and the increment odd, so the sequence runs
// through every state of the modulus before it repeats.
constexpr uint32_t kRuvoNoiseGeneratorMultiplier = 2045;
constexpr uint32_t kRuvoNoiseGeneratorModulusMask = (1u << 20) - 1;
constexpr float kRuvoNoiseGeneratorScale = 1.0f / 524288.0f;

}  // namespace

RuvoNoiseGenerator* RuvoNoiseGenerator_Create(void) {
  RuvoNoiseGenerator* generator =
      static_cast<RuvoNoiseGenerator*>(RuvoMemory_Calloc(1, sizeof(RuvoNoiseGenerator)));
  if (!generator)
    return NULL;
  generator->seed = RUVO_NOISE_GENERATOR_SEED;
  generator->amplitude = RuvoMath_DbToS16Amplitude(kRuvoNoiseGeneratorDefaultDb);
  return generator;
}

void RuvoNoiseGenerator_Reset(RuvoNoiseGenerator* generator) {
  if (generator)
    generator->seed = RUVO_NOISE_GENERATOR_SEED;
}

void RuvoNoiseGenerator_Free(RuvoNoiseGenerator* generator) { RuvoMemory_Free(generator); }

void RuvoNoiseGenerator_SetAmplitude(RuvoNoiseGenerator* generator, float amplitude) {
  if (generator)
    generator->amplitude = amplitude;
}

void RuvoNoiseGenerator_Generate(RuvoNoiseGenerator* generator, float* out, int n) {
  if (!generator)
    return;
  uint32_t seed = static_cast<uint32_t>(generator->seed) & kRuvoNoiseGeneratorModulusMask;
  const float amplitude = generator->amplitude;
  for (int i = 0; i < n; ++i) {
    // A state below 2^20, times 2045, stays under 2^32, so the unsigned product never wraps before
    // the mask. From 13579 the step gives 27769056, which masks to 506080.
    seed = (seed * kRuvoNoiseGeneratorMultiplier + 1) & kRuvoNoiseGeneratorModulusMask;
    // Seed / 2^19 lies in [0, 2), so the unit value lies in [−1, 1); for example, 506080 gives
    // −0.034729.
    out[i] = (static_cast<float>(seed) * kRuvoNoiseGeneratorScale - 1.0f) * amplitude;
  }
  generator->seed = static_cast<int32_t>(seed);
}
