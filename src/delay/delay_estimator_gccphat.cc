#include "src/delay/delay_estimator_gccphat.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "src/common/ruvo_cpu.h"
#include "src/common/ruvo_fft.h"
#include "src/common/ruvo_real_fft.h"
#include "src/common/ruvo_log.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_resampler.h"
#include "src/common/ruvo_vector_math.h"

namespace {

constexpr int32_t kGccRate = 16000;
constexpr int32_t kGccWindow = 12288;  // 768 ms
constexpr int32_t kGccBins = kGccWindow / 2 + 1;
// Each window lies in a history with room for one more window: a slide
// moves the window's start, and only a full history moves its samples back
// to the front.
constexpr int32_t kGccHistory = 2 * kGccWindow;
constexpr float kGccSmoothing = 0.3f;
// Bins up to 7.5 kHz enter the cross-spectrum.
constexpr int32_t kGccBinLimit = static_cast<int32_t>(kGccBins * 15000 / kGccRate + 1.5);
constexpr int32_t kGccLagMin = static_cast<int32_t>(kGccRate * 5 * 0.001);    // 5 ms
constexpr int32_t kGccLagMax = static_cast<int32_t>(kGccRate * 650 * 0.001);  // 650 ms
// Two lags this close are the same peak; also the main lobe's half-width.
constexpr int32_t kGccTolerance = 80;
constexpr float kGccMagnitudeFloor = 0.1f;
constexpr float kGccMinProminence = 0.01f;
constexpr float kGccJitterProminence = 0.07f;
constexpr float kGccScoreMax = 1.2f;
constexpr float kGccConfirmWeight = 8.0f;
constexpr float kGccEvidenceWeight = 15.0f;
constexpr float kGccEarlierPathWeight = 5.0f;
constexpr float kGccEarlierPathScore = 0.5f;
constexpr float kGccEarlierPathPeak = 0.1f;
// The correlation's lags in blocks, with each block's least and largest
// magnitude, so that a search over a range of lags reads whole blocks by
// their extremes. The blocks cover the search range.
constexpr int32_t kGccBlock = 64;
constexpr int32_t kGccBlocks = (kGccLagMax + kGccBlock - 1) / kGccBlock;

}  // namespace

struct RuvoDelayEstimatorGccPhat {
  int32_t rate;
  int32_t window_length;
  int32_t bins;
  int64_t samples_processed;
  float smoothing;
  RuvoResampler* near_resampler;
  RuvoResampler* far_resampler;
  float* far_history;
  float* near_history;
  int32_t window_start;
  float* far_window;
  float* near_window;
  RuvoSplitComplex smoothed_cross;
  float* lag_score;
  float candidate;
  float candidate_weight;
  float candidate_peak;
  int32_t delay;
  int32_t stable;
  int32_t stat_count;
  float stat_m2;
  float stat_mean;
  float prominence;
  int32_t jitter;
  // The frame object, for its engine setup: the transforms run on the
  // engine's packed spectra.
  RuvoRealFft* fft;
  // N floats for the engine.
  float* work;
  int32_t ai_echo_cancel;
  int32_t bin_limit;
  // The engine's packed spectra: [Re X0, Re X(N/2), Re X1, Im X1, …].
  float* far_packed;
  float* near_packed;
  // The phase-transformed spectrum, packed; the bin at N/2 stays zero.
  float* weighted_packed;
  float* correlation;
  float block_min[kGccBlocks];
  float block_max[kGccBlocks];
  // A magnitude in the blocks is not a number: the searches then take the
  // library's scans, which define where such a value leaves them.
  int32_t correlation_nan;
  // The converted blocks: at most one window plus the converter's extra
  // sample.
  int16_t* far_block;
  int16_t* near_block;
};

