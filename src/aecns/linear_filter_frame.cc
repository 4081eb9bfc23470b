/*
 * Block-level helpers for the linear echo filters: buffer setup, pre- and de-emphasis, far history
 * and spectrum rotation, the partitioned frequency-domain filtering and gradient steps, the weight
 * constraint, divergence and bypass handling, and leakage and residual estimates. Buffers are 2n
 * long in time (n = block size) and hold the block's samples in their second half, as the 2n-point
 * transform in Allocate expects. Filter writes the error into that half. NextSpectra then
 * zero-pads the first half and transforms to power spectra. GradientStep and Constrain or
 * ConstrainRotating act on the weights.
 */
#include "src/aecns/linear_filter_frame.h"

#include <math.h>
#include <string.h>

#include "src/common/ruvo_cpu.h"
#include "src/common/ruvo_math.h"

void RuvoLinearFrame_ClearVector(RuvoFloatVector* v) {
  if (v->data)
    memset(v->data, 0, sizeof(float) * v->length);
}

void RuvoLinearFrame_ClearSpectrum(RuvoSplitComplex* s) {
  if (s->re)
    memset(s->re, 0, sizeof(float) * s->length);
  if (s->im)
    memset(s->im, 0, sizeof(float) * s->length);
}

// Each allocation runs even after an earlier one fails, because the `&& ok` comes after the call.
// The transform is created only if all succeed. On failure b->fft is read without being set, so it
// must start NULL.
bool RuvoLinearFrame_Allocate(RuvoLinearFrameBuffers* b, int block_size, int time_capacity,
                              int bin_capacity, int num_far_spectra, int num_weights) {
  b->num_far_spectra = num_far_spectra;
  b->num_weights = num_weights;
  bool ok = RuvoFloatVector_Alloc(&b->far_history, time_capacity);
  ok = RuvoFloatVector_Alloc(&b->echo_time, time_capacity) && ok;
  ok = RuvoFloatVector_Alloc(&b->error_time, time_capacity) && ok;
  ok = RuvoFloatVector_Alloc(&b->constraint_time, time_capacity) && ok;
  ok = RuvoSplitComplex_Alloc(&b->error_spectrum, bin_capacity) && ok;
  ok = RuvoSplitComplex_Alloc(&b->echo_spectrum, bin_capacity) && ok;
  for (int k = 0; k < num_far_spectra; ++k)
    ok = RuvoSplitComplex_Alloc(&b->far_spectra[k], bin_capacity) && ok;
  for (int k = 0; k < num_weights; ++k)
    ok = RuvoSplitComplex_Alloc(&b->weights[k], bin_capacity) && ok;
  if (ok)
    b->fft = RuvoRealFft_Create(2 * block_size, block_size, 0);
  return b->fft != NULL;
}

// Uses the partition counts stored by Allocate, so it also frees a partly allocated set.
void RuvoLinearFrame_Release(RuvoLinearFrameBuffers* b) {
  RuvoRealFft_Free(b->fft);
  b->fft = NULL;
  RuvoFloatVector_Release(&b->far_history);
  RuvoFloatVector_Release(&b->echo_time);
  RuvoFloatVector_Release(&b->error_time);
  RuvoFloatVector_Release(&b->constraint_time);
  RuvoSplitComplex_Release(&b->error_spectrum);
  RuvoSplitComplex_Release(&b->echo_spectrum);
  for (int k = 0; k < b->num_far_spectra; ++k)
    RuvoSplitComplex_Release(&b->far_spectra[k]);
  for (int k = 0; k < b->num_weights; ++k)
    RuvoSplitComplex_Release(&b->weights[k]);
}

