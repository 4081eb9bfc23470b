// The frame shared by the linear echo filters: partitioned-block
// frequency-domain adaptive filtering with pre-emphasis, a far history, the
// far spectra of the last M blocks, the echo estimate as a sum of spectral
// products, overlap-save error, a gradient constraint on a rotating subset of
// partitions, the peak-partition delay, de-emphasis and a divergence guard.
// The filter types differ only in how they adapt the weights.
//
// All buffers are made at creation with a fixed capacity (32-byte aligned)
// and processing allocates nothing. One thread per filter.
#ifndef SRC_AECNS_LINEAR_FILTER_FRAME_H_
#define SRC_AECNS_LINEAR_FILTER_FRAME_H_

#include <stdint.h>

#include "src/common/ruvo_real_fft.h"
#include "src/common/ruvo_vector_math.h"

// Pre-emphasis and de-emphasis coefficient.
#define RUVO_LINEAR_FILTER_EMPHASIS 0.9f

// The most partitions a filter built on the frame has.
#define RUVO_LINEAR_FRAME_MAX_PARTITIONS 25

// The buffers every linear filter keeps for the frame, and its transform of
// 2 × block_size: time blocks of 2 × block_size samples (far history, echo
// estimate, error, constraint scratch), the error and echo spectra, the far
// spectra of the last blocks and the weights. A filter's record derives from
// it; the counts say how many far spectra and weight sets were made.
typedef struct RuvoLinearFrameBuffers {
  RuvoRealFft* fft;
  int32_t num_far_spectra;
  int32_t num_weights;
  RuvoFloatVector far_history;
  RuvoFloatVector echo_time;
  RuvoFloatVector error_time;
  RuvoFloatVector constraint_time;
  RuvoSplitComplex error_spectrum;
  RuvoSplitComplex echo_spectrum;
  RuvoSplitComplex far_spectra[RUVO_LINEAR_FRAME_MAX_PARTITIONS + 1];
  RuvoSplitComplex weights[RUVO_LINEAR_FRAME_MAX_PARTITIONS];
} RuvoLinearFrameBuffers;

// Makes the buffers of a zeroed record (time vectors of time_capacity
// samples, spectra of bin_capacity bins, num_far_spectra and num_weights of
// at most RUVO_LINEAR_FRAME_MAX_PARTITIONS + 1 and
// RUVO_LINEAR_FRAME_MAX_PARTITIONS), then, when they all could be had, the
// transform for blocks of block_size. Returns false when anything is
// missing; RuvoLinearFrame_Release frees what was made either way.
bool RuvoLinearFrame_Allocate(RuvoLinearFrameBuffers* b, int block_size, int time_capacity,
                              int bin_capacity, int num_far_spectra, int num_weights);
void RuvoLinearFrame_Release(RuvoLinearFrameBuffers* b);

// Zeroes every buffer; the transform is kept.
void RuvoLinearFrame_Clear(RuvoLinearFrameBuffers* b);

// Zeroes a record's whole capacity (records made by RuvoFloatVector_Alloc
// and RuvoSplitComplex_Alloc); an empty record is ignored.
void RuvoLinearFrame_ClearVector(RuvoFloatVector* v);
void RuvoLinearFrame_ClearSpectrum(RuvoSplitComplex* s);

// out[i] = in[i] − 0.9 × previous raw sample; *memory keeps the last raw one.
void RuvoLinearFrame_PreEmphasis(const float* in, float* out, int n, float* memory);

// out[i] = in[i] + 0.9 × previous output; *memory keeps the last output.
void RuvoLinearFrame_DeEmphasis(const float* in, float* out, int n, float* memory);

// The second half of the 2n-sample `history` moves to the first; `block`
// becomes the second.
void RuvoLinearFrame_PushHistory(float* history, const float* block, int n);

// X_k = X_(k−1) for k = m − 1 … 1 by moving the records; X_0 gets the
// oldest's storage, to be overwritten.
void RuvoLinearFrame_ShiftSpectra(RuvoSplitComplex* spectra, int m);
void RuvoLinearFrame_ShiftVectors(RuvoFloatVector* vectors, int m);

// Y = Σ X_k·W_k over m partitions and `bins` bins; echo_time = inverse(Y);
// error_time = n zeros, then near[i] − echo_time[n + i].
void RuvoLinearFrame_Filter(RuvoRealFft* fft, const RuvoSplitComplex* far_spectra,
                            const RuvoSplitComplex* weights, int m, int bins,
                            RuvoSplitComplex* echo_spectrum, RuvoFloatVector* echo_time,
                            const float* near, RuvoFloatVector* error_time, int n);

// W = forward(inverse(W) with samples n … 2n − 1 zeroed), through `scratch`.
void RuvoLinearFrame_Constrain(RuvoRealFft* fft, RuvoSplitComplex* w, RuvoFloatVector* scratch,
                               int n);

// The periods the filters read from their block counts: every constraint
// rotation (over 19 or 24 partitions) and type 1's 3000-block window.
#define RUVO_LINEAR_FRAME_COUNT_PERIOD (19 * 24 * 125)

