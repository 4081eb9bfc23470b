/*
 * Estimates, frame by frame, a per-bin residual echo power from the far, near, error and
 * echo-estimate spectra of one frame, carrying all smoothing state across calls in one estimator
 * struct. Process runs fixed steps. It computes a band leakage and coherence-based suppressed
 * powers. Their sum with a noise estimate drives a gain pass whose output feeds the echo score. It
 * then computes a per-bin leakage and a nonlinear echo model scaled to the error, and picks the
 * output by mode and jitter. Create builds every helper and calls Reset; mode stays -1, which
 * outputs zeros, until SetMode is called.
 */
#include "src/aecns/residual_echo_estimator.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "src/aecns/residual_echo_estimator_internal.h"
#include "src/common/ruvo_cpu.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_min_max.h"

// Ascending bin indices that mark band edges for ToBands and FromBands. The last entry equals
// num_bins, so the bounds in both loops stop at the last real bin.
const int16_t kRuvoResidualEchoGrid257[72] = {
    0,   1,   2,   3,   4,   6,   8,   10,  12,  14,  16,  18,  20,  22,  24,  26,  28,  30,
    32,  34,  36,  38,  40,  42,  44,  46,  48,  50,  52,  54,  56,  58,  60,  62,  64,  66,
    68,  82,  86,  90,  94,  98,  102, 106, 110, 114, 118, 122, 126, 130, 134, 138, 140, 144,
    150, 156, 162, 168, 174, 180, 186, 192, 198, 204, 210, 216, 222, 228, 235, 242, 249, 257,
};

// The same layout for 513 bins. Its first 71 entries match the 257-bin grid, and it then runs up
// in steps of about 7 to 513.
const int16_t kRuvoResidualEchoGrid513[108] = {
    0,   1,   2,   3,   4,   6,   8,   10,  12,  14,  16,  18,  20,  22,  24,  26,  28,  30,
    32,  34,  36,  38,  40,  42,  44,  46,  48,  50,  52,  54,  56,  58,  60,  62,  64,  66,
    68,  82,  86,  90,  94,  98,  102, 106, 110, 114, 118, 122, 126, 130, 134, 138, 140, 144,
    150, 156, 162, 168, 174, 180, 186, 192, 198, 204, 210, 216, 222, 228, 235, 242, 249, 256,
    263, 270, 277, 284, 291, 298, 305, 312, 319, 326, 333, 340, 347, 354, 361, 368, 375, 382,
    389, 396, 403, 410, 417, 424, 431, 438, 445, 452, 459, 466, 473, 481, 489, 497, 505, 513,
};