namespace {

float* GccFloats(int n) {
  return static_cast<float*>(RuvoMemory_AlignedCalloc(static_cast<size_t>(n), sizeof(float)));
}

bool GccMakeSpectrum(RuvoSplitComplex* s) {
  s->re = GccFloats(kGccBins);
  s->im = GccFloats(kGccBins);
  s->length = kGccBins;
  return s->re && s->im;
}

void GccFreeSpectrum(RuvoSplitComplex* s) {
  RuvoMemory_Free(s->re);
  RuvoMemory_Free(s->im);
}

void GccZeroSpectrum(RuvoSplitComplex* s) {
  memset(s->re, 0, kGccBins * sizeof(float));
  memset(s->im, 0, kGccBins * sizeof(float));
}

float GccToMs(float samples) {
  return samples * 1000.0f / static_cast<float>(kGccRate);
}

long long GccPtsMs(const RuvoDelayEstimatorGccPhat* h) {
  return static_cast<long long>(h->samples_processed * 1000 / h->rate);
}

// Slides both windows left by m samples.
void GccSlide(RuvoDelayEstimatorGccPhat* h, int m) {
  if (h->window_start + kGccWindow + m > kGccHistory) {
    const size_t kept = static_cast<size_t>(kGccWindow - m) * sizeof(float);
    memmove(h->far_history, h->far_window + m, kept);
    memmove(h->near_history, h->near_window + m, kept);
    h->window_start = 0;
  } else {
    h->window_start += m;
  }
  h->far_window = h->far_history + h->window_start;
  h->near_window = h->near_history + h->window_start;
}

// Puts `count` converted samples into a window's last m, zeros for any the
// converter did not deliver.
void GccAppend(float* window, const int16_t* block, int count, int m) {
  const int fresh = count < m ? count : m;
  RuvoMath_S16ToFloat(window + kGccWindow - m, block, fresh, 1.0f);
  memset(window + kGccWindow - m + fresh, 0, static_cast<size_t>(m - fresh) * sizeof(float));
}

// Steps 4 to 6 on bins [1, limit), in one pass, on the engine's packed
// spectra (bin k at 2k and 2k + 1, unscaled): the spectra scaled by 1/N as
// the real FFT frame object scales them, the cross-spectrum N[k]·conj(F[k]),
// its smoothing S[k] = (1 − a)·C[k] + a·S[k] and the phase transform
// S[k] / max(|S[k]|, floor), written packed for the inverse. Four bins at a
// time with the scalar operations (sqrt and division are exact in both
// forms, and a NaN magnitude takes the floor either way). The bins from the
// limit on stay zero from creation: their cross-spectrum is never formed, so
// nothing smooths into them.
inline void GccSpectrumBin(float nr, float ni, float fr, float fi, float beta, float alpha,
                           float* sr, float* si, float* wr, float* wi) {
  const float c_r = nr * fr + ni * fi;
  const float c_i = ni * fr - nr * fi;
  *sr = c_r * beta + *sr * alpha;
  *si = c_i * beta + *si * alpha;
  const float magnitude = sqrtf(*sr * *sr + *si * *si);
  const float scale = 1.0f / (magnitude > kGccMagnitudeFloor ? magnitude : kGccMagnitudeFloor);
  *wr = *sr * scale;
  *wi = *si * scale;
}

void GccSpectrumStep(const float* near, const float* far, float* sr, float* si, float* weighted,
                     int k, int limit, float alpha) {
  const float beta = 1.0f - alpha;
  const float scale = 1.0f / static_cast<float>(kGccWindow);
#if defined(__SSE2__)
  const __m128 floor = _mm_set1_ps(kGccMagnitudeFloor);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 a = _mm_set1_ps(alpha);
  const __m128 b = _mm_set1_ps(beta);
  const __m128 s = _mm_set1_ps(scale);
  for (; k + 4 <= limit; k += 4) {
    const __m128 n0 = _mm_loadu_ps(near + 2 * k), n1 = _mm_loadu_ps(near + 2 * k + 4);
    const __m128 f0 = _mm_loadu_ps(far + 2 * k), f1 = _mm_loadu_ps(far + 2 * k + 4);
    const __m128 n_r = _mm_mul_ps(_mm_shuffle_ps(n0, n1, _MM_SHUFFLE(2, 0, 2, 0)), s);
    const __m128 n_i = _mm_mul_ps(_mm_shuffle_ps(n0, n1, _MM_SHUFFLE(3, 1, 3, 1)), s);
    const __m128 f_r = _mm_mul_ps(_mm_shuffle_ps(f0, f1, _MM_SHUFFLE(2, 0, 2, 0)), s);
    const __m128 f_i = _mm_mul_ps(_mm_shuffle_ps(f0, f1, _MM_SHUFFLE(3, 1, 3, 1)), s);
    const __m128 c_r = _mm_add_ps(_mm_mul_ps(n_r, f_r), _mm_mul_ps(n_i, f_i));
    const __m128 c_i = _mm_sub_ps(_mm_mul_ps(n_i, f_r), _mm_mul_ps(n_r, f_i));
    const __m128 r = _mm_add_ps(_mm_mul_ps(c_r, b), _mm_mul_ps(_mm_loadu_ps(sr + k), a));
    const __m128 i = _mm_add_ps(_mm_mul_ps(c_i, b), _mm_mul_ps(_mm_loadu_ps(si + k), a));
    _mm_storeu_ps(sr + k, r);
    _mm_storeu_ps(si + k, i);
    const __m128 magnitude = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(r, r), _mm_mul_ps(i, i)));
    const __m128 w = _mm_div_ps(one, _mm_max_ps(magnitude, floor));
    const __m128 w_r = _mm_mul_ps(r, w), w_i = _mm_mul_ps(i, w);
    _mm_storeu_ps(weighted + 2 * k, _mm_unpacklo_ps(w_r, w_i));
    _mm_storeu_ps(weighted + 2 * k + 4, _mm_unpackhi_ps(w_r, w_i));
  }