// Zeroes contents but keeps every allocation; the Clear helpers skip buffers whose data is NULL.
void RuvoLinearFrame_Clear(RuvoLinearFrameBuffers* b) {
  RuvoLinearFrame_ClearVector(&b->far_history);
  RuvoLinearFrame_ClearVector(&b->echo_time);
  RuvoLinearFrame_ClearVector(&b->error_time);
  RuvoLinearFrame_ClearVector(&b->constraint_time);
  RuvoLinearFrame_ClearSpectrum(&b->error_spectrum);
  RuvoLinearFrame_ClearSpectrum(&b->echo_spectrum);
  for (int k = 0; k < b->num_far_spectra; ++k)
    RuvoLinearFrame_ClearSpectrum(&b->far_spectra[k]);
  for (int k = 0; k < b->num_weights; ++k)
    RuvoLinearFrame_ClearSpectrum(&b->weights[k]);
}

// out[i] = in[i] − a·in[i−1], with *memory carrying the last input sample from one block into the
// next.
void RuvoLinearFrame_PreEmphasis(const float* in, float* out, int n, float* memory) {
  float previous = *memory;
  for (int i = 0; i < n; ++i) {
    out[i] = in[i] - RUVO_LINEAR_FILTER_EMPHASIS * previous;
    previous = in[i];
  }
  *memory = previous;
}

// Inverse of PreEmphasis: out[i] = in[i] + a·out[i−1], with *memory carrying the last output
// sample, so the pair with fresh memories gives back the input.
void RuvoLinearFrame_DeEmphasis(const float* in, float* out, int n, float* memory) {
  float previous = *memory;
  for (int i = 0; i < n; ++i) {
    previous = in[i] + RUVO_LINEAR_FILTER_EMPHASIS * previous;
    out[i] = previous;
  }
  *memory = previous;
}

// history holds 2n samples: the older half is dropped and the new block becomes the second half.
void RuvoLinearFrame_PushHistory(float* history, const float* block, int n) {
  memmove(history, history + n, sizeof(float) * n);
  memcpy(history + n, block, sizeof(float) * n);
}

// Rotates handles, not bin data: the oldest buffer becomes slot 0 and is overwritten with the new
// spectrum. With m = 3, [A, B, C] becomes [C, A, B].
void RuvoLinearFrame_ShiftSpectra(RuvoSplitComplex* spectra, int m) {
  const RuvoSplitComplex oldest = spectra[m - 1];
  for (int k = m - 1; k >= 1; --k)
    spectra[k] = spectra[k - 1];
  spectra[0] = oldest;
}

void RuvoLinearFrame_ShiftVectors(RuvoFloatVector* vectors, int m) {
  const RuvoFloatVector oldest = vectors[m - 1];
  for (int k = m - 1; k >= 1; --k)
    vectors[k] = vectors[k - 1];
  vectors[0] = oldest;
}

// The echo spectrum is the sum over the m partitions of far spectrum × weight. Only the last n
// samples of the 2n-point inverse are kept as echo, so the error's first half is zeroed and its
// second half is near minus those samples.
void RuvoLinearFrame_Filter(RuvoRealFft* fft, const RuvoSplitComplex* far_spectra,
                            const RuvoSplitComplex* weights, int m, int bins,
                            RuvoSplitComplex* echo_spectrum, RuvoFloatVector* echo_time,
                            const float* near, RuvoFloatVector* error_time, int n) {
  RuvoMath_ComplexMultiplyAccumulate(far_spectra, weights, m, bins, echo_spectrum);
  RuvoRealFft_InverseSplit(fft, echo_spectrum, echo_time);
  float* e = error_time->data;
  memset(e, 0, sizeof(float) * n);
  for (int i = 0; i < n; ++i)
    e[n + i] = near[i] - echo_time->data[n + i];
}

// Zeroing the second half of the time-domain weights keeps each partition n taps long, so its
// circular product with a 2n spectrum matches linear convolution.
void RuvoLinearFrame_Constrain(RuvoRealFft* fft, RuvoSplitComplex* w, RuvoFloatVector* scratch,
                               int n) {
  RuvoRealFft_InverseSplit(fft, w, scratch);
  memset(scratch->data + n, 0, sizeof(float) * n);
  RuvoRealFft_ForwardSplit(fft, scratch, w);
}