namespace {

constexpr int kMaxBins = RUVO_RESIDUAL_ECHO_MAX_BINS;
// Added to denominators so that zero powers never divide by zero, and used as the smallest leakage
// value.
constexpr float kGuard = 1e-10f;
// Bins whose coherences are averaged: 10 … 69.
constexpr int kCoherenceFirst = 10;
constexpr int kCoherenceCount = 60;
// Lowest leakage ratio allowed for the per-bin estimate; LeakageStep clamps cov to at least this
// fraction of var.
constexpr float kBinLeakFloor = 0.005f;
// Leakage floor set on the frame the far end turns active; BandLeakage lowers it by 0.05 per frame
// down to kLeakFloorLow.
constexpr float kLeakFloorHigh = 0.5f;
constexpr float kLeakFloorLow = 0.05f;
// Smallest overdrive exponent; UpdateCoherence never sets overdrive below it.
constexpr float kOverdriveFloor = 6.0f;
// In mode 0 the scaled echo is mixed in until far_frames reaches this count, that is, up to the
// 151st far-active frame.
constexpr int kFarFramesWindow = 151;

// Stops at INT32_MAX so that long runs never wrap the frame counters negative.
void SaturatingIncrement(int32_t* count) {
  if (*count < INT32_MAX)
    ++*count;
}

// Sums two power spectra onto the grid points with triangular weights; one
// pass shares the weights.
void ToBands(const RuvoResidualEchoEstimator* est, const float* power_a, const float* power_b,
             float* bands_a, float* bands_b) {
  // Each bin between grid[j] and grid[j+1] is split linearly between the two edge bands. For
  // example, with edges 4 and 6, bin 4 goes wholly to band 4, while bin 5 gives half to band 4 and
  // half to band 5.
  const int16_t* grid = est->grid;
  const int n = est->num_bins;
  for (int j = 0; j < est->num_bands; ++j) {
    bands_a[j] = 0.0f;
    bands_b[j] = 0.0f;
  }
  // The last band gets only the t shares of the bins before it, since no pair starts at it.
  for (int j = 0; j + 1 < est->num_bands; ++j) {
    const int width = grid[j + 1] - grid[j];
    for (int i = 0; i < width && grid[j] + i < n; ++i) {
      // t runs from 0 up to (width-1)/width, so the weights 1-t and t always sum to 1.
      const float t = static_cast<float>(i) / static_cast<float>(width);
      const float a = power_a[grid[j] + i];
      const float b = power_b[grid[j] + i];
      bands_a[j] += a * (1.0f - t);
      bands_a[j + 1] += a * t;
      bands_b[j] += b * (1.0f - t);
      bands_b[j + 1] += b * t;
    }
  }
}

// Interpolates band values back onto the bins.
void FromBands(const RuvoResidualEchoEstimator* est, const float* bands, float* bins) {
  const int16_t* grid = est->grid;
  const int n = est->num_bins;
  const int last = est->num_bands - 1;
  for (int j = 0; j < last; ++j) {
    const int width = grid[j + 1] - grid[j];
    const float step = bands[j + 1] - bands[j];
    // Linear interpolation between neighbouring band values. With band 4 = 2 and band 5 = 4, bin 5
    // of the 4..6 span becomes 2 + 2*1/2 = 3.
    for (int i = 0; i < width && grid[j] + i < n; ++i)
      bins[grid[j] + i] = bands[j] + step * static_cast<float>(i) / static_cast<float>(width);
  }
  // Skipped for both shipped grids, because their last entry equals num_bins.
  if (grid[last] < n)
    bins[grid[last]] = bands[last];
}

// Band leakage estimate Rb of num_bins bins.
void BandLeakage(RuvoResidualEchoEstimator* est, const float* error_power,
                 const float* echo_power, int far_active, float* rb) {
  const int bands = est->num_bands;
  float be[RUVO_RESIDUAL_ECHO_MAX_BANDS];
  float by[RUVO_RESIDUAL_ECHO_MAX_BANDS];
  float presence[RUVO_RESIDUAL_ECHO_MAX_BANDS];
  ToBands(est, error_power, echo_power, be, by);
  // The echo-band presence from the soft minimum tracker later limits how fast each band's
  // estimate may fall.
  RuvoSpectralMinTracker_UpdateSoft(est->band_presence, by, bands);
  RuvoSpectralMinTracker_GetPresence(est->band_presence, presence, bands);

  // A far end that starts talking may bring echo the bands have not learnt:
  // the leakage may not fall far for the next frames.
  if (far_active != est->far_active_last) {
    est->far_active_last = far_active;
    if (far_active == 1)
      est->leak_floor = kLeakFloorHigh;
  }
  // Runs every frame: after the switch to far-active the floor reads 0.45, and it reaches 0.05 on
  // the ninth frame.
  est->leak_floor = RuvoMath_MaxF(est->leak_floor - 0.05f, kLeakFloorLow);

  RuvoLeakageState* s = &est->band_leakage;
  float r[RUVO_RESIDUAL_ECHO_MAX_BANDS];
  for (int j = 0; j < bands; ++j) {
    const float leakage = RuvoResidualEcho_LeakageStep(s, j, be[j], by[j], est->leak_floor);
    float value = RuvoMath_MaxF(leakage * by[j], kGuard);
    // After the first frame a band keeps at least min(presence, 0.85) of last frame's value, so it
    // falls at most 15% per frame when presence is high.
    if (s->frames != 0)
      value = RuvoMath_MaxF(value, RuvoMath_MinF(presence[j], 0.85f) * s->last[j]);
    // The band estimate never exceeds that band's error power.
    value = RuvoMath_MinF(value, be[j]);
    s->last[j] = value;
    r[j] = value;
  }
  SaturatingIncrement(&s->frames);
  FromBands(est, r, rb);
}

// Per-bin leakage estimate Rk.
void BinLeakage(RuvoResidualEchoEstimator* est, const float* error_power,
                const float* echo_power, float* rk) {
  RuvoLeakageState* s = &est->bin_leakage;
  RuvoResidualEcho_BinLeakageRun(s, error_power, echo_power, est->num_bins, rk);
  SaturatingIncrement(&s->frames);
}

// Fast rise, slow fall.
float FollowLevel(float level, float x) {
  // For example, level 10 with x = 100 gives 99.1, while x = 0 gives 9.9.
  return x < level ? 0.99f * level + 0.01f * x : 0.01f * level + 0.99f * x;
}

float MeanAmplitude(const float* power, int n) { return sqrtf(RuvoMath_Mean(power, n)); }

// The echo score from the output power Po, the error and microphone powers.
void UpdateEchoScore(RuvoResidualEchoEstimator* est, float far_score, const float* output_power,
                     const float* error_power, const float* near_power) {
  const int n = est->bin_6000;
  // Only bins below bin_6000 enter the three levels and the presence measure.
  est->output_level = FollowLevel(est->output_level, MeanAmplitude(output_power, n));
  const float presence = RuvoSpectralMinTracker_UpdateHard(est->output_tracker, output_power, n);
  // The exponent 0.3 lifts a small presence: 0.1 becomes about 0.5.
  const float p = powf(presence, 0.3f);
  float f = 0.0f;
  // f ramps linearly from 0 at level 20 to 1 at level 30; for example, level 25 gives 0.5.
  if (est->output_level >= 30.0f)
    f = 1.0f;
  else if (est->output_level > 20.0f)
    f = 0.1f * est->output_level - 2.0f;
  // With no far-end score the echo score is 1. Otherwise it is f scaled by presence, saturating at
  // p = 0.5.
  float score = far_score > 0.0f ? f * RuvoMath_MinF(2.0f * p, 1.0f) : 1.0f;
  est->error_level = FollowLevel(est->error_level, MeanAmplitude(error_power, n));
  est->near_level = FollowLevel(est->near_level, MeanAmplitude(near_power, n));
  // A quiet microphone: what the suppressor lets through speaks for itself.
  if (est->near_level <= 40.0f) {
    // The ratio of output level to error level can only raise the score, and the result is clamped
    // to [0, 1].
    score = RuvoMath_MaxF(est->output_level / (est->error_level + kGuard), score);
    score = RuvoMath_MinF(RuvoMath_MaxF(score, 0.0f), 1.0f);
  }
  est->echo_score = score;
}

// Yn: the echo-estimate power, raised in modes 1 and 2 to the weighted
// spectra of the rectified and soft-saturated echo-estimate waveform.
void NonlinearEcho(RuvoResidualEchoEstimator* est, const float* echo_frame,
                   const float* echo_power, float* yn) {
  const int n = est->num_bins;
  const int mode = est->mode;
  if (mode != 1 && mode != 2) {
    // Modes other than 1 and 2 take the echo-estimate power unchanged.
    memcpy(yn, echo_power, static_cast<size_t>(n) * sizeof(float));
    return;
  }
  // Both buffers hold the last fft_size samples: the older fft_size-frame_size samples are shifted
  // down and the new frame is appended. Create requires frame_size <= fft_size, so keep is never
  // negative.
  const int keep = est->fft_size - est->frame_size;
  float* rectified = est->rectified.data;
  float* saturated = est->saturated.data;
  memmove(rectified, rectified + est->frame_size, static_cast<size_t>(keep) * sizeof(float));
  memmove(saturated, saturated + est->frame_size, static_cast<size_t>(keep) * sizeof(float));
  for (int i = 0; i < est->frame_size; ++i) {
    const float y = echo_frame[i];
    rectified[keep + i] = fabsf(y);
    // Close to 2y for small |y|, and it tends to ±2*32767/2.5, about 26214, for large |y|; y =
    // 32767 gives about 18724.
    saturated[keep + i] = 2.0f * 32767.0f * y / (2.5f * fabsf(y) + 32767.0f);
  }
  RuvoRealFft_ForwardSplit(est->fft, &est->rectified, &est->spec_rectified);
  RuvoRealFft_ForwardSplit(est->fft, &est->saturated, &est->spec_saturated);
  // During the early phase the weights jump from 0.5 to 15, so the distorted spectra dominate.
  const float c = est->early_phase == 1 ? 15.0f : 0.5f;
  const float* rr = est->spec_rectified.re;
  const float* ri = est->spec_rectified.im;
  const float* sr = est->spec_saturated.re;
  const float* si = est->spec_saturated.im;
  for (int k = 0; k < n; ++k) {
    // Weight 0 below bin_1000, c up to bin_6000 and 4c above. At 16 kHz with 257 bins these edges
    // are bins 17 and 97.
    float w = k < est->bin_1000 ? 0.0f : (k < est->bin_6000 ? c : 4.0f * c);
    // In mode 1 the early phase applies 15 to every bin, including those below bin_1000; otherwise
    // the weights are quartered.
    if (mode == 1)
      w = est->early_phase == 1 ? 15.0f : 0.25f * w;
    const float a = w * (rr[k] * rr[k] + ri[k] * ri[k]);
    const float b = w * (sr[k] * sr[k] + si[k] * si[k]);
    yn[k] = RuvoMath_MaxF(echo_power[k], RuvoMath_MaxF(a, b));
  }
}

// R2: the smoothed echo model Yc scaled by a factor from the unexplained
// low-band error power. `model` holds Yn on entry.
void ScaledEcho(RuvoResidualEchoEstimator* est, const float* error_power, const float* model,
                float* r2) {
  const int n = est->num_bins;
  const bool nonlinear = est->mode == 1 || est->mode == 2;
  float noise[kMaxBins];
  RuvoNoiseEstimator_Process(est->noise_a, error_power, noise);
  float yc[kMaxBins];
  // The error over the model, kept for the scaling below.
  float quotient[kMaxBins];
  float ratio[kMaxBins];
  for (int k = 0; k < n; ++k) {
    // Yc is a 0.98 leaky average of the model, never allowed above the error power, and then never
    // below the current model.
    const float smoothed =
        RuvoMath_MinF(0.98f * est->echo_smoothed[k] + (1.0f - 0.98f) * model[k], error_power[k]);
    est->echo_smoothed[k] = smoothed;
    // Each quotient, which is error over Yc, later scales Yc back to r2; the 64 cap applies only
    // to ratio.
    yc[k] = RuvoMath_MaxF(smoothed, model[k]);
    quotient[k] = error_power[k] / (yc[k] + kGuard);
    ratio[k] = RuvoMath_MinF(quotient[k], 64.0f);
  }
  // The excess statistics use bins 4..48 in the nonlinear modes and 0..95 otherwise, so num_bins
  // must exceed 95.
  const int first = nonlinear ? 4 : 0;
  const int last = nonlinear ? 48 : 95;
  float sum_error = 0.0f;
  float sum_excess = 0.0f;
  float sum_noise = 0.0f;
  for (int k = first; k <= last; ++k) {
    const float e = error_power[k];
    // e - yc*ratio stays near zero unless the error is more than 64 times Yc; for example, e = 100
    // and yc = 1 add 36, while e = 10 adds almost nothing.
    est->excess[k] = 0.95f * est->excess[k] + (1.0f - 0.95f) * (e - yc[k] * ratio[k]);
    est->error_low[k] = 0.95f * est->error_low[k] + (1.0f - 0.95f) * e;
    sum_error += e;
    // Each bin's excess is weighted by its current error over its smoothed error, so bins that are
    // loud now count more.
    sum_excess += est->excess[k] * e / (est->error_low[k] + kGuard);
    sum_noise += noise[k];
  }
  est->sum_error = 0.9f * est->sum_error + (1.0f - 0.9f) * sum_error;
  est->sum_excess = 0.9f * est->sum_excess + (1.0f - 0.9f) * sum_excess;
  est->sum_noise = sum_noise;

  // q is the smoothed share of error power that the model cannot explain.
  const float q = est->sum_excess / (est->sum_error + kGuard);
  const float l = RuvoMath_FastLog10(RuvoMath_MaxF(q, kGuard));
  // Mode-dependent exponent. For example, nonlinear with q = 0.01 gives 10^1.1 ≈ 12.6, and mode 0
  // with q = 0.1 also gives 12.6.
  float exponent = -2.0f * l;
  if (nonlinear)
    exponent = -0.90000004f - l;
  else if (est->mode == 0)
    exponent = -2.0f * l - 0.90000004f;
  // The scale factor m is clamped to [2, 64].
  float m = RuvoMath_MinF(RuvoMath_MaxF(powf(10.0f, exponent), 2.0f), 64.0f);
  const float threshold = nonlinear ? 45000.0f : 96000.0f;
  // A large excess over max(threshold, noise sum) with q above 0.1 limits m to 4.
  if (q > 0.1f && est->sum_excess / RuvoMath_MaxF(threshold, est->sum_noise) > 4.0f && m >= 4.0f)
    m = 4.0f;
  for (int k = 0; k < n; ++k) {
    // Mathematically at most the error power; the outer minimum keeps
    // rounding from lifting it over.
    r2[k] = RuvoMath_MinF(RuvoMath_MinF(quotient[k], m) * yc[k], error_power[k]);
  }
}

}  // namespace