#endif
  for (; k < limit; ++k) {
    GccSpectrumBin(near[2 * k] * scale, near[2 * k + 1] * scale, far[2 * k] * scale,
                   far[2 * k + 1] * scale, beta, alpha, sr + k, si + k, weighted + 2 * k,
                   weighted + 2 * k + 1);
  }
}

#if defined(RUVO_CPU_AVX2_FORMS)
// Eight bins at a time, then the baseline form on the rest. A shuffle within
// the halves leaves bins 0, 1, 4, 5 | 2, 3, 6, 7; a cross-half permute puts
// them back in order.
RUVO_CPU_AVX2_FORM inline __m256 GccHalf(const float* packed, int k, int imag) {
  const __m256 lo = _mm256_loadu_ps(packed + 2 * k);
  const __m256 hi = _mm256_loadu_ps(packed + 2 * k + 8);
  const __m256 mixed = imag ? _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))
                            : _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_castpd_ps(
      _mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(3, 1, 2, 0)));
}

RUVO_CPU_AVX2_FORM void GccSpectrumStepAvx2(const float* near, const float* far, float* sr,
                                            float* si, float* weighted, int k, int limit,
                                            float alpha) {
  const float beta = 1.0f - alpha;
  const __m256 floor = _mm256_set1_ps(kGccMagnitudeFloor);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 a = _mm256_set1_ps(alpha);
  const __m256 b = _mm256_set1_ps(beta);
  const __m256 s = _mm256_set1_ps(1.0f / static_cast<float>(kGccWindow));
  for (; k + 8 <= limit; k += 8) {
    const __m256 n_r = _mm256_mul_ps(GccHalf(near, k, 0), s);
    const __m256 n_i = _mm256_mul_ps(GccHalf(near, k, 1), s);
    const __m256 f_r = _mm256_mul_ps(GccHalf(far, k, 0), s);
    const __m256 f_i = _mm256_mul_ps(GccHalf(far, k, 1), s);
    const __m256 c_r = _mm256_add_ps(_mm256_mul_ps(n_r, f_r), _mm256_mul_ps(n_i, f_i));
    const __m256 c_i = _mm256_sub_ps(_mm256_mul_ps(n_i, f_r), _mm256_mul_ps(n_r, f_i));
    const __m256 r =
        _mm256_add_ps(_mm256_mul_ps(c_r, b), _mm256_mul_ps(_mm256_loadu_ps(sr + k), a));
    const __m256 i =
        _mm256_add_ps(_mm256_mul_ps(c_i, b), _mm256_mul_ps(_mm256_loadu_ps(si + k), a));
    _mm256_storeu_ps(sr + k, r);
    _mm256_storeu_ps(si + k, i);
    const __m256 magnitude =
        _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(r, r), _mm256_mul_ps(i, i)));
    const __m256 w = _mm256_div_ps(one, _mm256_max_ps(magnitude, floor));
    const __m256 w_r = _mm256_mul_ps(r, w), w_i = _mm256_mul_ps(i, w);
    // Bins 0, 1, 4, 5 and 2, 3, 6, 7 interleaved; the halves put in order.
    const __m256 lo = _mm256_unpacklo_ps(w_r, w_i);
    const __m256 hi = _mm256_unpackhi_ps(w_r, w_i);
    _mm256_storeu_ps(weighted + 2 * k, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(weighted + 2 * k + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  GccSpectrumStep(near, far, sr, si, weighted, k, limit, alpha);
}
#endif

// |c| / N on every lag, with the blocks' extremes and whether a block holds
// a NaN. Four lags at a time; the same product per lag as the scalar form.
int GccMagnitudes(float* c, float* block_min, float* block_max) {
  const float inverse_n = 1.0f / static_cast<float>(kGccWindow);
  int nan = 0;
  int i = 0;
#if defined(__SSE2__)
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 scale = _mm_set1_ps(inverse_n);
  __m128 unordered = _mm_setzero_ps();
  for (int b = 0; b < kGccBlocks; ++b) {
    __m128 low = _mm_set1_ps(INFINITY), high = _mm_setzero_ps();
    for (int end = i + kGccBlock; i < end; i += 4) {
      const __m128 m = _mm_mul_ps(_mm_andnot_ps(sign, _mm_loadu_ps(c + i)), scale);
      _mm_storeu_ps(c + i, m);
      low = _mm_min_ps(low, m);
      high = _mm_max_ps(high, m);
      unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(m, m));
    }
    float lanes[8];
    _mm_storeu_ps(lanes, low);
    _mm_storeu_ps(lanes + 4, high);
    block_min[b] = fminf(fminf(lanes[0], lanes[1]), fminf(lanes[2], lanes[3]));
    block_max[b] = fmaxf(fmaxf(lanes[4], lanes[5]), fmaxf(lanes[6], lanes[7]));
  }
  nan = _mm_movemask_ps(unordered) != 0;
#else
  for (int b = 0; b < kGccBlocks; ++b) {
    float low = INFINITY, high = 0.0f;
    for (int end = i + kGccBlock; i < end; ++i) {
      c[i] = fabsf(c[i]) * inverse_n;
      nan |= c[i] != c[i];
      low = c[i] < low ? c[i] : low;
      high = c[i] > high ? c[i] : high;
    }
    block_min[b] = low;
    block_max[b] = high;
  }
#endif
  for (; i < kGccWindow; ++i)
    c[i] = fabsf(c[i]) * inverse_n;
  return nan;
}

