// Follows a power spectrum frame by frame against its running minimum (a
// minimum-statistics noise floor) and scores, per bin and for the frame, how
// far the power stands above that floor. The minimum follows a rise of the
// power within one to two windows (200 frames for the soft update, 50 for
// the hard one) and a fall at once.
//
// One thread per tracker; the updates allocate nothing. NULL trackers are
// ignored (the updates return 0).
#ifndef SRC_COMMON_RUVO_SPECTRAL_MIN_TRACKER_H_
#define SRC_COMMON_RUVO_SPECTRAL_MIN_TRACKER_H_

#include <stdint.h>

// Enough for a 1024-point transform.
#define RUVO_SPECTRAL_MIN_TRACKER_MAX_BINS 513

typedef struct RuvoSpectralMinTracker {
  int32_t num_bins;
  // Frames since creation or reset.
  int32_t frame_count;
  // Smoothed median of `minimum` over the bins; 0 at creation, kept by
  // reset.
  float floor_level;
  // Recursively averaged power per bin, 100 at start.
  float smoothed[RUVO_SPECTRAL_MIN_TRACKER_MAX_BINS];
  // Minimum over the current and the previous window, 100 at start.
  float minimum[RUVO_SPECTRAL_MIN_TRACKER_MAX_BINS];
  // Minimum within the current window, 100 at start.
  float window_minimum[RUVO_SPECTRAL_MIN_TRACKER_MAX_BINS];
  // Per-bin presence score, 0 … 1.
  float presence[RUVO_SPECTRAL_MIN_TRACKER_MAX_BINS];
  // Selection scratch for the median.
  float* median_scratch;
} RuvoSpectralMinTracker;

// A tracker of 2 … 513 bins in its start state; NULL for other counts or
// when memory can't be had.
RuvoSpectralMinTracker* RuvoSpectralMinTracker_Create(int num_bins);

// Frees the tracker and its scratch.
void RuvoSpectralMinTracker_Free(RuvoSpectralMinTracker* tracker);

// Back to the start state, except `floor_level`.
void RuvoSpectralMinTracker_Reset(RuvoSpectralMinTracker* tracker);

// One frame of n non-negative powers (n from 2 to the tracker's bins; other
// n change nothing and give 0). Returns the frame score: the mean power over
// the floor level, 1 from 20 dB up.
float RuvoSpectralMinTracker_UpdateSoft(RuvoSpectralMinTracker* tracker, const float* power,
                                        int n);

// As above with the hard rule: the share of the lower three quarters of the
// band (0 … 6 kHz of 8 kHz) whose smoothed power, relative to its minimum
// and weighted by the frame's mean power, stands out.
float RuvoSpectralMinTracker_UpdateHard(RuvoSpectralMinTracker* tracker, const float* power,
                                        int n);

// Copies presence[0 … n) to out, bins past the tracker's reading 0; at most
// 513 values, nothing for n < 1.
void RuvoSpectralMinTracker_GetPresence(const RuvoSpectralMinTracker* tracker, float* out, int n);

#endif  // SRC_COMMON_RUVO_SPECTRAL_MIN_TRACKER_H_