float RuvoResidualEcho_LeakageStep(RuvoLeakageState* s, int i, float e, float y,
                                   float floor_ratio) {
  // The deviations are taken from the smoothed values before those are updated.
  const float de = e - s->error_smoothed[i];
  const float dy = y - s->echo_smoothed[i];
  s->error_smoothed[i] = 0.99f * s->error_smoothed[i] + 0.01f * e;
  s->echo_smoothed[i] = 0.99f * s->echo_smoothed[i] + 0.01f * y;
  // The step shrinks where the error stands far above the echo estimate.
  const float mu = RuvoMath_MinF(0.016f * y / (e + kGuard), 0.004f);
  const float ady = fabsf(dy);
  // var is a smoothed |dy| with a floor of 1, so the division below is always defined.
  const float var = RuvoMath_MaxF(ady * mu + (1.0f - mu) * s->var[i], 1.0f);
  float cov = de * dy * mu / (ady + kGuard) + (1.0f - mu) * s->cov[i];
  // cov is kept in [floor_ratio*var, var], so the ratio lies between floor_ratio and 1.
  cov = RuvoMath_MinF(RuvoMath_MaxF(cov, floor_ratio * var), var);
  s->var[i] = var;
  s->cov[i] = cov;
  const float leakage = cov / var;
  // Ratios above 0.5 snap to full leakage; for example, 0.3 stays 0.3 and 0.6 becomes 1.
  return leakage > 0.5f ? 1.0f : leakage;
}

