// The post-processor's record and its inner steps, for the post-processor's
// own source files and its tests only.
#ifndef SRC_AECNS_POST_PROCESSOR_INTERNAL_H_
#define SRC_AECNS_POST_PROCESSOR_INTERNAL_H_

#include <math.h>
#include <stdint.h>

#include "src/aecns/comfort_noise.h"
#include "src/aecns/gain_estimator.h"
#include "src/aecns/noise_estimator.h"
#include "src/aecns/post_processor.h"
#include "src/aecns/residual_echo_estimator.h"
#include "src/aiec/ruvo_aiec_processor.h"
#include "src/ains/ruvo_ains_processor_dccrn.h"
#include "src/common/ruvo_min_max.h"
#include "src/common/ruvo_real_fft.h"
#include "src/common/ruvo_spectral_min_tracker.h"
#include "src/common/ruvo_vector_math.h"
#include "src/vad/ruvo_vad.h"

#define RUVO_POST_PROCESSOR_MAX_BINS 513
#define RUVO_POST_PROCESSOR_MAX_FFT 1024
#define RUVO_POST_PROCESSOR_MAX_FRAME 640

// The band indices, by their nominal frequency.
typedef enum RuvoPostProcessorBand {
  RUVO_POST_PROCESSOR_B200 = 0,
  RUVO_POST_PROCESSOR_B300,
  RUVO_POST_PROCESSOR_B1000,
  RUVO_POST_PROCESSOR_B2800,
  RUVO_POST_PROCESSOR_B4000,
  RUVO_POST_PROCESSOR_B6000,
  RUVO_POST_PROCESSOR_B8000,
  RUVO_POST_PROCESSOR_B15000,
  RUVO_POST_PROCESSOR_BANDS,
} RuvoPostProcessorBand;

struct RuvoPostProcessor {
  int32_t frame_count;
  int32_t sample_rate;
  int32_t frame_size;
  int32_t fft_size;
  int32_t num_bins;
  int32_t linear_filter_type;

  // The last fft_size samples of each input.
  RuvoFloatVector near_buffer;
  RuvoFloatVector error_buffer;
  RuvoFloatVector echo_buffer;
  RuvoFloatVector far_buffer;
  float synthesis_accumulator[RUVO_POST_PROCESSOR_MAX_FFT];
  float lowband_accumulator[RUVO_POST_PROCESSOR_MAX_FFT];
  int32_t lowband_samples;
  float last_near[RUVO_POST_PROCESSOR_MAX_FRAME];
  int32_t last_near_count;
  RuvoFloatVector high_band_buffer;
  float high_band_accumulator[RUVO_POST_PROCESSOR_MAX_FFT];
  float* select_scratch;
  RuvoRealFft* fft;

  // Frames since the echo-estimate score was last at least 0.5, and 1 while
  // that was within 50 frames.
  int32_t echo_hold_count;
  int32_t echo_hold;
  RuvoSpectralMinTracker* echo_tracker;
  RuvoSpectralMinTracker* far_tracker;
  RuvoSpectralMinTracker* near_tracker;

  // The bandwidth limiter.
  float limiter_threshold;
  int32_t limiter_hold;
  int32_t limiter_countdown;
  int32_t limiter_apply;
  int32_t limiter_cutoff;

  RuvoResidualEchoEstimator* residual_echo;
  RuvoGainEstimator* main_gain;
  RuvoGainEstimator* noise_gain;
  RuvoNoiseEstimator* noise_1;
  // Mode 2; only its level is read.
  RuvoNoiseEstimator* noise_2;
  RuvoVad* vad;

  float ratio_smoothed[RUVO_POST_PROCESSOR_MAX_BINS];
  float input_spectrum[RUVO_POST_PROCESSOR_MAX_BINS];
  float output_spectrum[RUVO_POST_PROCESSOR_MAX_BINS];

  // Configuration (kept by reset).
  int32_t nlp_level;
  int32_t ains_type;
  int32_t adaptive_ans_mode;
  int32_t weak_suppress;
  int32_t convergence_mute;
  int32_t jitter;
  int32_t aiec_version;
  int32_t standby;
  int32_t comfort_noise_floor;

