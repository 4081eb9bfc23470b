// Pitch analysis of 30 ms blocks for the VAD features: four pitch lags (at
// 8 kHz, in [20, 140]) and four pitch gains (in [0, 0.45]), one pair per
// 7.5 ms subframe, from the 240-sample lower band of the pre-filter bank. It
// is the published encoder-side pitch estimator of the iSAC codec with its
// constants, tables and state layout, in double precision: high-pass,
// weighting and whitening filters, a decimated initial estimate over a
// correlation surface, one Gauss-Newton refinement of the gains and the
// pitch pre-filter.
//
// Single-threaded; nothing is allocated. Low-energy input is guarded only by
// the estimator's own floors: callers keep silent blocks away.
#ifndef SRC_VAD_RUVO_PITCH_ANALYSIS_H_
#define SRC_VAD_RUVO_PITCH_ANALYSIS_H_

#include "src/vad/ruvo_pre_filter_bank.h"

#define RUVO_PITCH_FRAME 240
#define RUVO_PITCH_SUBFRAMES 4
#define RUVO_PITCH_BUFFER 190
#define RUVO_PITCH_DAMPER_ORDER 5
#define RUVO_PITCH_WEIGHTING_ORDER 6
#define RUVO_PITCH_DECIMATED 72

typedef struct RuvoPitchFilterState {
  double buffer[RUVO_PITCH_BUFFER];
  double damper[RUVO_PITCH_DAMPER_ORDER];
  double previous_lag;   // 50.0 after init.
  double previous_gain;  // 0.0 after init.
} RuvoPitchFilterState;

typedef struct RuvoWeightingFilterState {
  double buffer[RUVO_PITCH_FRAME];
  double input_state[RUVO_PITCH_WEIGHTING_ORDER];
  double weighted_state[RUVO_PITCH_WEIGHTING_ORDER];
  double whitened_state[RUVO_PITCH_WEIGHTING_ORDER];
  double window[RUVO_PITCH_FRAME];
} RuvoWeightingFilterState;

typedef struct RuvoPitchAnalysis {
  double decimated[RUVO_PITCH_DECIMATED];
  double decimator_state[5];
  double high_pass_state[2];
  double whitened[RUVO_PITCH_LOOKAHEAD];
  double input[RUVO_PITCH_LOOKAHEAD];
  RuvoPitchFilterState weighted_filter;
  RuvoPitchFilterState filter;
  RuvoWeightingFilterState weighting;
} RuvoPitchAnalysis;

// Clears the state, sets both previous lags to 50 and computes the window.
void RuvoPitchAnalysis_Init(RuvoPitchAnalysis* state);

// `in`: the 240-sample lower band. `out`: 264 look-ahead pre-filtered
// samples, or NULL when only the lags and gains are wanted (the look-ahead
// pre-filter is then left out and its state stays as it is, so a state is
// run with `out` throughout or without it throughout). `lags`, `gains`: 4
// values each.
void RuvoPitchAnalysis_Process(RuvoPitchAnalysis* state, const double* in, double* out,
                               double* lags, double* gains);

#endif  // SRC_VAD_RUVO_PITCH_ANALYSIS_H_