float RuvoResidualEcho_BinLeakageAt(RuvoLeakageState* s, int k, float e, float y) {
  const float leakage = RuvoResidualEcho_LeakageStep(s, k, e, y, kBinLeakFloor);
  // The leaked echo power is at least kGuard and at most the error power; it is stored in last as
  // well as returned.
  const float value = RuvoMath_MinF(RuvoMath_MaxF(leakage * y, kGuard), e);
  s->last[k] = value;
  return value;
}

void RuvoResidualEcho_BinLeakageRun(RuvoLeakageState* s, const float* error_power,
                                    const float* echo_power, int n, float* rk) {
  int k = 0;
#if defined(__SSE2__)
  // The scalar step on four bins: the same operations in the same order.
  const __m128 smooth_keep = _mm_set1_ps(0.99f);
  const __m128 smooth_take = _mm_set1_ps(0.01f);
  const __m128 step_scale = _mm_set1_ps(0.016f);
  const __m128 step_ceiling = _mm_set1_ps(0.004f);
  const __m128 guard = _mm_set1_ps(kGuard);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 floor_ratio = _mm_set1_ps(kBinLeakFloor);
  const __m128 sign = _mm_set1_ps(-0.0f);
  // With 257 bins this handles 64 groups of four and leaves one bin for the scalar tail, and with
  // 513 bins 128 groups and one bin.
  for (; k + 4 <= n; k += 4) {
    const __m128 e = _mm_loadu_ps(error_power + k);
    const __m128 y = _mm_loadu_ps(echo_power + k);
    const __m128 e_smoothed = _mm_loadu_ps(s->error_smoothed + k);
    const __m128 y_smoothed = _mm_loadu_ps(s->echo_smoothed + k);
    const __m128 de = _mm_sub_ps(e, e_smoothed);
    const __m128 dy = _mm_sub_ps(y, y_smoothed);
    _mm_storeu_ps(s->error_smoothed + k,
                  _mm_add_ps(_mm_mul_ps(smooth_keep, e_smoothed), _mm_mul_ps(smooth_take, e)));
    _mm_storeu_ps(s->echo_smoothed + k,
                  _mm_add_ps(_mm_mul_ps(smooth_keep, y_smoothed), _mm_mul_ps(smooth_take, y)));
    const __m128 mu =
        RuvoMath_MinF4(_mm_div_ps(_mm_mul_ps(step_scale, y), _mm_add_ps(e, guard)), step_ceiling);
    // Clearing the sign bit with andnot -0.0 gives |dy|, as fabsf does in the scalar step.
    const __m128 ady = _mm_andnot_ps(sign, dy);
    const __m128 rest = _mm_sub_ps(one, mu);
    const __m128 var = RuvoMath_MaxF4(
        _mm_add_ps(_mm_mul_ps(ady, mu), _mm_mul_ps(rest, _mm_loadu_ps(s->var + k))), one);
    __m128 cov = _mm_add_ps(_mm_div_ps(_mm_mul_ps(_mm_mul_ps(de, dy), mu), _mm_add_ps(ady, guard)),
                            _mm_mul_ps(rest, _mm_loadu_ps(s->cov + k)));
    cov = RuvoMath_MinF4(RuvoMath_MaxF4(cov, _mm_mul_ps(floor_ratio, var)), var);
    _mm_storeu_ps(s->var + k, var);
    _mm_storeu_ps(s->cov + k, cov);
    const __m128 ratio = _mm_div_ps(cov, var);
    // Lanes with a ratio above 0.5 take 1, matching the scalar snap.
    const __m128 leakage = RuvoMath_Select4(_mm_cmpgt_ps(ratio, half), one, ratio);
    const __m128 value = RuvoMath_MinF4(RuvoMath_MaxF4(_mm_mul_ps(leakage, y), guard), e);
    _mm_storeu_ps(s->last + k, value);
    _mm_storeu_ps(rk + k, value);
  }
#endif
  // Scalar tail for the remaining n % 4 bins, or for all bins without SSE2.
  for (; k < n; ++k)
    rk[k] = RuvoResidualEcho_BinLeakageAt(s, k, error_power[k], echo_power[k]);
}

float RuvoResidualEcho_ShapeGain(float g) {
  // Maps [0, 1] onto [0, 1], pushing gains below 0.5 down and those above up; for example, 0.25
  // gives about 0.177, and both branches give 0.5 at g = 0.5.
  if (g < 0.5f)
    return 0.5f * powf(2.0f * g, 1.5f);
  // The exponent is the single-precision 2/3.
  const double exponent = static_cast<double>(2.0f / 3.0f);
  return 0.5f + 0.5f * static_cast<float>(pow(static_cast<double>(2.0f * g - 1.0f), exponent));
}

