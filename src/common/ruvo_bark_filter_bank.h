// Maps FFT bins onto bands spaced evenly on the Bark scale, with triangular
// overlapping weights, and back. Each bin feeds a lower band with
// `left_weight` and the next band with `right_weight`, the two adding up to
// 1. Bands are not normalised by their width.
//
// Fixed at creation, no state: threads may share a bank.
#ifndef SRC_COMMON_RUVO_BARK_FILTER_BANK_H_
#define SRC_COMMON_RUVO_BARK_FILTER_BANK_H_

#include <stdint.h>

typedef struct RuvoBarkFilterBank {
  int32_t* left_band;
  int32_t* right_band;
  float* left_weight;
  float* right_weight;
  int32_t num_bands;
  int32_t num_bins;
  // The leading bins that feed bands b and b + 1 with b rising by at most
  // one from bin to bin: their band sums can stay in registers.
  int32_t ordered_bins;
} RuvoBarkFilterBank;

// A bank of num_bands bands over num_bins bins of a spectrum at sample_rate,
// bin i at i·(sample_rate / (2·num_bins)) Hz (integer division), the bands
// evenly spaced from 0 to Bark(sample_rate / 2) on
// Bark(f) = 13.1·atan(0.00074·f) + 2.24·atan(1.85e-8·f²) + 0.0001·f. NULL for
// fewer than 2 bands, fewer than 1 bin, a sample rate below 2, or when memory
// can't be had.
RuvoBarkFilterBank* RuvoBarkFilterBank_Create(int num_bands, int sample_rate, int num_bins);

// NULL is ignored.
void RuvoBarkFilterBank_Free(RuvoBarkFilterBank* bank);

// bands[b] = Σ over the bins feeding band b of bins[i]·weight; `bands` holds
// num_bands values.
void RuvoBarkFilterBank_BinsToBands(const RuvoBarkFilterBank* bank, const float* bins,
                                    float* bands);

// bins[i] = left_weight[i]·bands[left_band[i]] + right_weight[i]·bands[right_band[i]].
void RuvoBarkFilterBank_BandsToBins(const RuvoBarkFilterBank* bank, const float* bands,
                                    float* bins);

#endif  // SRC_COMMON_RUVO_BARK_FILTER_BANK_H_