// At INT32_MAX the count steps back by a whole number of periods rather than overflowing. It stays
// positive, and count mod period carries on as if it had kept rising.
int32_t RuvoLinearFrame_NextBlockCount(int32_t count) {
  constexpr int32_t kPeriod = RUVO_LINEAR_FRAME_COUNT_PERIOD;
  constexpr int32_t kStepBack = INT32_MAX / kPeriod * kPeriod;
  return count < INT32_MAX ? count + 1 : count - kStepBack + 1;
}

// Partition 0 is constrained every block; the others take turns through block_count % (m − 1) + 1.
// With m = 20, blocks 0 to 18 give partitions 1 to 19, and block 19 gives 1 again.
void RuvoLinearFrame_ConstrainRotating(RuvoRealFft* fft, RuvoSplitComplex* weights, int m,
                                       int block_count, RuvoFloatVector* scratch, int n) {
  RuvoLinearFrame_Constrain(fft, &weights[0], scratch, n);
  if (m > 1)
    RuvoLinearFrame_Constrain(fft, &weights[block_count % (m - 1) + 1], scratch, n);
}

// A hard case adds 50, enough for Guard's reset score in one block. A soft case (error above 100 ×
// near + 100) adds 1 per block. A stable block sets the count back to 0, so soft blocks reach 50
// only when consecutive. The "huge" limit grows with the transform size: 1.6e13 at 160 points.
RuvoLinearFrameDivergence RuvoLinearFrame_CheckDivergence(const RuvoLinearFrameEnergies* e,
                                                          int fft_size, int32_t* count) {
  const double big = fft_size * 1e11;
  // NaN fails every comparison, so "not at least zero" catches it too.
  const bool bad_sign = !(e->echo >= 0.0f) || !(e->far >= 0.0f) || !(e->sign_error >= 0.0f);
  const bool huge = e->error >= big || e->echo >= big || e->far >= big;
  if (bad_sign || (huge && e->error > 6.0f * e->near + 6.0f)) {
    *count += 50;
    return RUVO_LINEAR_FRAME_HARD;
  }
  if (e->error > 100.0f * e->near + 100.0f) {
    *count += 1;
    return RUVO_LINEAR_FRAME_SOFT;
  }
  *count = 0;
  return RUVO_LINEAR_FRAME_STABLE;
}

// Returns 1 when the block is not stable and the score has reached 50. A hard block also blanks
// the output, and a single hard block both blanks and triggers the reset.
int RuvoLinearFrame_Guard(const RuvoLinearFrameEnergies* e, int fft_size, int32_t* count,
                          float* error_out, int n) {
  constexpr int32_t kResetScore = 50;
  const RuvoLinearFrameDivergence div = RuvoLinearFrame_CheckDivergence(e, fft_size, count);
  if (div == RUVO_LINEAR_FRAME_HARD)
    memset(error_out, 0, sizeof(float) * n);
  return div != RUVO_LINEAR_FRAME_STABLE && *count >= kResetScore;
}

// ee is compared with 1.1 × ed; the test passes the near energy as ed. Strictly above enters or
// stays in bypass; 110.01 against 100 enters, 110 does not. Entering fades from error to near over
// 10 samples (r = i/10, half each at i = 5). Staying copies the near end. Leaving fades back the
// other way.
void RuvoLinearFrame_Bypass(int32_t* bypass, const float* near, float* error_out, int n, float ee,
                            float ed) {
  constexpr float kBypassRatio = 1.1f;
  constexpr int kFade = 10;
  if (ee > kBypassRatio * ed) {
    for (int i = 0; i < n; ++i) {
      if (!*bypass && i < kFade) {
        const float r = static_cast<float>(i) / kFade;
        error_out[i] = r * near[i] + (1.0f - r) * error_out[i];
      } else {
        error_out[i] = near[i];
      }
    }
    *bypass = 1;
    return;
  }
  if (*bypass) {
    for (int i = 0; i < kFade && i < n; ++i) {
      const float r = static_cast<float>(i) / kFade;
      error_out[i] = (1.0f - r) * near[i] + r * error_out[i];
    }
  }
  *bypass = 0;
}