// Steps 3 to 7: the magnitude of the phase-transformed, smoothed
// cross-correlation. The engine's transforms on the packed spectra: the
// frame object's split form would only unpack and repack them.
void GccCorrelate(RuvoDelayEstimatorGccPhat* h) {
  const RuvoFftSetup* setup = h->fft->setup;
  RuvoFft_TransformOrdered(setup, h->far_window, h->far_packed, h->work, RUVO_FFT_FORWARD);
  RuvoFft_TransformOrdered(setup, h->near_window, h->near_packed, h->work, RUVO_FFT_FORWARD);
  // Bin 0 as the frame object forms it (the bin at N/2 is past the limit):
  // divided by N, no imaginary part.
  const float n = static_cast<float>(kGccWindow);
  float unused_im0 = 0.0f;
  GccSpectrumBin(h->near_packed[0] / n, 0.0f, h->far_packed[0] / n, 0.0f, 1.0f - h->smoothing,
                 h->smoothing, &h->smoothed_cross.re[0], &h->smoothed_cross.im[0],
                 &h->weighted_packed[0], &unused_im0);
  RUVO_CPU_CALL_FORM(GccSpectrumStep, h->near_packed, h->far_packed, h->smoothed_cross.re,
                     h->smoothed_cross.im, h->weighted_packed, 1, h->bin_limit, h->smoothing);
  RuvoFft_TransformOrdered(setup, h->weighted_packed, h->correlation, h->work, RUVO_FFT_BACKWARD);
  h->correlation_nan = GccMagnitudes(h->correlation, h->block_min, h->block_max);
}

