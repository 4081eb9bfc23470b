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

// Owned aligned arrays of `capacity` floats (and bins); 0 when memory can't
// be had. Free releases what was made; a zeroed record is ignored.
int RuvoLinearFrame_AllocVector(RuvoFloatVector* v, int capacity);
int RuvoLinearFrame_AllocSpectrum(RuvoSplitComplex* s, int capacity);
void RuvoLinearFrame_FreeVector(RuvoFloatVector* v);
void RuvoLinearFrame_FreeSpectrum(RuvoSplitComplex* s);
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

// W_0 always, and W_(j+1) for j = block_count mod (m − 1) when m > 1.
void RuvoLinearFrame_ConstrainRotating(RuvoRealFft* fft, RuvoSplitComplex* weights, int m,
                                       int block_count, RuvoFloatVector* scratch, int n);

// Block energies for the divergence guard.
typedef struct RuvoLinearFrameEnergies {
  float error;  // Ee
  float echo;   // Ey
  float near;   // Ed, pre-emphasised
  float far;    // Ex, pre-emphasised
} RuvoLinearFrameEnergies;

typedef enum RuvoLinearFrameDivergence {
  RUVO_LINEAR_FRAME_STABLE = 0,
  RUVO_LINEAR_FRAME_SOFT = 1,
  RUVO_LINEAR_FRAME_HARD = 2,
} RuvoLinearFrameDivergence;

// Scores one block: hard (count += 50) when an energy is negative or not a
// number, or one reaches big = L × 1e11 with the error above 6·Ed + 6; soft
// (count += 1) when the error exceeds 100·Ed + 100; otherwise count = 0.
RuvoLinearFrameDivergence RuvoLinearFrame_CheckDivergence(const RuvoLinearFrameEnergies* e,
                                                          int fft_size, int32_t* count);

// While ee > 1.1 × ed the error output becomes the near end, crossing over
// samples 0 … 9 on the first such block (sample i weighs the near end by
// i / 10); on the first block after, it crosses back the same way. *bypass
// holds 1 while passing through.
void RuvoLinearFrame_Bypass(int32_t* bypass, const float* near, float* error_out, int n, float ee,
                            float ed);

#endif  // SRC_AECNS_LINEAR_FILTER_FRAME_H_
