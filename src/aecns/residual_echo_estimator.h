// Estimates, once per frame and per FFT bin, the power of the echo the
// linear echo filter left in its error signal, for the suppressor's gain
// estimator, and scores the frame's echo for the suppressor.
//
// Four methods, picked and mixed by the mode (the suppressor's NLP level):
// leakage of the echo-estimate power into the error power on a band grid
// and per bin; a coherence suppressor over the microphone, error and far-end
// spectra (smoothed coherences, a near-talk state and a minimum-tracked
// suppression exponent); a nonlinear echo model from the rectified and
// soft-saturated echo-estimate waveform (modes 1 and 2); and a smoothed echo
// model scaled by how much low-band error power it leaves unexplained.
//
// The suppressor owns the estimator and calls it from one thread; Process
// allocates nothing. NULL estimators are ignored.
#ifndef SRC_AECNS_RESIDUAL_ECHO_ESTIMATOR_H_
#define SRC_AECNS_RESIDUAL_ECHO_ESTIMATOR_H_

#include "src/common/ruvo_vector_math.h"

typedef struct RuvoResidualEchoEstimator RuvoResidualEchoEstimator;

// An estimator for frames of frame_size samples (1 … fft_size) at
// sample_rate, transformed with fft_size points into num_bins bins: 512 and
// 257, or 1024 and 513. NULL for other shapes or when memory can't be had
// (nothing is left allocated). The mode starts at −1 (off).
RuvoResidualEchoEstimator* RuvoResidualEchoEstimator_Create(int frame_size, int sample_rate,
                                                            int fft_size, int num_bins);

void RuvoResidualEchoEstimator_Free(RuvoResidualEchoEstimator* estimator);

// Back to the start state; the mode, the early-phase and jitter flags, and
// the two noise estimators' tracking stay.
void RuvoResidualEchoEstimator_Reset(RuvoResidualEchoEstimator* estimator);

// −1 off (the estimate is 0; the coherence, levels and score still
// follow), 0, 1 or 2.
void RuvoResidualEchoEstimator_SetMode(RuvoResidualEchoEstimator* estimator, int mode);
// 1 during the echo canceller's early phase: a stronger nonlinear model.
void RuvoResidualEchoEstimator_SetEarlyPhase(RuvoResidualEchoEstimator* estimator, int early);
// 1 while the echo delay jitters: modes 1 and 2 take the largest of the
// estimates.
void RuvoResidualEchoEstimator_SetJitter(RuvoResidualEchoEstimator* estimator, int jitter);

// The last frame's echo score in [0, 1] (0 before the first frame).
void RuvoResidualEchoEstimator_GetEchoScore(const RuvoResidualEchoEstimator* estimator,
                                            float* out);

// One frame. far, near, error and echo are the half spectra of the far end
// (delayed to the echo path), the microphone, the linear filter's error and
// its echo estimate; the powers are theirs, bin by bin; noise is the
// suppressor's own noise estimate; echo_frame the frame_size samples of the
// echo-estimate waveform. far_score and far_active are the suppressor's
// far-end score and flag. residual_out receives num_bins powers, each
// between 0 and the error power. echo, far_power and noise are not read.
void RuvoResidualEchoEstimator_Process(RuvoResidualEchoEstimator* estimator, float far_score,
                                       const RuvoSplitComplex* far, const RuvoSplitComplex* near,
                                       const RuvoSplitComplex* error,
                                       const RuvoSplitComplex* echo, const float* far_power,
                                       const float* near_power, const float* error_power,
                                       const float* echo_power, const float* noise,
                                       const float* echo_frame, int far_active,
                                       float* residual_out);

#endif  // SRC_AECNS_RESIDUAL_ECHO_ESTIMATOR_H_