// The largest (or least) magnitude on lags [begin, end), begin < end:
// whole blocks by their extremes.
template <bool kLargest>
float GccRangeExtreme(const RuvoDelayEstimatorGccPhat* h, int begin, int end) {
  const float* c = h->correlation;
  const auto better = [](float a, float b) { return kLargest ? a > b : a < b; };
  float e = c[begin];
  int i = begin + 1;
  for (; i < end && i % kGccBlock != 0; ++i)
    e = better(c[i], e) ? c[i] : e;
  for (; i + kGccBlock <= end; i += kGccBlock) {
    const float block = kLargest ? h->block_max[i / kGccBlock] : h->block_min[i / kGccBlock];
    e = better(block, e) ? block : e;
  }
  for (; i < end; ++i)
    e = better(c[i], e) ? c[i] : e;
  return e;
}

// The first lag in [begin, end) holding `value`, which the range holds.
int GccFirstLagOf(const RuvoDelayEstimatorGccPhat* h, int begin, int end, float value,
                  bool largest) {
  const float* c = h->correlation;
  int i = begin;
  for (; i < end && i % kGccBlock != 0; ++i) {
    if (c[i] == value)
      return i;
  }
  // Skip the whole blocks whose extreme falls short of the value.
  for (; i + kGccBlock <= end; i += kGccBlock) {
    const int b = i / kGccBlock;
    if (largest ? h->block_max[b] == value : h->block_min[b] == value)
      break;
  }
  for (; i < end; ++i) {
    if (c[i] == value)
      return i;
  }
  return begin;
}

// The argmin and argmax over [begin, end) as RuvoMath_ArgMinMax gives them.
void GccArgMinMax(RuvoDelayEstimatorGccPhat* h, int begin, int end, int* i_min, int* i_max) {
  if (h->correlation_nan) {
    RuvoFloatVector correlation = {h->correlation, kGccWindow, 0};
    RuvoMath_ArgMinMax(i_min, i_max, &correlation, begin, end);
    return;
  }
  *i_min = GccFirstLagOf(h, begin, end, GccRangeExtreme<false>(h, begin, end), false);
  *i_max = GccFirstLagOf(h, begin, end, GccRangeExtreme<true>(h, begin, end), true);
}

// The magnitude at RuvoMath_ArgMax over [begin, end), begin < end.
float GccRangePeak(RuvoDelayEstimatorGccPhat* h, int begin, int end) {
  if (h->correlation_nan) {
    RuvoFloatVector correlation = {h->correlation, kGccWindow, 0};
    return h->correlation[RuvoMath_ArgMax(&correlation, begin, end)];
  }
  return GccRangeExtreme<true>(h, begin, end);
}

void GccAccept(RuvoDelayEstimatorGccPhat* h) {
  const float old_delay = static_cast<float>(h->delay > 0 ? h->delay : 0);
  RUVO_LOG(RUVO_LOG_DELAY_ESTIMATE_CHANGED, "[addr=%p] delay estimate: pts %lld ms, delay %f -> %f",
           static_cast<void*>(h), GccPtsMs(h), static_cast<double>(GccToMs(old_delay)),
           static_cast<double>(GccToMs(h->candidate)));
  h->delay = static_cast<int32_t>(h->candidate);
  memset(h->lag_score, 0, kGccWindow * sizeof(float));
}