// Correlates each bin's deviation of error power and echo power from their smoothed histories; the
// histories are updated after the deviation is taken. The sums start at 1 so that silence cannot
// make pyy zero. The smoothed terms are clamped so yy ≥ 1 and 0.005·yy ≤ ey ≤ yy, which keeps the
// returned ratio within [0.005, 1].
float RuvoLinearFrame_UpdateLeakage(const float* r, const float* y, float* error_hist,
                                    float* echo_hist, int bins, float smoothing, float alpha,
                                    float* corr_ey, float* corr_yy) {
  float pey = 1.0f;
  float pyy = 1.0f;
  for (int b = 0; b < bins; ++b) {
    const float de = r[b] - error_hist[b];
    const float dy = y[b] - echo_hist[b];
    pey += de * dy;
    pyy += dy * dy;
    error_hist[b] = smoothing * r[b] + (1.0f - smoothing) * error_hist[b];
    echo_hist[b] = smoothing * y[b] + (1.0f - smoothing) * echo_hist[b];
  }
  const float root = sqrtf(pyy);
  float ey = alpha * pey / root + (1.0f - alpha) * *corr_ey;
  float yy = alpha * root + (1.0f - alpha) * *corr_yy;
  if (yy < 1.0f)
    yy = 1.0f;
  if (ey < 0.005f * yy)
    ey = 0.005f * yy;
  if (ey > yy)
    ey = yy;
  *corr_ey = ey;
  *corr_yy = yy;
  return ey / yy;
}

// A floor from far energy plus leakage-scaled echo, raised to the normalised squared error–echo
// correlation if that is larger, and capped at 0.3. see_floored must be positive. With sxx = 0,
// leakage 0.1, syy = 10 and see = 100 the first term is 0.03.
float RuvoLinearFrame_ResidualRatio(float sxx, float syy, float sey, float see_floored,
                                    float leakage) {
  float rer = (0.0002f * sxx + 3.0f * leakage * syy) / see_floored;
  const float correlated = sey * sey / (1.0f + see_floored * syy);
  if (rer < correlated)
    rer = correlated;
  return rer > 0.3f ? 0.3f : rer;
}

// p[k] = sqrt(1e-10 + Σ|W|²). The peak is the first index holding the largest value, found by
// strict >. All-zero weights give every p = 1e-5, which beats the start value 1e-10 only at k = 0,
// so the result is 0.
int RuvoLinearFrame_PartitionNorms(const RuvoSplitComplex* weights, int m, int bins, float* p,
                                   float* maximum) {
  // Four partitions' sums side by side: each still adds its bins in order,
  // but the four chains no longer wait on each other.
  int k = 0;
  for (; k + 4 <= m; k += 4) {
    const RuvoSplitComplex* w = weights + k;
    float e0 = 1e-10f;
    float e1 = 1e-10f;
    float e2 = 1e-10f;
    float e3 = 1e-10f;
    for (int b = 0; b < bins; ++b) {
      e0 += w[0].re[b] * w[0].re[b] + w[0].im[b] * w[0].im[b];
      e1 += w[1].re[b] * w[1].re[b] + w[1].im[b] * w[1].im[b];
      e2 += w[2].re[b] * w[2].re[b] + w[2].im[b] * w[2].im[b];
      e3 += w[3].re[b] * w[3].re[b] + w[3].im[b] * w[3].im[b];
    }
    p[k] = sqrtf(e0);
    p[k + 1] = sqrtf(e1);
    p[k + 2] = sqrtf(e2);
    p[k + 3] = sqrtf(e3);
  }
  for (; k < m; ++k) {
    float energy = 1e-10f;
    for (int b = 0; b < bins; ++b)
      energy += weights[k].re[b] * weights[k].re[b] + weights[k].im[b] * weights[k].im[b];
    p[k] = sqrtf(energy);
  }
  float top = 1e-10f;
  int peak = 0;
  for (k = 0; k < m; ++k) {
    if (p[k] > top) {
      top = p[k];
      peak = k;
    }
  }
  *maximum = top;
  return peak;
}

