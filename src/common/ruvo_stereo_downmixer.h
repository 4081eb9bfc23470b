// Reduces interleaved 16-bit stereo to mono without losing phase-inverted
// content. A plain (left + right) / 2 cancels when one channel is the
// negation of the other, so every frame the downmixer measures the channels'
// correlation and the level of their sum against their difference and picks
// a mix: 0 the sum, 1 the difference, and, once it has had to change mix four
// times, 2 a frequency-domain mix (right + j·left) / 2 that stays until a
// reset. Mode 2 runs over 128-point frames with a 64-sample hop and delays
// the output by 64 samples. Mode changes are logged with the stream position.
//
// One thread per state; no locks. Nothing is allocated after creation.
#ifndef SRC_COMMON_RUVO_STEREO_DOWNMIXER_H_
#define SRC_COMMON_RUVO_STEREO_DOWNMIXER_H_

#include <stdint.h>

// Largest frame, in samples per channel.
#define RUVO_STEREO_DOWNMIXER_MAX_SAMPLES 1920

typedef struct StereoDownmixer StereoDownmixer;

// A reset state with its rings and transform, or NULL when anything cannot be
// had (what was made is freed).
StereoDownmixer* StereoDownmixer_Create(void);

// NULL is ignored.
void StereoDownmixer_Free(StereoDownmixer* state);

// Back to mode 0 with zeroed counters, frames and accumulator and empty
// rings. NULL is ignored.
void StereoDownmixer_Reset(StereoDownmixer* state);

// Writes `samples` mono samples of the interleaved stereo `in` to `out` and
// returns `samples`. Anything but 2 input channels, 1 output channel and
// 1 … 1920 samples (or a NULL pointer) writes nothing and returns 0.
int StereoDownmixer_Process(StereoDownmixer* state, const int16_t* in, int in_channels,
                            int samples, int out_channels, int16_t* out);

// For tests. The current mix (0, 1 or 2) and the mode changes so far; -1 for
// NULL.
int StereoDownmixer_GetMode(const StereoDownmixer* state);
int StereoDownmixer_GetSwitchCount(const StereoDownmixer* state);

#endif  // SRC_COMMON_RUVO_STEREO_DOWNMIXER_H_
