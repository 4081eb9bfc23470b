// A comfort-noise floor under the suppressor's output: follows the
// background level of a power spectrum in 64 triangular bands, tracks each
// band's floor slowly (down at once, up by 0.02 % per frame, between
// `floor_bottom` and `floor_ceiling`), and writes two noise spectra with
// seeded random phases: one shaped like the floor, one flat at the mean
// floor magnitude of the upper half of the spectrum.
//
// One thread per generator. NULL generators are ignored.
#ifndef SRC_AECNS_COMFORT_NOISE_H_
#define SRC_AECNS_COMFORT_NOISE_H_

#include <stdint.h>

#include "src/common/ruvo_vector_math.h"

#define RUVO_COMFORT_NOISE_EDGES 65

typedef struct RuvoComfortNoise {
  int32_t num_bins;
  // The phase generator's 31-bit state; 42 at start.
  uint32_t seed;
  // Smoothed band power at the 65 band edges.
  float band_level[RUVO_COMFORT_NOISE_EDGES];
  // Tracked floor of each band level.
  float band_floor[RUVO_COMFORT_NOISE_EDGES];
  // (num_bins·10^(−5.7250614/20))² and (num_bins / 32768)².
  float floor_ceiling;
  float floor_bottom;
} RuvoComfortNoise;

// A generator for 257 or 513 bins in its start state; NULL for other counts
// or when memory can't be had.
RuvoComfortNoise* RuvoComfortNoise_Create(int num_bins);

// For tests: band edge b (0 … 64) for num_bins bins: 8·b for 513 bins, 4·b
// otherwise, and the last edge at 513 or 257.
int RuvoComfortNoise_BandEdge(int num_bins, int b);

// Seed 42, levels 0, floors 1e6.
void RuvoComfortNoise_Reset(RuvoComfortNoise* generator);

void RuvoComfortNoise_Free(RuvoComfortNoise* generator);

// Updates the band tracking from `power` and writes both spectra, all of
// num_bins bins; a count other than the generator's does nothing. The
// imaginary parts of the first and last bins are left as they are.
void RuvoComfortNoise_Generate(RuvoComfortNoise* generator, const float* power, int num_bins,
                               RuvoSplitComplex* shaped, RuvoSplitComplex* flat);

#endif  // SRC_AECNS_COMFORT_NOISE_H_
