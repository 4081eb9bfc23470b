// The three-band cosine-modulated filter bank in floating point: a frame of
// F samples to three bands of F/3 samples (0 … fs/6, fs/6 … fs/3,
// fs/3 … fs/2, each at a third of the rate) and back, from a 48-coefficient
// Kaiser-windowed low-pass prototype split into 12 polyphase sparse
// filters per direction. Split then merge gives a delayed, filtered copy of
// the input. Filter states carry across frames. One thread per bank.
#ifndef SRC_COMMON_RUVO_THREE_BAND_FILTER_BANK_H_
#define SRC_COMMON_RUVO_THREE_BAND_FILTER_BANK_H_

#include <stddef.h>

#define RUVO_THREE_BAND_BANDS 3
// Prototype rows and polyphase filters per direction.
#define RUVO_THREE_BAND_ROWS 12
#define RUVO_THREE_BAND_ROW_LENGTH 4
// The inputs a polyphase filter reaches back: (4 − 1)·4 + 3.
#define RUVO_THREE_BAND_HISTORY 15

typedef struct RuvoThreeBandFilterBank {
  // Four polyphase inputs, each behind its history: 4 ·
  // (frame_length / 3 + RUVO_THREE_BAND_HISTORY) floats, 32-byte aligned.
  float* scratch;
  // Filter 3s + b runs over prototype row 3s + b with 4 coefficients,
  // sparsity 4 and offset s, so it reaches back 12 + s inputs. The analysis
  // filters of one phase b share its input: per phase the last 15 inputs;
  // each synthesis filter has its own input: per filter its last 15.
  float analysis_history[RUVO_THREE_BAND_BANDS][RUVO_THREE_BAND_HISTORY];
  float synthesis_history[RUVO_THREE_BAND_ROWS][RUVO_THREE_BAND_HISTORY];
  // Entry (r, b) = 2·cos(2π·r·(2b + 1)/12), the argument in single
  // precision.
  float modulation[RUVO_THREE_BAND_ROWS][RUVO_THREE_BAND_BANDS];
  size_t band_length;
} RuvoThreeBandFilterBank;

// The prototype: row r, column c holds h[12c + r] of
// h[n] = w[n]·sin(π(n − 23.5)/6)/(π(n − 23.5)), w the 48-point Kaiser window
// of β 3.5, scaled to sum 1 and rounded to 8 decimals.
extern const float kRuvoThreeBandPrototype[RUVO_THREE_BAND_ROWS][RUVO_THREE_BAND_ROW_LENGTH];

// A bank for frames of frame_length samples (F/3 at least 1); NULL when
// memory can't be had (what was made is freed).
RuvoThreeBandFilterBank* RuvoThreeBandFilterBank_Create(size_t frame_length);

// NULL is ignored.
void RuvoThreeBandFilterBank_Free(RuvoThreeBandFilterBank* bank);

// Splits frame_length (at most the bank's) samples into three bands of
// frame_length / 3 values.
void RuvoThreeBandFilterBank_Analysis(RuvoThreeBandFilterBank* bank, const float* in,
                                      size_t frame_length, float* const bands[3]);

// Merges three bands of band_length (at most the bank's frame length / 3)
// values into 3·band_length samples.
void RuvoThreeBandFilterBank_Synthesis(RuvoThreeBandFilterBank* bank, const float* const bands[3],
                                       size_t band_length, float* out);

#endif  // SRC_COMMON_RUVO_THREE_BAND_FILTER_BANK_H_