void RuvoResidualEcho_CoherenceBin(RuvoResidualEchoEstimator* est, int k, float dr, float di,
                                   float er, float ei, float xr, float xi, float* coh_de,
                                   float* coh_dx) {
  float* cde_re = est->cross_de.re;
  float* cde_im = est->cross_de.im;
  float* cdx_re = est->cross_dx.re;
  float* cdx_im = est->cross_dx.im;
  // Each spectrum is a one-pole average with weight 0.5 on the new frame.
  est->power_d[k] = 0.5f * (est->power_d[k] + dr * dr + di * di);
  est->power_e[k] = 0.5f * (est->power_e[k] + er * er + ei * ei);
  // The far power of each frame is floored at 15 before averaging, which keeps the d-x coherence
  // denominator away from zero.
  est->power_x[k] = 0.5f * est->power_x[k] + 0.5f * RuvoMath_MaxF(xr * xr + xi * xi, 15.0f);
  // The real and imaginary parts of E times conj(D); the next pair does the same for X against D.
  cde_re[k] = 0.5f * (cde_re[k] + er * dr + ei * di);
  cde_im[k] = 0.5f * (cde_im[k] + ei * dr - er * di);
  cdx_re[k] = 0.5f * (cdx_re[k] + xr * dr + xi * di);
  cdx_im[k] = 0.5f * (cdx_im[k] + xi * dr - xr * di);
  *coh_de = (cde_re[k] * cde_re[k] + cde_im[k] * cde_im[k]) /
            (est->power_e[k] * est->power_d[k] + kGuard);
  *coh_dx = (cdx_re[k] * cdx_re[k] + cdx_im[k] * cdx_im[k]) /
            (est->power_d[k] * est->power_x[k] + kGuard);
}

void RuvoResidualEcho_CoherenceRun(RuvoResidualEchoEstimator* est, const RuvoSplitComplex* far,
                                   const RuvoSplitComplex* near, const RuvoSplitComplex* error,
                                   int n, float* coh_de, float* coh_dx) {
  int k = 0;
#if defined(__SSE2__)
  // The one-bin update on four bins: the same operations in the same order.
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 far_floor = _mm_set1_ps(15.0f);
  const __m128 guard = _mm_set1_ps(kGuard);
  // Every bin, including the lanes here, updates the shared per-bin state in est, so the
  // coherences reflect all earlier frames.
  for (; k + 4 <= n; k += 4) {
    const __m128 dr = _mm_loadu_ps(near->re + k);
    const __m128 di = _mm_loadu_ps(near->im + k);
    const __m128 er = _mm_loadu_ps(error->re + k);
    const __m128 ei = _mm_loadu_ps(error->im + k);
    const __m128 xr = _mm_loadu_ps(far->re + k);
    const __m128 xi = _mm_loadu_ps(far->im + k);
    const __m128 pd = _mm_mul_ps(
        half, _mm_add_ps(_mm_add_ps(_mm_loadu_ps(est->power_d + k), _mm_mul_ps(dr, dr)),
                         _mm_mul_ps(di, di)));
    const __m128 pe = _mm_mul_ps(
        half, _mm_add_ps(_mm_add_ps(_mm_loadu_ps(est->power_e + k), _mm_mul_ps(er, er)),
                         _mm_mul_ps(ei, ei)));
    const __m128 px = _mm_add_ps(
        _mm_mul_ps(half, _mm_loadu_ps(est->power_x + k)),
        _mm_mul_ps(half, RuvoMath_MaxF4(_mm_add_ps(_mm_mul_ps(xr, xr), _mm_mul_ps(xi, xi)),
                                        far_floor)));
    const __m128 de_re = _mm_mul_ps(
        half, _mm_add_ps(_mm_add_ps(_mm_loadu_ps(est->cross_de.re + k), _mm_mul_ps(er, dr)),
                         _mm_mul_ps(ei, di)));
    const __m128 de_im = _mm_mul_ps(
        half, _mm_sub_ps(_mm_add_ps(_mm_loadu_ps(est->cross_de.im + k), _mm_mul_ps(ei, dr)),
                         _mm_mul_ps(er, di)));
    const __m128 dx_re = _mm_mul_ps(
        half, _mm_add_ps(_mm_add_ps(_mm_loadu_ps(est->cross_dx.re + k), _mm_mul_ps(xr, dr)),
                         _mm_mul_ps(xi, di)));
    const __m128 dx_im = _mm_mul_ps(
        half, _mm_sub_ps(_mm_add_ps(_mm_loadu_ps(est->cross_dx.im + k), _mm_mul_ps(xi, dr)),
                         _mm_mul_ps(xr, di)));
    _mm_storeu_ps(est->power_d + k, pd);
    _mm_storeu_ps(est->power_e + k, pe);
    _mm_storeu_ps(est->power_x + k, px);
    _mm_storeu_ps(est->cross_de.re + k, de_re);
    _mm_storeu_ps(est->cross_de.im + k, de_im);
    _mm_storeu_ps(est->cross_dx.re + k, dx_re);
    _mm_storeu_ps(est->cross_dx.im + k, dx_im);
    _mm_storeu_ps(coh_de + k,
                  _mm_div_ps(_mm_add_ps(_mm_mul_ps(de_re, de_re), _mm_mul_ps(de_im, de_im)),
                             _mm_add_ps(_mm_mul_ps(pe, pd), guard)));
    _mm_storeu_ps(coh_dx + k,
                  _mm_div_ps(_mm_add_ps(_mm_mul_ps(dx_re, dx_re), _mm_mul_ps(dx_im, dx_im)),
                             _mm_add_ps(_mm_mul_ps(pd, px), guard)));
  }
#endif
  // Scalar tail, or the whole run without SSE2.
  for (; k < n; ++k) {
    RuvoResidualEcho_CoherenceBin(est, k, near->re[k], near->im[k], error->re[k], error->im[k],
                                  far->re[k], far->im[k], &coh_de[k], &coh_dx[k]);
  }
}