// Steps 8 to 17 on the correlation of this call.
int GccDecide(RuvoDelayEstimatorGccPhat* h, const int16_t* near, int m) {
  int i_min = 0;
  int i_max = 0;
  GccArgMinMax(h, kGccLagMin, kGccLagMax, &i_min, &i_max);
  const float base = h->correlation[i_min];
  const float ref = h->stable == 1 && h->delay >= 0 ? h->correlation[h->delay] : base;
  const float peak = h->correlation[i_max];
  float second = 0.0f;
  if (i_max + kGccTolerance < kGccLagMax)
    second = GccRangePeak(h, i_max + kGccTolerance, kGccLagMax);
  if (kGccTolerance < i_max - kGccTolerance) {
    const float before = GccRangePeak(h, kGccTolerance, i_max - kGccTolerance);
    second = before > second ? before : second;
  }
  h->prominence = peak - base;
  if (i_max <= 0 || peak <= 0.0f || h->prominence < kGccMinProminence)
    return 0;

  if (fabsf(static_cast<float>(i_max) - h->candidate) > kGccTolerance) {
    h->candidate = static_cast<float>(i_max);
    h->candidate_weight = 0.0f;
    h->candidate_peak = 0.0f;
  }
  const float activity = sqrtf(RuvoMath_S16MeanSquare(near, m) * 0.0004f);
  h->candidate_weight += activity < 1.0f ? activity : 1.0f;
  if (peak >= h->candidate_peak)
    h->candidate_peak = peak;

  const float dist = fabsf(h->candidate - static_cast<float>(h->delay));
  const float second_rise = second - base;
  h->jitter = h->stable == 1 && ((dist > kGccTolerance && h->prominence >= kGccJitterProminence) ||
                                 (dist <= kGccTolerance && second_rise >= 0.5f * h->prominence &&
                                  second_rise >= kGccJitterProminence))
                  ? 1
                  : 0;

  const int candidate_index = static_cast<int>(h->candidate);
  if (dist <= kGccTolerance && h->candidate_weight >= kGccConfirmWeight &&
      h->lag_score[candidate_index] >= kGccScoreMax && h->stable == 0) {
    RUVO_LOG(RUVO_LOG_ORDINARY, "[addr=%p] delay estimate: pts %lld ms, delay stable %f",
             static_cast<void*>(h), GccPtsMs(h),
             static_cast<double>(GccToMs(static_cast<float>(h->delay > 0 ? h->delay : 0))));
    h->stable = 1;
  } else if (h->stable == 0) {
    const float mean_before = h->stat_mean;
    ++h->stat_count;
    h->stat_mean = RuvoMath_RunningMean(h->stat_count, mean_before, h->prominence);
    h->stat_m2 = RuvoMath_RunningVarianceSum(h->stat_count, h->stat_m2, mean_before, h->stat_mean,
                                             h->prominence);
  }

  const int from = i_max - kGccTolerance > 0 ? i_max - kGccTolerance : 0;
  const int to = i_max + kGccTolerance < kGccWindow ? i_max + kGccTolerance : kGccWindow;
  for (int i = from; i < to; ++i) {
    const float rise = h->correlation[i] - ref;
    const float score = h->lag_score[i] + (rise > 0.0f ? rise : 0.0f);
    h->lag_score[i] = score > kGccScoreMax ? kGccScoreMax : (score < 0.0f ? 0.0f : score);
  }

  if (dist <= kGccTolerance)
    return 0;
  const float score = h->lag_score[candidate_index];
  const float fast_threshold = 0.2f * sqrtf(h->stat_m2) + h->stat_mean;
  const bool fast = h->stable == 0 &&
                    h->prominence >= (fast_threshold > 0.12f ? fast_threshold : 0.12f) &&
                    h->candidate_weight >= 1.0f;
  const bool evidence = score >= kGccScoreMax && h->candidate_weight >= kGccEvidenceWeight;
  const bool earlier_path =
      h->ai_echo_cancel == 1 && h->candidate > kGccTolerance &&
      h->candidate < static_cast<float>(h->delay - kGccTolerance) &&
      h->candidate_weight >= kGccEarlierPathWeight && score >= kGccEarlierPathScore &&
      h->candidate_peak >= kGccEarlierPathPeak;
  if (!fast && !evidence && !earlier_path)
    return 0;
  GccAccept(h);
  return 1;
}

}  // namespace

