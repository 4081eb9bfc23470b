// The residual echo estimator's record and its inner steps, for the
// estimator itself and its tests only.
#ifndef SRC_AECNS_RESIDUAL_ECHO_ESTIMATOR_INTERNAL_H_
#define SRC_AECNS_RESIDUAL_ECHO_ESTIMATOR_INTERNAL_H_

#include <stdint.h>

#include "src/aecns/gain_estimator.h"
#include "src/aecns/noise_estimator.h"
#include "src/aecns/residual_echo_estimator.h"
#include "src/common/ruvo_real_fft.h"
#include "src/common/ruvo_spectral_min_tracker.h"
#include "src/common/ruvo_vector_math.h"

#define RUVO_RESIDUAL_ECHO_MAX_BINS 513
#define RUVO_RESIDUAL_ECHO_MAX_BANDS 108

// The band grids: bin indices of the band centres, 72 for 257 bins and 108
// for 513; each ends at the bin count.
extern const int16_t kRuvoResidualEchoGrid257[72];
extern const int16_t kRuvoResidualEchoGrid513[108];

// Leakage of the echo-estimate power y into the error power e, tracked per
// band or bin: the smoothed covariance of their changes over the smoothed
// magnitude of the echo change.
typedef struct RuvoLeakageState {
  float cov[RUVO_RESIDUAL_ECHO_MAX_BINS];
  float var[RUVO_RESIDUAL_ECHO_MAX_BINS];
  float error_smoothed[RUVO_RESIDUAL_ECHO_MAX_BINS];
  float echo_smoothed[RUVO_RESIDUAL_ECHO_MAX_BINS];
  // The last estimate per band or bin.
  float last[RUVO_RESIDUAL_ECHO_MAX_BINS];
  int32_t frames;
} RuvoLeakageState;

struct RuvoResidualEchoEstimator {
  int32_t frame_count;
  int32_t frame_size;
  int32_t fft_size;
  int32_t num_bins;
  int32_t sample_rate;
  int32_t mode;
  int32_t early_phase;
  int32_t jitter;

  const int16_t* grid;
  int32_t num_bands;
  RuvoLeakageState bin_leakage;
  RuvoLeakageState band_leakage;
  RuvoSpectralMinTracker* band_presence;
  int32_t far_active_last;
  // Lower limit of the band leakage: 0.5 when the far end turns active,
  // falling by 0.05 per frame to 0.05.
  float leak_floor;

  // Coherence suppressor.
  RuvoSplitComplex cross_de;
  RuvoSplitComplex cross_dx;
  float power_x[RUVO_RESIDUAL_ECHO_MAX_BINS];
  float power_d[RUVO_RESIDUAL_ECHO_MAX_BINS];
  float power_e[RUVO_RESIDUAL_ECHO_MAX_BINS];
  int32_t near_state;
  // 1.0 while the far-coherence average has not been low for a while.
  float far_coh_min;
  float overdrive;
  float overdrive_smoothed;
  float overdrive_curve[RUVO_RESIDUAL_ECHO_MAX_BINS];
  float low_gain_min;
  float low_gain_local_min;
  int32_t new_min;
  int32_t new_min_frames;
  float* select_scratch;

  RuvoGainEstimator* gain_estimator;
  RuvoSpectralMinTracker* output_tracker;
  float output_level;
  float near_level;
  float error_level;
  float echo_score;

  // Noise estimator B (mode 4) under the coherence estimate, A (mode 2)
  // under the scaled echo model.
  RuvoNoiseEstimator* noise_b;
  RuvoNoiseEstimator* noise_a;

  // Scaled echo model.
  float excess[RUVO_RESIDUAL_ECHO_MAX_BINS];
  float error_low[RUVO_RESIDUAL_ECHO_MAX_BINS];
  int32_t far_frames;
  float echo_smoothed[RUVO_RESIDUAL_ECHO_MAX_BINS];
  float sum_error;
  float sum_excess;
  float sum_noise;

  // Nonlinear echo model.
  RuvoFloatVector rectified;
  RuvoFloatVector saturated;
  RuvoRealFft* fft;
  RuvoSplitComplex spec_rectified;
  RuvoSplitComplex spec_saturated;
  int32_t bin_1000;
  int32_t bin_6000;
};

// One frame's coherence readings: a_dx (one minus the mean far coherence
// over bins 10 … 69), a_de (the mean near-error coherence there) and the
// low gain statistic the overdrive follows.
typedef struct RuvoResidualEchoCoherence {
  float far_incoherence;
  float near_coherence;
  float low_gain;
} RuvoResidualEchoCoherence;

// One bin of the coherence suppressor's smoothed spectra: updates the
// near, error and far powers and the two cross spectra at bin k from the
// near (d), error (e) and far (x) values, and writes the near-error and
// near-far coherences.
void RuvoResidualEcho_CoherenceBin(RuvoResidualEchoEstimator* estimator, int k, float dr,
                                   float di, float er, float ei, float xr, float xi,
                                   float* coh_de, float* coh_dx);

// RuvoResidualEcho_CoherenceBin over bins 0 … n−1, four bins at a time
// where the vector unit allows, with the same bits.
void RuvoResidualEcho_CoherenceRun(RuvoResidualEchoEstimator* estimator,
                                   const RuvoSplitComplex* far, const RuvoSplitComplex* near,
                                   const RuvoSplitComplex* error, int n, float* coh_de,
                                   float* coh_dx);

// The coherence suppressor's frame: updates the smoothed spectra, the
// near-talk state and the overdrive, and writes the gains h and
// h2 = h^(overdrive·curve) of num_bins bins.
void RuvoResidualEcho_UpdateCoherence(RuvoResidualEchoEstimator* estimator,
                                      const RuvoSplitComplex* far, const RuvoSplitComplex* near,
                                      const RuvoSplitComplex* error, float* h, float* h2,
                                      RuvoResidualEchoCoherence* readings);

// One update of a leakage tracker at index i with error power e and
// echo-estimate power y; the covariance is held within
// [floor_ratio·var, var]. Returns the leakage, 1.0 above 0.5.
float RuvoResidualEcho_LeakageStep(RuvoLeakageState* s, int i, float e, float y,
                                   float floor_ratio);

// One bin's leakage estimate Rk: the leakage times y, at least 1e-10 and at
// most e, kept as the bin's last estimate.
float RuvoResidualEcho_BinLeakageAt(RuvoLeakageState* s, int k, float e, float y);

// RuvoResidualEcho_BinLeakageAt over bins 0 … n−1 into rk, four bins at a
// time where the vector unit allows, with the same bits.
void RuvoResidualEcho_BinLeakageRun(RuvoLeakageState* s, const float* error_power,
                                    const float* echo_power, int n, float* rk);

// The gain shaping before the output power: 0.5·(2g)^1.5 below 0.5, else
// 0.5 + 0.5·(2g − 1)^(2/3).
float RuvoResidualEcho_ShapeGain(float g);

#endif  // SRC_AECNS_RESIDUAL_ECHO_ESTIMATOR_INTERNAL_H_
