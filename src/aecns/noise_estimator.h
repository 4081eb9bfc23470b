// Follows the background noise power of a spectrum frame by frame, by
// minimum statistics: the periodogram is smoothed with a time- and
// frequency-dependent factor, its minimum is tracked over eight
// sub-windows, and the minimum drives a speech-presence-weighted recursive
// noise average. A mode (SetMode) picks the gate on speech and music, the
// thresholds, the output scale, the sub-window schedule and whether a loud,
// stable background must last 250 frames before anything is output.
//
// Internally powers are scaled by s = (2·(num_bins − 1))². During the
// start-up (at most the first 49 update frames) the output is the running
// maximum in those scaled units, not divided by s: the first second is
// meant to be suppressed to the floor by the gain estimator.
//
// A new estimator (mode −1) outputs zeros. One thread per estimator; no
// allocation per frame. NULL estimators are ignored.
#ifndef SRC_AECNS_NOISE_ESTIMATOR_H_
#define SRC_AECNS_NOISE_ESTIMATOR_H_

#include <stdint.h>

#define RUVO_NOISE_ESTIMATOR_MAX_BINS 513
#define RUVO_NOISE_ESTIMATOR_SUBWINDOWS 8
#define RUVO_NOISE_ESTIMATOR_SCHEDULE 10

typedef struct RuvoNoiseEstimator {
  int32_t num_bins;
  // Gating inputs, set before each frame.
  float speech_probability;
  float music_probability;
  // Consecutive frames with both probabilities low (kept by reset).
  int32_t gate_count;
  // Start-up rule: update frames seen, and those whose upper-band sum
  // exceeded 100.
  int32_t startup_frames;
  int32_t loud_frames;
  float smoothing_correction;
  // Smoothed power S per bin, scaled.
  float smoothed_power[RUVO_NOISE_ESTIMATOR_MAX_BINS];
  int32_t subwindow_count;
  int32_t subwindow_length;
  int32_t minimum_updated[RUVO_NOISE_ESTIMATOR_MAX_BINS];
  // Minimum of 2·S per sub-window and bin.
  float subwindow_minima[RUVO_NOISE_ESTIMATOR_SUBWINDOWS][RUVO_NOISE_ESTIMATOR_MAX_BINS];
  int32_t subwindow_index;
  // Tracked minimum Pmin per bin.
  float noise_minimum[RUVO_NOISE_ESTIMATOR_MAX_BINS];
  // γ = S / Pmin, limited to 0.01 … 100.
  float minimum_ratio[RUVO_NOISE_ESTIMATOR_MAX_BINS];
  // Presence-weighted smoothed noise Ns, scaled.
  float noise_smoothed[RUVO_NOISE_ESTIMATOR_MAX_BINS];
  // The estimate in the caller's units.
  float noise_output[RUVO_NOISE_ESTIMATOR_MAX_BINS];
  float level_db;
  // The big-stable-noise rule: its input in dB, the frames in a row inside
  // its window, and its latched result.
  float detection_level;
  int32_t detection_count;
  int32_t stable_noise_detected;
  // The mode's row.
  int32_t gated;
  float ratio_low;
  float ratio_high;
  float output_scale;
  float detection_floor;
  int32_t subwindow_schedule[RUVO_NOISE_ESTIMATOR_SCHEDULE];
  int32_t mode;
  int32_t first_bin;
  int32_t loud_bin;
  int32_t frame_size;
} RuvoNoiseEstimator;

// An estimator for spectra of num_bins (2 … 513) bins at sample_rate, with
// frames of frame_size samples, in mode −1; NULL for arguments outside those
// ranges or when memory can't be had.
RuvoNoiseEstimator* RuvoNoiseEstimator_Create(int sample_rate, int num_bins, int frame_size);

void RuvoNoiseEstimator_Free(RuvoNoiseEstimator* estimator);

// Back to the start-up phase; the gate count, the mode's row and the
// schedule stay.
void RuvoNoiseEstimator_Reset(RuvoNoiseEstimator* estimator);

// Applies a mode's row (0 … 6; any other value switches the output off);
// the spectra stay. An unchanged mode does nothing.
void RuvoNoiseEstimator_SetMode(RuvoNoiseEstimator* estimator, int mode);
void RuvoNoiseEstimator_GetMode(const RuvoNoiseEstimator* estimator, int* out);

void RuvoNoiseEstimator_SetSpeechProbability(RuvoNoiseEstimator* estimator, float probability);
// −1.0 when there is no music detector.
void RuvoNoiseEstimator_SetMusicProbability(RuvoNoiseEstimator* estimator, float probability);
void RuvoNoiseEstimator_SetDetectionLevel(RuvoNoiseEstimator* estimator, float level_db);

// One frame: `power` and `noise_out` hold num_bins values.
void RuvoNoiseEstimator_Process(RuvoNoiseEstimator* estimator, const float* power,
                                float* noise_out);

// The dBFS level of the estimate; 0.0 for NULL.
float RuvoNoiseEstimator_GetLevelDb(const RuvoNoiseEstimator* estimator);

#endif  // SRC_AECNS_NOISE_ESTIMATOR_H_
