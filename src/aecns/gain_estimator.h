// Turns spectral estimates into per-frequency suppression gains. Two
// independent paths run over the same signal power: an interference path
// (residual echo plus noise, floor −70 dB) and a noise path (noise only,
// floor set by SetFloorLevel). Each is a decision-directed a priori SNR
// estimator followed by a speech-presence probability and a log-spectral
// amplitude gain mixed towards its floor. Work per bin, or on 24 Bark bands
// mapped back to bins.
//
// One thread per estimator; Process allocates nothing. NULL estimators are
// ignored.
#ifndef SRC_AECNS_GAIN_ESTIMATOR_H_
#define SRC_AECNS_GAIN_ESTIMATOR_H_

#include <stdint.h>

#include "src/common/ruvo_bark_filter_bank.h"

#define RUVO_GAIN_ESTIMATOR_MAX_BINS 513
#define RUVO_GAIN_ESTIMATOR_BANDS 24

// One gain path's state per band: the previous clean-power estimate P, the
// smoothed a priori SNR Ξ and the smoothed speech-absence probability Q.
typedef struct RuvoGainPathState {
  float clean_power[RUVO_GAIN_ESTIMATOR_MAX_BINS];
  float prior_snr[RUVO_GAIN_ESTIMATOR_MAX_BINS];
  float absence[RUVO_GAIN_ESTIMATOR_MAX_BINS];
} RuvoGainPathState;

typedef struct RuvoGainEstimator {
  int32_t sample_rate;
  int32_t num_bins;
  // 24 when banded, else num_bins.
  int32_t num_bands;
  RuvoBarkFilterBank* bands;
  int32_t high_band_limit;
  RuvoGainPathState interference;
  RuvoGainPathState noise;
  // Level in dB for the high-band limit; −1.0 after creation and reset.
  float level_db;
  // −12, −17, −20 and −70 dB.
  float gain_floors[4];
  float noise_floor;
} RuvoGainEstimator;

// The log-spectral amplitude gain table: entry i − 1 holds
// exp(0.5·E1(i / 100)) for i = 1 … 511, and entry 511 holds 1.0.
extern const float kRuvoLsaGainTable[512];

// An estimator for spectra of num_bins (2 … 513) bins at sample_rate;
// banded non-zero works on 24 Bark bands. NULL for other shapes or when
// memory can't be had (nothing is left allocated).
RuvoGainEstimator* RuvoGainEstimator_Create(int sample_rate, int num_bins, int banded);

void RuvoGainEstimator_Free(RuvoGainEstimator* estimator);

// Zero state and level_db −1.0; the floor and the high-band switch stay.
void RuvoGainEstimator_Reset(RuvoGainEstimator* estimator);

// One frame: all arrays hold num_bins powers or gains. gain_min receives
// the smaller of the two paths' gains, gain_interference (may be NULL) the
// interference path's.
void RuvoGainEstimator_Process(RuvoGainEstimator* estimator, const float* signal,
                               const float* interference, const float* noise, float* gain_min,
                               float* gain_interference);

// The echo return loss enhancement in dB, before every Process call.
void RuvoGainEstimator_SetLevel(RuvoGainEstimator* estimator, float level_db);

// 1 limits the interference path's bands from 20 up to the level of bands
// 17 … 19.
void RuvoGainEstimator_SetHighBandLimit(RuvoGainEstimator* estimator, int on);

// The noise path's floor by level: 0 → −12 dB; 1, 2 → −17 dB; 3, 4 →
// −70 dB; 5, 6 → unchanged; anything else → −20 dB.
void RuvoGainEstimator_SetFloorLevel(RuvoGainEstimator* estimator, int level);

#endif  // SRC_AECNS_GAIN_ESTIMATOR_H_