// The count after one more block. Where it would pass INT32_MAX (after more
// than three months of blocks without a reset) it steps back instead by the
// largest multiple of RUVO_LINEAR_FRAME_COUNT_PERIOD that keeps it positive:
// the rotation and the windows go on as before, and the count stays far past
// every start-up limit.
int32_t RuvoLinearFrame_NextBlockCount(int32_t count);

// W_0 always, and W_(j+1) for j = block_count mod (m − 1) when m > 1.
void RuvoLinearFrame_ConstrainRotating(RuvoRealFft* fft, RuvoSplitComplex* weights, int m,
                                       int block_count, RuvoFloatVector* scratch, int n);

// Block energies for the divergence guard.
typedef struct RuvoLinearFrameEnergies {
  float error;       // Ee
  float echo;        // Ey
  float near;        // Ed, pre-emphasised
  float far;         // Ex, pre-emphasised
  float sign_error;  // the error energy of the sign test
} RuvoLinearFrameEnergies;

typedef enum RuvoLinearFrameDivergence {
  RUVO_LINEAR_FRAME_STABLE = 0,
  RUVO_LINEAR_FRAME_SOFT = 1,
  RUVO_LINEAR_FRAME_HARD = 2,
} RuvoLinearFrameDivergence;

// Scores one block: hard (count += 50) when the echo, far or sign-test error
// energy is negative or not a number, or when one of Ee, Ey, Ex reaches
// big = L × 1e11 with Ee above 6·Ed + 6; soft (count += 1) when Ee exceeds
// 100·Ed + 100; otherwise count = 0.
RuvoLinearFrameDivergence RuvoLinearFrame_CheckDivergence(const RuvoLinearFrameEnergies* e,
                                                          int fft_size, int32_t* count);

// The guard on one block: scores it, zeroes the n error outputs on a hard
// step, and returns 1 when the score has reached 50, after which the filter
// resets.
int RuvoLinearFrame_Guard(const RuvoLinearFrameEnergies* e, int fft_size, int32_t* count,
                          float* error_out, int n);

// While ee > 1.1 × ed the error output becomes the near end, crossing over
// samples 0 … 9 on the first such block (sample i weighs the near end by
// i / 10); on the first block after, it crosses back the same way. *bypass
// holds 1 while passing through.
void RuvoLinearFrame_Bypass(int32_t* bypass, const float* near, float* error_out, int n, float ee,
                            float ed);

// The leakage estimate of the per-bin step size shared by types 0 and 2:
// from this block's error and echo powers r and y (per bin) and their
// smoothed histories (updated here with weight `smoothing`), the
// correlations *corr_ey and *corr_yy move by `alpha`; returns the leakage
// corr_ey / corr_yy.
float RuvoLinearFrame_UpdateLeakage(const float* r, const float* y, float* error_hist,
                                    float* echo_hist, int bins, float smoothing, float alpha,
                                    float* corr_ey, float* corr_yy);

// The residual-to-error ratio, at most 0.3: the larger of the far-end and
// leakage terms over the (floored) error energy and the error-echo
// correlation.
float RuvoLinearFrame_ResidualRatio(float sxx, float syy, float sey, float see_floored,
                                    float leakage);

// p[k] = sqrt(1e-10 + Σ_f |W_k[f]|²) for the m partitions; returns the first
// partition of the largest (a running maximum from 1e-10 taking strictly
// larger norms: all-zero weights give 0) and sets *maximum to its norm.
int RuvoLinearFrame_PartitionNorms(const RuvoSplitComplex* weights, int m, int bins, float* p,
                                   float* maximum);

// W_(k−1) += proportion_(k−1) · step_f · conj(X_k) · E for k = m … 1: the
// gradient of the previous block's error spectrum E, whose far spectra are
// now one partition older.
void RuvoLinearFrame_GradientStep(const RuvoSplitComplex* far_spectra, RuvoSplitComplex* weights,
                                  const float* proportion, int m, const float* step,
                                  const RuvoSplitComplex* e, int bins);

// The adaptation rate α of the leakage estimate: min(ceiling_syy · syy,
// ceiling_see · see_floored) / see_floored.
float RuvoLinearFrame_LeakageRate(float ceiling_syy, float ceiling_see, float syy,
                                  float see_floored);

// The spectra the next block's step needs: the first n samples of
// error_time and echo_time cleared, E = forward(error_time) kept in
// error_spectrum, Y = forward(echo_time) in echo_spectrum, and per bin
// r = |E|², y = |Y|², x = |X_0|².
void RuvoLinearFrame_NextSpectra(RuvoRealFft* fft, RuvoFloatVector* error_time,
                                 RuvoFloatVector* echo_time, int n, const RuvoSplitComplex* x0,
                                 RuvoSplitComplex* error_spectrum, RuvoSplitComplex* echo_spectrum,
                                 int bins, float* r, float* y, float* x);

#endif  // SRC_AECNS_LINEAR_FILTER_FRAME_H_
