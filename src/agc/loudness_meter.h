// Loudness meter in the manner of ITU-R BS.1770 and EBU R128: the
// K-weighting filter of the meter's rate (48 kHz unless told otherwise) as
// one fourth-order section in double precision, energies of contiguous
// 100 ms blocks (the rate's tenth, rounded: 4800 frames at 48 kHz, 1600 at
// 16 kHz), a short-term reading as the ungated mean of the last 30 blocks
// (3 s) from the fourth block (400 ms) on, and an integrated reading over a
// 0.1 LU histogram from -70 LUFS with the -10 LU relative gate. Samples are
// scaled by 1/32767; channel weights are 1; at most two channels.
//
// The integrated reading gates contiguous 100 ms blocks, not BS.1770's
// 400 ms blocks overlapping by 75 %; that is the design, kept at every
// rate: steady signals read as BS.1770 reads them, while speech with pauses
// reads 0.15 to 0.6 LU above it, as the short blocks let the gates leave out
// pauses that 400 ms blocks average in.
//
// One thread; AddFrames allocates nothing. A NULL meter is ignored.
#ifndef SRC_AGC_LOUDNESS_METER_H_
#define SRC_AGC_LOUDNESS_METER_H_

#include <stdint.h>

typedef struct RuvoLoudnessMeter RuvoLoudnessMeter;

RuvoLoudnessMeter* RuvoLoudnessMeter_Create(void);

// The lowest rate the K-weighting can be derived for (its shelf lies at
// 1.7 kHz).
#define RUVO_LOUDNESS_METER_MIN_RATE 8000

// Forgets the filter, the partial block, the stored blocks and the histogram.
void RuvoLoudnessMeter_Reset(RuvoLoudnessMeter* meter);

void RuvoLoudnessMeter_Free(RuvoLoudnessMeter* meter);

// The sample rate of the frames to come: the filter is the K-weighting of
// that rate (at 48000, the tabulated one) and starts from rest when the rate
// changes, and blocks last 100 ms at it (a partial block ends at its new
// length, at once when it already has it); stored blocks, readings and
// histogram stay. Returns 0, or -1 (nothing changed) for a NULL meter or a
// rate below RUVO_LOUDNESS_METER_MIN_RATE.
int RuvoLoudnessMeter_SetRate(RuvoLoudnessMeter* meter, int rate);

// The frames in a 100 ms block at `rate`: its tenth, rounded.
int64_t RuvoLoudnessMeter_BlockFrames(int rate);

// Adds `frames` interleaved frames of 1 or 2 channels; a partial block
// carries over to the next call. Returns 0, or -1 (nothing added) for a NULL
// meter or buffer, frames < 1 or another channel count.
int RuvoLoudnessMeter_AddFrames(RuvoLoudnessMeter* meter, const int16_t* pcm, int channels,
                                int frames);

// The mean loudness of the last 30 blocks (3 s), LUFS. Returns -1 (nothing
// written) before 4 blocks (400 ms) or when they are silent.
int RuvoLoudnessMeter_GetShortTerm(const RuvoLoudnessMeter* meter, float* lufs);

// The gated loudness of every block since the reset, LUFS. Returns -1
// (nothing written) while no block lies above -70 LUFS.
int RuvoLoudnessMeter_GetIntegrated(const RuvoLoudnessMeter* meter, float* lufs);

// The filter's numerator and denominator (a[0] = 1), for checks.
void RuvoLoudnessMeter_GetFilter(const RuvoLoudnessMeter* meter, double b[5], double a[5]);

// The K-weighting section at `rate` (at least RUVO_LOUDNESS_METER_MIN_RATE)
// derived from its analogue prototype, for checks and for SetRate.
void RuvoLoudnessMeter_KWeighting(double rate, double b[5], double a[5]);

#endif  // SRC_AGC_LOUDNESS_METER_H_