void RuvoResidualEcho_UpdateCoherence(RuvoResidualEchoEstimator* est, const RuvoSplitComplex* far,
                                      const RuvoSplitComplex* near, const RuvoSplitComplex* error,
                                      float* h, float* h2, RuvoResidualEchoCoherence* readings) {
  const int n = est->num_bins;
  float coh_de[kMaxBins];
  float coh_dx[kMaxBins];
  RuvoResidualEcho_CoherenceRun(est, far, near, error, n, coh_de, coh_dx);
  float sum_de = 0.0f;
  float sum_dx = 0.0f;
  for (int k = kCoherenceFirst; k < kCoherenceFirst + kCoherenceCount; ++k) {
    sum_de += coh_de[k];
    sum_dx += coh_dx[k];
  }
  // a_dx is one minus the mean d-x coherence, which is high when the microphone does not follow
  // the far end.
  const float a_dx = 1.0f - sum_dx * (1.0f / kCoherenceCount);
  const float a_de = sum_de * (1.0f / kCoherenceCount);

  // far_coh_min records dips below 0.75 and climbs back by 0.0003 per frame, so a dip to 0.7 takes
  // 1000 frames to reach 1 again.
  if (a_dx < 0.75f && a_dx < est->far_coh_min)
    est->far_coh_min = a_dx;
  // Hysteresis: state 1 needs a_de > 0.98 and a_dx > 0.9, state 0 needs a_de < 0.95 or a_dx < 0.8,
  // and between the two the state is kept.
  if (a_de > 0.98f && a_dx > 0.9f)
    est->near_state = 1;
  else if (a_de < 0.95f || a_dx < 0.8f)
    est->near_state = 0;

  // This is checked before far_coh_min is raised below, whereas low_gain uses the raised value.
  const bool far_never_low = est->far_coh_min == 1.0f;
  for (int k = 0; k < n; ++k) {
    if (est->near_state == 1)
      h[k] = coh_de[k];
    else if (far_never_low)
      h[k] = RuvoMath_MaxF(1.0f - coh_dx[k], 0.0f);
    else
      // Rounding can lift a coherence a hair over 1; a negative gain would
      // make its power below NaN.
      h[k] = RuvoMath_MaxF(RuvoMath_MinF(coh_de[k], 1.0f - coh_dx[k]), 0.0f);
  }
  // The addition is capped at 1, so the equality tests with 1.0 stay exact once recovery is
  // complete.
  est->far_coh_min = RuvoMath_MinF(est->far_coh_min + 0.0003f, 1.0f);

  // In the two states whose gain is a plain coherence, the frame's low gain
  // is that coherence's average; otherwise the median gain.
  float low_gain;
  // While far_coh_min is back at 1, overdrive is held at the floor, unless a new minimum sets it
  // this frame.
  if (est->far_coh_min == 1.0f)
    est->overdrive = kOverdriveFloor;
  // The median is taken as the element of rank kCoherenceCount/2-1 = 29 among the 60 gains of bins
  // 10..69.
  if (est->near_state == 1)
    low_gain = a_de;
  else if (est->far_coh_min == 1.0f)
    low_gain = a_dx;
  else
    low_gain = RuvoMath_KthSmallest(est->select_scratch, h + kCoherenceFirst, kCoherenceCount,
                                    kCoherenceCount / 2 - 1);
  // A new low below 0.6 and below the slowly rising local minimum is recorded, and its overdrive
  // is applied one frame later unless a lower value replaces it first.
  if (low_gain < 0.6f && low_gain < est->low_gain_local_min) {
    est->low_gain_min = low_gain;
    est->low_gain_local_min = RuvoMath_MinF(low_gain + 0.0004f, 1.0f);
    est->new_min = 1;
    est->new_min_frames = 1;
  } else {
    est->low_gain_local_min = RuvoMath_MinF(est->low_gain_local_min + 0.0004f, 1.0f);
    if (est->new_min == 1)
      ++est->new_min_frames;
  }
  // The exponent -11.5/ln(min) makes min raised to overdrive equal e^-11.5; for example, min = 0.5
  // gives about 16.6, while mins below about 0.147 give less than 6 and so take the floor.
  if (est->new_min_frames == 2) {
    est->new_min = 0;
    est->new_min_frames = 0;
    const float log_min = logf(est->low_gain_min + kGuard);
    est->overdrive = RuvoMath_MaxF(-11.5f / (log_min + kGuard), kOverdriveFloor);
  }
  // Smoothed overdrive falls slowly (0.99) and rises quickly (0.9).
  if (est->overdrive < est->overdrive_smoothed)
    est->overdrive_smoothed = 0.99f * est->overdrive_smoothed + 0.01f * est->overdrive;
  else
    est->overdrive_smoothed = 0.9f * est->overdrive_smoothed + 0.1f * est->overdrive;
  // h2 applies a stronger power to the gain at high bins, since overdrive_curve grows from 1 at
  // bin 0 toward 2.
  for (int k = 0; k < n; ++k)
    h2[k] = powf(h[k], est->overdrive_smoothed * est->overdrive_curve[k]);

  readings->far_incoherence = a_dx;
  readings->near_coherence = a_de;
  readings->low_gain = low_gain;
}

RuvoResidualEchoEstimator* RuvoResidualEchoEstimator_Create(int frame_size, int sample_rate,
                                                            int fft_size, int num_bins) {
  // Only the two shipped grids are supported, so num_bins must match fft_size exactly.
  const bool shape_ok = (fft_size == 512 && num_bins == 257) ||
                        (fft_size == 1024 && num_bins == 513);
  if (!shape_ok || frame_size < 1 || frame_size > fft_size || sample_rate < 8000 ||
      sample_rate > 48000)
    return NULL;
  RuvoResidualEchoEstimator* est = static_cast<RuvoResidualEchoEstimator*>(
      RuvoMemory_Calloc(1, sizeof(RuvoResidualEchoEstimator)));
  if (!est)
    return NULL;
  est->frame_size = frame_size;
  est->sample_rate = sample_rate;
  est->fft_size = fft_size;
  est->num_bins = num_bins;
  // Bands and their count follow the bin count; 72 and 108 match the table lengths.
  est->grid = num_bins <= 257 ? kRuvoResidualEchoGrid257 : kRuvoResidualEchoGrid513;
  est->num_bands = num_bins <= 257 ? 72 : 108;
  // Rounds each frequency to a bin with a one-bin offset; for example, 6000 Hz at 16 kHz with 257
  // bins gives bin 97.
  est->bin_1000 = static_cast<int32_t>(1000.0 * num_bins / sample_rate + 1.5);
  est->bin_6000 = static_cast<int32_t>(6000.0 * num_bins / sample_rate + 1.5);

  est->noise_a = RuvoNoiseEstimator_Create(sample_rate, num_bins, frame_size);
  RuvoNoiseEstimator_SetMode(est->noise_a, 2);
  est->gain_estimator = RuvoGainEstimator_Create(sample_rate, num_bins, 0);
  est->noise_b = RuvoNoiseEstimator_Create(sample_rate, num_bins, frame_size);
  RuvoNoiseEstimator_SetMode(est->noise_b, 4);
  est->output_tracker = RuvoSpectralMinTracker_Create(num_bins);
  est->select_scratch = RuvoMath_CreateSelectBuffer();
  est->band_presence = RuvoSpectralMinTracker_Create(est->num_bands);
  est->fft = RuvoRealFft_Create(fft_size, frame_size, 1);
  // Any failed allocation frees the partly built estimator, which Free must therefore accept.
  const bool made = est->noise_a && est->gain_estimator && est->noise_b && est->output_tracker &&
                    est->select_scratch && est->band_presence && est->fft &&
                    RuvoFloatVector_Alloc(&est->rectified, fft_size) &&
                    RuvoFloatVector_Alloc(&est->saturated, fft_size) &&
                    RuvoSplitComplex_Alloc(&est->cross_de, kMaxBins) &&
                    RuvoSplitComplex_Alloc(&est->cross_dx, kMaxBins) &&
                    RuvoSplitComplex_Alloc(&est->spec_rectified, kMaxBins) &&
                    RuvoSplitComplex_Alloc(&est->spec_saturated, kMaxBins);
  if (!made) {
    RuvoResidualEchoEstimator_Free(est);
    return NULL;
  }
  // Mode -1 produces all-zero output until SetMode picks another.
  est->mode = -1;
  RuvoResidualEchoEstimator_Reset(est);
  return est;
}