RuvoDelayEstimatorGccPhat* RuvoDelayEstimatorGccPhat_Create(void) {
  RuvoDelayEstimatorGccPhat* h = static_cast<RuvoDelayEstimatorGccPhat*>(
      RuvoMemory_Calloc(1, sizeof(RuvoDelayEstimatorGccPhat)));
  if (!h)
    return NULL;
  h->rate = kGccRate;
  h->window_length = kGccWindow;
  h->bins = kGccBins;
  h->bin_limit = kGccBinLimit;
  h->smoothing = kGccSmoothing;
  h->delay = -1;
  bool ok = (h->near_resampler = RuvoResampler_Create()) != NULL &&
            (h->far_resampler = RuvoResampler_Create()) != NULL &&
            (h->far_history = GccFloats(kGccHistory)) != NULL &&
            (h->near_history = GccFloats(kGccHistory)) != NULL &&
            GccMakeSpectrum(&h->smoothed_cross) &&
            (h->lag_score = GccFloats(kGccWindow)) != NULL &&
            (h->fft = RuvoRealFft_Create(kGccWindow, 0, 0)) != NULL &&
            (h->work = GccFloats(kGccWindow)) != NULL &&
            (h->far_packed = GccFloats(kGccWindow)) != NULL &&
            (h->near_packed = GccFloats(kGccWindow)) != NULL &&
            (h->weighted_packed = GccFloats(kGccWindow)) != NULL &&
            (h->correlation = GccFloats(kGccWindow)) != NULL;
  if (ok) {
    h->far_block =
        static_cast<int16_t*>(RuvoMemory_AlignedCalloc(kGccWindow + 1, sizeof(int16_t)));
    h->near_block =
        static_cast<int16_t*>(RuvoMemory_AlignedCalloc(kGccWindow + 1, sizeof(int16_t)));
    ok = h->far_block && h->near_block;
  }
  if (!ok) {
    RuvoDelayEstimatorGccPhat_Free(h);
    return NULL;
  }
  h->far_window = h->far_history;
  h->near_window = h->near_history;
  return h;
}

void RuvoDelayEstimatorGccPhat_Free(RuvoDelayEstimatorGccPhat* handle) {
  if (!handle)
    return;
  RuvoResampler_Free(handle->near_resampler);
  RuvoResampler_Free(handle->far_resampler);
  RuvoMemory_Free(handle->far_history);
  RuvoMemory_Free(handle->near_history);
  GccFreeSpectrum(&handle->smoothed_cross);
  RuvoMemory_Free(handle->lag_score);
  RuvoRealFft_Free(handle->fft);
  RuvoMemory_Free(handle->work);
  RuvoMemory_Free(handle->far_packed);
  RuvoMemory_Free(handle->near_packed);
  RuvoMemory_Free(handle->weighted_packed);
  RuvoMemory_Free(handle->correlation);
  RuvoMemory_Free(handle->far_block);
  RuvoMemory_Free(handle->near_block);
  RuvoMemory_Free(handle);
}