  float aiec_score_smoothed;
  float aiec_inference_ms;
  RuvoAiecProcessor* aiec[RUVO_POST_PROCESSOR_AIEC_SLOTS];
  RuvoAinsProcessorDccrn* dccrn;

  RuvoComfortNoise* comfort_noise;
  float linear_gain[RUVO_POST_PROCESSOR_MAX_BINS];
  float final_gain[RUVO_POST_PROCESSOR_MAX_BINS];
  float echo_power_smoothed[RUVO_POST_PROCESSOR_MAX_BINS];
  int32_t far_end_active;
  int32_t near_end_active;
  int32_t echo_estimate_active;

  // The equaliser: its hold count (kept by reset), on flag and the curve
  // fixed at creation.
  int32_t equaliser_hold;
  int32_t equaliser_on;
  float equaliser_curve[RUVO_POST_PROCESSOR_MAX_BINS];

  float error_energy;
  float near_energy;
  float low_level;
  float high_level;
  int32_t band[RUVO_POST_PROCESSOR_BANDS];

  RuvoSplitComplex upper_spectrum;
  RuvoSplitComplex near_spectrum;
  // Becomes the output spectrum.
  RuvoSplitComplex error_spectrum;
  RuvoSplitComplex echo_spectrum;
  RuvoSplitComplex far_spectrum;
  RuvoSplitComplex lowband_spectrum;
  RuvoSplitComplex comfort_spectrum;
  RuvoSplitComplex comfort_flat_spectrum;
  RuvoFloatVector inverse_buffer;

  // Work whose result nothing reads is left out while this is 1 (the
  // default); 0 runs everything, for tests that compare the two.
  int32_t skip_unread_work;
  // 1 once an echo estimate with a non-zero sample came in since the reset.
  int32_t echo_seen;
  // Frames whose residual echo estimation was left out since the reset.
  int32_t residual_skipped;
};

// What the analysis half of a frame hands to the gain assembly: the powers
// of the microphone, error, echo-estimate and far-end spectra, the noise
// estimate, the residual echo, the DCCRN mask, the main gain estimator's
// gains G1 (echo and noise) and G2 (echo), the echo score and the
// echo-estimate tracker's score.
typedef struct RuvoPostProcessorFrame {
  const float* near_power;
  const float* error_power;
  const float* echo_power;
  const float* far_power;
  const float* noise;
  const float* residual_echo;
  const float* mask;
  float* gain;
  const float* echo_gain;
  float echo_score;
  float echo_tracker_score;
  int n;
} RuvoPostProcessorFrame;

inline float RuvoPostProcessor_Clamp01(float v) {
  return RuvoMath_MinF(RuvoMath_MaxF(v, 0.0f), 1.0f);
}

// Whether work whose result nothing reads is left out (1, the default) or
// run (0); for tests that compare the two.
void RuvoPostProcessor_SetSkipUnreadWork(RuvoPostProcessor* pp, int skip);

// The model slot of an AI echo-cancellation version, or −1 for none.
int RuvoPostProcessor_AiecSlotOfVersion(int aiec_version);

// The second half of a frame: shapes frame->gain (G1) in place by the NLP
// level and the convergence mute, then sets final_gain, the low-band frame
// spectrum and lowband_samples, and leaves the suppressed error spectrum in
// error_spectrum for the resynthesis; by the classic path or, at NLP level 3
// out of standby, the AI echo-cancellation path.
void RuvoPostProcessor_AssembleGains(RuvoPostProcessor* pp, const RuvoPostProcessorFrame* frame);

// The resynthesis that ends every frame: overlap-adds the inverse transform
// of `spectrum` and writes frame_size samples to out.
void RuvoPostProcessor_Synthesize(RuvoPostProcessor* pp, const RuvoSplitComplex* spectrum,
                                  float* out);

#endif  // SRC_AECNS_POST_PROCESSOR_INTERNAL_H_