void RuvoResidualEchoEstimator_Free(RuvoResidualEchoEstimator* est) {
  if (!est)
    return;
  RuvoNoiseEstimator_Free(est->noise_a);
  RuvoGainEstimator_Free(est->gain_estimator);
  RuvoNoiseEstimator_Free(est->noise_b);
  RuvoSpectralMinTracker_Free(est->output_tracker);
  RuvoMath_FreeSelectBuffer(est->select_scratch);
  RuvoSpectralMinTracker_Free(est->band_presence);
  RuvoFloatVector_Release(&est->rectified);
  RuvoFloatVector_Release(&est->saturated);
  RuvoRealFft_Free(est->fft);
  RuvoSplitComplex_Release(&est->cross_de);
  RuvoSplitComplex_Release(&est->cross_dx);
  RuvoSplitComplex_Release(&est->spec_rectified);
  RuvoSplitComplex_Release(&est->spec_saturated);
  RuvoMemory_Free(est);
}

void RuvoResidualEchoEstimator_Reset(RuvoResidualEchoEstimator* est) {
  if (!est)
    return;
  const int n = est->num_bins;
  est->frame_count = 0;
  memset(&est->bin_leakage, 0, sizeof(est->bin_leakage));
  memset(&est->band_leakage, 0, sizeof(est->band_leakage));
  est->far_active_last = 0;
  est->leak_floor = kLeakFloorLow;
  for (int k = 0; k < kMaxBins; ++k) {
    est->cross_de.re[k] = est->cross_de.im[k] = 0.0f;
    est->cross_dx.re[k] = est->cross_dx.im[k] = 0.0f;
    // The power spectra start at 1 except the error spectrum, so the first coherences stay finite.
    est->power_x[k] = 1.0f;
    est->power_d[k] = 1.0f;
    est->power_e[k] = 0.0f;
    est->excess[k] = 0.0f;
    est->error_low[k] = 0.0f;
    est->echo_smoothed[k] = 0.0f;
  }
  // Rebuilt here, with 1 + sqrt(k/n) running from 1 at bin 0 to nearly 2 at the top bin.
  for (int k = 0; k < n; ++k)
    est->overdrive_curve[k] = 1.0f + sqrtf(static_cast<float>(k) / static_cast<float>(n));
  est->near_state = 0;
  // A value of 1 means no far-end incoherence dip has been seen, which selects the 1 - coh_dx gain
  // and the overdrive floor.
  est->far_coh_min = 1.0f;
  est->overdrive = 2.0f;
  est->overdrive_smoothed = 2.0f;
  est->low_gain_min = 1.0f;
  est->low_gain_local_min = 1.0f;
  est->new_min = 0;
  est->new_min_frames = 0;
  RuvoGainEstimator_Reset(est->gain_estimator);
  RuvoSpectralMinTracker_Reset(est->output_tracker);
  RuvoSpectralMinTracker_Reset(est->band_presence);
  est->output_level = 0.0f;
  est->near_level = 0.0f;
  est->error_level = 0.0f;
  est->echo_score = 0.0f;
  est->far_frames = 0;
  est->sum_error = 0.0f;
  est->sum_excess = 0.0f;
  est->sum_noise = 0.0f;
  // Clears the waveform history that NonlinearEcho slides frames through. Mode, early phase and
  // jitter are left as set.
  memset(est->rectified.data, 0, static_cast<size_t>(est->fft_size) * sizeof(float));
  memset(est->saturated.data, 0, static_cast<size_t>(est->fft_size) * sizeof(float));
}

void RuvoResidualEchoEstimator_SetMode(RuvoResidualEchoEstimator* est, int mode) {
  if (est)
    est->mode = mode;
}

void RuvoResidualEchoEstimator_SetEarlyPhase(RuvoResidualEchoEstimator* est, int early) {
  if (est)
    est->early_phase = early;
}

void RuvoResidualEchoEstimator_SetJitter(RuvoResidualEchoEstimator* est, int jitter) {
  if (est)
    est->jitter = jitter;
}

void RuvoResidualEchoEstimator_GetEchoScore(const RuvoResidualEchoEstimator* est, float* out) {
  if (est && out)
    *out = est->echo_score;
}