void RuvoDelayEstimatorGccPhat_Reset(RuvoDelayEstimatorGccPhat* handle, bool full) {
  if (!handle)
    return;
  handle->samples_processed = 0;
  handle->smoothing = kGccSmoothing;
  // The history past the window is written before it is read.
  handle->window_start = 0;
  handle->far_window = handle->far_history;
  handle->near_window = handle->near_history;
  memset(handle->far_window, 0, kGccWindow * sizeof(float));
  memset(handle->near_window, 0, kGccWindow * sizeof(float));
  GccZeroSpectrum(&handle->smoothed_cross);
  memset(handle->lag_score, 0, kGccWindow * sizeof(float));
  handle->prominence = 0.0f;
  handle->jitter = 0;
  handle->candidate_weight = 0.0f;
  handle->candidate_peak = 0.0f;
  if (full) {
    handle->candidate = 0.0f;
    handle->delay = -1;
  }
  handle->stable = 0;
  handle->stat_count = 0;
  handle->stat_m2 = 0.0f;
  handle->stat_mean = 0.0f;
}

void RuvoDelayEstimatorGccPhat_SetDelay(RuvoDelayEstimatorGccPhat* handle, float delay_ms) {
  if (!handle)
    return;
  RuvoDelayEstimatorGccPhat_Reset(handle, true);
  const float samples = delay_ms * 0.001f * static_cast<float>(handle->rate);
  // Out of int range (or NaN) would not convert: such a seed is no delay.
  if (samples > -2147483648.0f && samples < 2147483520.0f)
    handle->delay = static_cast<int32_t>(samples);
}

int RuvoDelayEstimatorGccPhat_Process(RuvoDelayEstimatorGccPhat* handle, const int16_t* far,
                                      const int16_t* near, int in_rate, int in_channels,
                                      int samples) {
  if (!handle || !far || !near || in_rate <= 0 || samples <= 0 ||
      (in_channels != 1 && in_channels != 2))
    return 0;
  // The converted block must fit a window (and the block buffers).
  if (static_cast<int64_t>(kGccRate) * samples / in_rate > kGccWindow)
    return 0;
  const int far_count = RuvoResampler_Process(handle->far_resampler, far, in_rate, in_channels,
                                              samples, kGccRate, 1, handle->far_block);
  const int m = RuvoResampler_Process(handle->near_resampler, near, in_rate, in_channels, samples,
                                      kGccRate, 1, handle->near_block);
  if (m <= 0 || m > kGccWindow)
    return 0;
  handle->samples_processed += m;
  GccSlide(handle, m);
  GccAppend(handle->far_window, handle->far_block, far_count, m);
  GccAppend(handle->near_window, handle->near_block, m, m);
  GccCorrelate(handle);
  return GccDecide(handle, handle->near_block, m);
}

void RuvoDelayEstimatorGccPhat_GetDelay(const RuvoDelayEstimatorGccPhat* handle, float* delay_ms) {
  if (handle && delay_ms)
    *delay_ms = GccToMs(static_cast<float>(handle->delay > 0 ? handle->delay : 0));
}

void RuvoDelayEstimatorGccPhat_GetConfidence(const RuvoDelayEstimatorGccPhat* handle,
                                             float* value) {
  if (handle && value)
    *value = handle->prominence;
}

void RuvoDelayEstimatorGccPhat_GetStable(const RuvoDelayEstimatorGccPhat* handle, int* value) {
  if (handle && value)
    *value = handle->stable;
}

void RuvoDelayEstimatorGccPhat_SetAiEchoCancel(RuvoDelayEstimatorGccPhat* handle, int on) {
  if (handle)
    handle->ai_echo_cancel = on;
}

int RuvoDelayEstimatorGccPhat_GetJitter(const RuvoDelayEstimatorGccPhat* handle) {
  return handle ? handle->jitter : -13;
}

const float* RuvoDelayEstimatorGccPhat_GetCorrelation(const RuvoDelayEstimatorGccPhat* handle) {
  return handle ? handle->correlation : NULL;
}

int RuvoDelayEstimatorGccPhat_GetDelaySamples(const RuvoDelayEstimatorGccPhat* handle) {
  return handle ? handle->delay : -1;
}

float RuvoDelayEstimatorGccPhat_GetCandidateWeight(const RuvoDelayEstimatorGccPhat* handle) {
  return handle ? handle->candidate_weight : 0.0f;
}