namespace {

// Adds share·step[b]·conj(X)·E to each bin. The restrict qualifiers require that none of the
// arrays overlap.
void FrameGradientPartition(const float* __restrict xr, const float* __restrict xi,
                            const float* __restrict er, const float* __restrict ei,
                            const float* __restrict step, float share, float* __restrict wr,
                            float* __restrict wi, int bins) {
  for (int b = 0; b < bins; ++b) {
    const float g = share * step[b];
    wr[b] += g * (xr[b] * er[b] + xi[b] * ei[b]);
    wi[b] += g * (xr[b] * ei[b] - xi[b] * er[b]);
  }
}

// RuvoLinearFrame_GradientStep, inlined into each of its two forms.
inline __attribute__((always_inline)) void FrameGradientStep(const RuvoSplitComplex* far_spectra,
                                                             RuvoSplitComplex* weights,
                                                             const float* proportion, int m,
                                                             const float* step,
                                                             const RuvoSplitComplex* e, int bins) {
  // Weight k−1 is paired with far spectrum k, so far_spectra needs m + 1 entries, and slot 0 is
  // not read here.
  for (int k = m; k >= 1; --k) {
    FrameGradientPartition(far_spectra[k].re, far_spectra[k].im, e->re, e->im, step,
                           proportion[k - 1], weights[k - 1].re, weights[k - 1].im, bins);
  }
}

#if defined(RUVO_CPU_AVX2_FORMS)
RUVO_CPU_AVX2_FORM void FrameGradientStepAvx2(const RuvoSplitComplex* far_spectra,
                                              RuvoSplitComplex* weights, const float* proportion,
                                              int m, const float* step, const RuvoSplitComplex* e,
                                              int bins) {
  FrameGradientStep(far_spectra, weights, proportion, m, step, e, bins);
}
#endif

}  // namespace

void RuvoLinearFrame_GradientStep(const RuvoSplitComplex* far_spectra, RuvoSplitComplex* weights,
                                  const float* proportion, int m, const float* step,
                                  const RuvoSplitComplex* e, int bins) {
  RUVO_CPU_CALL_FORM(FrameGradientStep, far_spectra, weights, proportion, m, step, e, bins);
}

// min(ceiling_syy·syy, ceiling_see·see)/see. With 0.5, 10, 0.1 and 100 this gives min(5, 10)/100 =
// 0.05.
float RuvoLinearFrame_LeakageRate(float ceiling_syy, float ceiling_see, float syy,
                                  float see_floored) {
  const float by_echo = ceiling_syy * syy;
  const float by_error = ceiling_see * see_floored;
  return (by_echo < by_error ? by_echo : by_error) / see_floored;
}

// Zeroes the first half of both time buffers so that only the block in their second half is
// transformed. It then writes per-bin powers of the error, the echo and x0 into r, y and x.
void RuvoLinearFrame_NextSpectra(RuvoRealFft* fft, RuvoFloatVector* error_time,
                                 RuvoFloatVector* echo_time, int n, const RuvoSplitComplex* x0,
                                 RuvoSplitComplex* error_spectrum, RuvoSplitComplex* echo_spectrum,
                                 int bins, float* r, float* y, float* x) {
  memset(error_time->data, 0, sizeof(float) * n);
  memset(echo_time->data, 0, sizeof(float) * n);
  RuvoRealFft_ForwardSplit(fft, error_time, error_spectrum);
  RuvoRealFft_ForwardSplit(fft, echo_time, echo_spectrum);
  for (int b = 0; b < bins; ++b) {
    r[b] = error_spectrum->re[b] * error_spectrum->re[b] +
           error_spectrum->im[b] * error_spectrum->im[b];
    y[b] = echo_spectrum->re[b] * echo_spectrum->re[b] +
           echo_spectrum->im[b] * echo_spectrum->im[b];
    x[b] = x0->re[b] * x0->re[b] + x0->im[b] * x0->im[b];
  }
}
