// Uniform white noise from a fixed seed: the same sequence on every run, a
// low-level noise source for the delay aligner and the noise suppressor.
// One thread per generator; NULL generators are ignored.
#ifndef SRC_COMMON_RUVO_NOISE_GENERATOR_H_
#define SRC_COMMON_RUVO_NOISE_GENERATOR_H_

#include <stdint.h>

#define RUVO_NOISE_GENERATOR_SEED 13579

typedef struct RuvoNoiseGenerator {
  // The congruential state, 0 … 2^20 − 1.
  int32_t seed;
  // Samples lie in [−amplitude, amplitude).
  float amplitude;
} RuvoNoiseGenerator;

// Seed 13579 and the amplitude of −85 dB on the 16-bit scale (1.84268);
// NULL when it cannot be allocated.
RuvoNoiseGenerator* RuvoNoiseGenerator_Create(void);

// Restarts the sequence (seed 13579); the amplitude is kept.
void RuvoNoiseGenerator_Reset(RuvoNoiseGenerator* generator);

void RuvoNoiseGenerator_Free(RuvoNoiseGenerator* generator);

void RuvoNoiseGenerator_SetAmplitude(RuvoNoiseGenerator* generator, float amplitude);

// Writes n samples: seed = (2045·seed + 1) mod 2^20, then
// (seed / 2^19 − 1) × amplitude. Nothing for n < 1.
void RuvoNoiseGenerator_Generate(RuvoNoiseGenerator* generator, float* out, int n);

#endif  // SRC_COMMON_RUVO_NOISE_GENERATOR_H_
