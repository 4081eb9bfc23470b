/*
 * Makes comfort-noise spectra from a suppressor's power spectrum. Generate folds the power into 65
 * edge values with triangular weights. It smooths these into band_level, updates band_floor from
 * them, then spreads the floors back over the bins as magnitudes. Each bin then gets a phase drawn
 * from a seeded linear congruential generator. Seed, levels and floors carry over between calls,
 * so frames must arrive in order with the generator's bin count.
 */
#include "src/aecns/comfort_noise.h"

#include <float.h>
#include <math.h>

#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"

namespace {

constexpr int kRuvoComfortBands = RUVO_COMFORT_NOISE_EDGES - 1;
constexpr uint32_t kRuvoComfortSeed = 42;
constexpr float kRuvoComfortStartFloor = 1e6f;
constexpr float kRuvoComfortFloorRise = 1.0002f;

// √2·sin(2π·q/32); the cosine of phase q is entry (q + 8) mod 32.
constexpr float kRuvoComfortPhases[32] = {
    0.0f, 0.27589938f, 0.541196108f, 0.785694957f, 1.0f, 1.17587554f,
    1.30656302f, 1.3870399f, 1.41421354f, 1.3870399f, 1.30656302f, 1.17587554f,
    1.0f, 0.785694957f, 0.541196108f, 0.27589938f, 1.73191212e-16f, -0.27589938f,
    -0.541196108f, -0.785694957f, -1.0f, -1.17587554f, -1.30656302f, -1.3870399f,
    -1.41421354f, -1.3870399f, -1.30656302f, -1.17587554f, -1.0f, -0.785694957f,
    -0.541196108f, -0.27589938f,
};

// Squares num_bins times the dB value as an amplitude, giving the power limits the floors are
// clamped to.
float RuvoComfortLimit(int num_bins, float db) {
  const float amplitude = static_cast<float>(num_bins) * RuvoMath_DbToAmplitude(db);
  return amplitude * amplitude;
}

}  // namespace

int RuvoComfortNoise_BandEdge(int num_bins, int b) {
  // 8·64 = 512 and 4·64 = 256, so the last band is one bin wider and reaches the final bin.
  if (b == kRuvoComfortBands)
    return num_bins == 513 ? 513 : 257;
  return num_bins == 513 ? 8 * b : 4 * b;
}

RuvoComfortNoise* RuvoComfortNoise_Create(int num_bins) {
  // Only these two counts have band edges. Calloc zeroes the struct before Reset fills it.
  if (num_bins != 257 && num_bins != 513)
    return NULL;
  RuvoComfortNoise* generator =
      static_cast<RuvoComfortNoise*>(RuvoMemory_Calloc(1, sizeof(RuvoComfortNoise)));
  if (!generator)
    return NULL;
  generator->num_bins = num_bins;
  RuvoComfortNoise_Reset(generator);
  return generator;
}

void RuvoComfortNoise_Reset(RuvoComfortNoise* generator) {
  if (!generator)
    return;
  generator->seed = kRuvoComfortSeed;
  for (int k = 0; k < RUVO_COMFORT_NOISE_EDGES; ++k) {
    generator->band_level[k] = 0.0f;
    generator->band_floor[k] = kRuvoComfortStartFloor;
  }
  generator->floor_ceiling = RuvoComfortLimit(generator->num_bins, -5.7250614f);
  generator->floor_bottom = RuvoComfortLimit(generator->num_bins, -90.309f);
}

void RuvoComfortNoise_Free(RuvoComfortNoise* generator) { RuvoMemory_Free(generator); }

void RuvoComfortNoise_Generate(RuvoComfortNoise* generator, const float* power, int num_bins,
                               RuvoSplitComplex* shaped, RuvoSplitComplex* flat) {
  if (!generator || num_bins != generator->num_bins)
    return;
  // Triangular band analysis onto the edges.
  float analysis[RUVO_COMFORT_NOISE_EDGES] = {};
  // With 513 bins, band b covers bins 8b to 8b+7. Bin offset i gives weight 1−i/8 to edge b and
  // i/8 to edge b+1, so edge b collects from the bands on both its sides.
  for (int b = 0; b < kRuvoComfortBands; ++b) {
    const int first = RuvoComfortNoise_BandEdge(num_bins, b);
    const int width = RuvoComfortNoise_BandEdge(num_bins, b + 1) - first;
    for (int i = 0; i < width; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(width);
      analysis[b] += power[first + i] * (1.0f - t);
      analysis[b + 1] += power[first + i] * t;
    }
  }
  for (int k = 0; k < RUVO_COMFORT_NOISE_EDGES; ++k) {
    float* level = &generator->band_level[k];
    *level += 0.1f * (256.0f * analysis[k] - *level);
    float floor_value = generator->band_floor[k];
    // A floor above the level drops 90 % of the way to it. Every floor then rises by the fixed
    // factor and is clamped.
    if (*level < floor_value)
      floor_value = 0.9f * *level + 0.1f * floor_value;
    floor_value *= kRuvoComfortFloorRise;
    if (floor_value > generator->floor_ceiling)
      floor_value = generator->floor_ceiling;
    else if (floor_value < generator->floor_bottom)
      floor_value = generator->floor_bottom;
    generator->band_floor[k] = floor_value;
  }
  // Back to bins, as magnitudes.
  float magnitude[513];
  for (int b = 0; b < kRuvoComfortBands; ++b) {
    const int first = RuvoComfortNoise_BandEdge(num_bins, b);
    const int width = RuvoComfortNoise_BandEdge(num_bins, b + 1) - first;
    const float low = generator->band_floor[b];
    const float step = generator->band_floor[b + 1] - low;
    // Interpolates linearly between the floors at the two edges. The edges cover 0 to num_bins, so
    // every bin is written.
    for (int j = first; j < first + width && j < num_bins; ++j) {
      const float value = low + step * static_cast<float>(j - first) / static_cast<float>(width);
      // Values below FLT_MIN, negatives included, give a magnitude of 0 instead of a square root.
      magnitude[j] = value < FLT_MIN ? 0.0f : sqrtf(value);
    }
  }
  // With 513 bins this averages bins 256 to 512, 257 values.
  const float mean = RuvoMath_Mean(magnitude + num_bins / 2, num_bins - num_bins / 2);
  shaped->re[0] = 0.0f;
  shaped->re[num_bins - 1] = 0.0f;
  flat->re[0] = 0.0f;
  flat->re[num_bins - 1] = 0.0f;
  uint32_t seed = generator->seed;
  // Bins 0 and num_bins−1 keep real parts of 0 and get no phase.
  for (int j = 1; j < num_bins - 1; ++j) {
    // Keeps the state at 31 bits. Its top 5 bits pick one of 32 phases, q from 0 to 31.
    seed = (seed * 69069u + 1u) & 0x7FFFFFFFu;
    const uint32_t q = seed >> 26;
    const float s = kRuvoComfortPhases[q];
    // A quarter turn (8 of 32 steps) ahead gives the cosine, so each bin's magnitude is split
    // across sine and cosine of the same phase.
    const float c = kRuvoComfortPhases[(q + 8) & 31];
    const float shaped_magnitude = magnitude[j] / 512.0f;
    const float flat_magnitude = mean / 512.0f;
    shaped->re[j] = shaped_magnitude * s;
    shaped->im[j] = shaped_magnitude * c;
    flat->re[j] = flat_magnitude * s;
    flat->im[j] = flat_magnitude * c;
  }
  // Stored so the next frame continues the phase sequence instead of repeating it.
  generator->seed = seed;
}