namespace {

// RuvoResidualEchoEstimator_Process, inlined into each of its two forms.
inline __attribute__((always_inline)) void ResidualEchoProcess(
    RuvoResidualEchoEstimator* est, float far_score, const RuvoSplitComplex* far,
    const RuvoSplitComplex* near, const RuvoSplitComplex* error, const RuvoSplitComplex* /*echo*/,
    const float* /*far_power*/, const float* near_power, const float* error_power,
    const float* echo_power, const float* /*noise*/, const float* echo_frame, int far_active,
    float* residual_out) {
  if (!est)
    return;
  const int n = est->num_bins;
  // frame_count saturates; the helpers below update their own counters.
  SaturatingIncrement(&est->frame_count);
  float diff[kMaxBins];
  // The echo power above the microphone power serves as a lower bound for both suppressed powers.
  for (int k = 0; k < n; ++k)
    diff[k] = echo_power[k] - near_power[k];

  float rb[kMaxBins];
  // Band leakage runs first because it updates the leak floor and presence that it reads within
  // the same call.
  BandLeakage(est, error_power, echo_power, far_active, rb);

  // Suppressed powers s1 and s2 after the coherence gains h and h2.
  float s1[kMaxBins];
  float s2[kMaxBins];
  RuvoResidualEchoCoherence readings;
  // s1 and s2 first receive the gains h and h2 and are then overwritten in place.
  RuvoResidualEcho_UpdateCoherence(est, far, near, error, s1, s2, &readings);
  for (int k = 0; k < n; ++k) {
    // With h = 0.9 the suppressed power is 0.01 times the error power.
    const float g1 = 1.0f - s1[k];
    const float g2 = 1.0f - s2[k];
    s1[k] = RuvoMath_MaxF(g1 * g1 * error_power[k], diff[k]);
    s2[k] = RuvoMath_MaxF(g2 * g2 * error_power[k], diff[k]);
  }

  // Echo plus noise, its gains and the output power they leave.
  float work[kMaxBins];
  // work becomes noise plus echo: the noise estimate plus the larger of rb and s1, clamped to [0,
  // error].
  RuvoNoiseEstimator_Process(est->noise_b, error_power, work);
  for (int k = 0; k < n; ++k)
    work[k] += RuvoMath_MinF(RuvoMath_MaxF(RuvoMath_MaxF(rb[k], s1[k]), 0.0f), error_power[k]);
  // A zero vector is passed as the third spectrum to the gain estimator.
  float zeros[kMaxBins] = {};
  float gain[kMaxBins];
  RuvoGainEstimator_SetHighBandLimit(est->gain_estimator, 0);
  RuvoGainEstimator_SetFloorLevel(est->gain_estimator, -1);
  RuvoGainEstimator_Process(est->gain_estimator, error_power, work, zeros, gain, NULL);
  for (int k = 0; k < n; ++k) {
    // The shaped gain squared times the error power gives the output power Po for the echo score.
    const float shaped = RuvoResidualEcho_ShapeGain(gain[k]);
    work[k] = shaped * shaped * error_power[k];
  }
  // Must run before NonlinearEcho, which reuses work for Yn.
  UpdateEchoScore(est, far_score, work, error_power, near_power);

  float rk[kMaxBins];
  BinLeakage(est, error_power, echo_power, rk);
  // work now holds Yn, which ScaledEcho takes as its model.
  NonlinearEcho(est, echo_frame, echo_power, work);
  float r2[kMaxBins];
  ScaledEcho(est, error_power, work, r2);
  // Counted after ScaledEcho, so the current far-active frame already counts toward the mode 0
  // window.
  if (far_active == 1)
    SaturatingIncrement(&est->far_frames);

  if (est->mode == -1) {
    memset(residual_out, 0, static_cast<size_t>(n) * sizeof(float));
  } else if (est->mode == 0) {
    // The scaled model helps only while the far end is new.
    const bool far_end_new = est->far_frames < kFarFramesWindow;
    // In mode 0 the result is the larger of the per-bin leakage and the scaled echo while the far
    // end is new, then the leakage alone.
    for (int k = 0; k < n; ++k)
      residual_out[k] = far_end_new ? RuvoMath_MaxF(rk[k], r2[k]) : rk[k];
  } else if (est->jitter == 1) {
    for (int k = 0; k < n; ++k) {
      // With jitter, the largest of s1, s2 and rk is capped at the error power, and below that cap
      // it is raised to at least r2.
      const float v = RuvoMath_MaxF(RuvoMath_MaxF(s1[k], s2[k]), rk[k]);
      residual_out[k] = v > error_power[k] ? error_power[k] : RuvoMath_MaxF(v, r2[k]);
    }
  } else {
    // All other cases, including modes 1 and 2 without jitter, output the scaled echo r2.
    memcpy(residual_out, r2, static_cast<size_t>(n) * sizeof(float));
  }
}

#if defined(RUVO_CPU_AVX2_FORMS)
// The same body compiled with RUVO_CPU_AVX2_FORM, so that the inlined loops may use AVX2.
RUVO_CPU_AVX2_FORM void ResidualEchoProcessAvx2(
    RuvoResidualEchoEstimator* est, float far_score, const RuvoSplitComplex* far,
    const RuvoSplitComplex* near, const RuvoSplitComplex* error, const RuvoSplitComplex* echo,
    const float* far_power, const float* near_power, const float* error_power,
    const float* echo_power, const float* noise, const float* echo_frame, int far_active,
    float* residual_out) {
  ResidualEchoProcess(est, far_score, far, near, error, echo, far_power, near_power, error_power,
                      echo_power, noise, echo_frame, far_active, residual_out);
}
#endif

}  // namespace

void RuvoResidualEchoEstimator_Process(RuvoResidualEchoEstimator* est, float far_score,
                                       const RuvoSplitComplex* far, const RuvoSplitComplex* near,
                                       const RuvoSplitComplex* error, const RuvoSplitComplex* echo,
                                       const float* far_power, const float* near_power,
                                       const float* error_power, const float* echo_power,
                                       const float* noise, const float* echo_frame, int far_active,
                                       float* residual_out) {
  // RUVO_CPU_CALL_FORM decides whether ResidualEchoProcess or its AVX2 form runs; both give the
  // same steps.
  RUVO_CPU_CALL_FORM(ResidualEchoProcess, est, far_score, far, near, error, echo, far_power,
                     near_power, error_power, echo_power, noise, echo_frame, far_active,
                     residual_out);
}
