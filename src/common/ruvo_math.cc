/*
 * Implements the stateless math helpers declared in ruvo_math.h. Sums over arrays go through
 * RuvoMathSum's four partial lanes, so results can differ in the last bits from a plain
 * left-to-right sum. Float-to-16-bit conversion and the partitioned complex multiply-accumulate
 * each have a scalar form and, when RUVO_CPU_AVX2_FORMS is defined, an AVX2 form. Both are reached
 * through RUVO_CPU_CALL_FORM and give the same clamping and the same per-bin partition order.
 * Plane conversions share one size check, and the k-th selection works on a caller-owned scratch.
 */
#include "src/common/ruvo_math.h"

#include <math.h>
#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/base/time/time.h"
#include "src/common/ruvo_cpu.h"
#include "src/common/ruvo_memory.h"

namespace {

// Four partial sums, so that the compiler keeps them in one vector register.
template <typename Term>
float RuvoMathSum(int n, Term term) {
  // Lane j holds the terms whose index is congruent to j mod 4.
  float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int j = 0; j < 4; ++j)
      lanes[j] += term(i + j);
  }
  // The tail keeps the same lane rule; for n = 6, term 4 goes to lane 0 and term 5 to lane 1.
  for (; i < n; ++i)
    lanes[i & 3] += term(i);
  // The lanes are combined pairwise in a fixed order, so the result depends only on the terms, not
  // on any register layout.
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// out += a·b over n bins, four at a time so that the compiler runs them in
// one vector register; the arrays are distinct, as the callers promise.
void RuvoMathComplexMultiplyAdd(const float* __restrict ar, const float* __restrict ai,
                                const float* __restrict br, const float* __restrict bi,
                                float* __restrict re, float* __restrict im, int n) {
  int k = 0;
  // The four bins of each group are independent, so the loop carries no dependency between them.
  for (; k + 4 <= n; k += 4) {
    re[k] += ar[k] * br[k] - ai[k] * bi[k];
    re[k + 1] += ar[k + 1] * br[k + 1] - ai[k + 1] * bi[k + 1];
    re[k + 2] += ar[k + 2] * br[k + 2] - ai[k + 2] * bi[k + 2];
    re[k + 3] += ar[k + 3] * br[k + 3] - ai[k + 3] * bi[k + 3];
    im[k] += ar[k] * bi[k] + ai[k] * br[k];
    im[k + 1] += ar[k + 1] * bi[k + 1] + ai[k + 1] * br[k + 1];
    im[k + 2] += ar[k + 2] * bi[k + 2] + ai[k + 2] * br[k + 2];
    im[k + 3] += ar[k + 3] * bi[k + 3] + ai[k + 3] * br[k + 3];
  }
  // The remaining 0 to 3 bins when n is not a multiple of 4.
  for (; k < n; ++k) {
    re[k] += ar[k] * br[k] - ai[k] * bi[k];
    im[k] += ar[k] * bi[k] + ai[k] * br[k];
  }
}

// The square of a 16-bit sample, exact in 32 bits (32768² = 2^30 fits).
inline float RuvoMathS16Square(int16_t sample) {
  const int32_t s = sample;
  return static_cast<float>(s * s);
}

// Each square is exact, but the float sums round once they pass 2^24.
float RuvoMathS16SumOfSquares(const int16_t* x, int n) {
  return RuvoMathSum(n, [x](int i) { return RuvoMathS16Square(x[i]); });
}

inline float RuvoMathLevelDb(float magnitude) {
  // Zero gives the floor instead of the logarithm of 0.
  return magnitude == 0.0f ? RUVO_MATH_DB_FLOOR : 20.0f * RuvoMath_FastLog10(magnitude);
}

inline float RuvoMathExp10(float v) { return powf(10.0f, v); }

// Whether a plane conversion can run: counts of at least 1 and frames that
// fit a plane.
inline bool RuvoMathPlanesFit(int channels, int frames) {
  // Frames are capped at the stride so that plane c never runs into plane c + 1.
  return channels >= 1 && frames >= 1 && frames <= RUVO_MATH_PLANE_STRIDE;
}

template <typename Sample>
void RuvoMathDeinterleave(Sample* planes, const Sample* in, int channels, int frames) {
  if (!RuvoMathPlanesFit(channels, frames))
    return;
  for (int c = 0; c < channels; ++c) {
    // 64-bit offsets keep c × 1920 and i × channels from overflowing int.
    Sample* plane = planes + static_cast<int64_t>(c) * RUVO_MATH_PLANE_STRIDE;
    for (int i = 0; i < frames; ++i)
      plane[i] = in[static_cast<int64_t>(i) * channels + c];
  }
}

template <typename Sample>
void RuvoMathInterleave(Sample* out, const Sample* planes, int channels, int frames) {
  if (!RuvoMathPlanesFit(channels, frames))
    return;
  for (int c = 0; c < channels; ++c) {
    const Sample* plane = planes + static_cast<int64_t>(c) * RUVO_MATH_PLANE_STRIDE;
    for (int i = 0; i < frames; ++i)
      out[static_cast<int64_t>(i) * channels + c] = plane[i];
  }
}

}  // namespace

float RuvoMath_AmplitudeToDb(float x) {
  // x != x holds only for NaN.
  if (x != x)
    return RUVO_MATH_DB_FLOOR;
  return RuvoMathLevelDb(x);
}

// 32768 scales to 1.0, which is 0 dB; 16384 gives about −6.02 dB.
float RuvoMath_S16AmplitudeToDb(float x) { return RuvoMath_AmplitudeToDb(x * (1.0f / 32768.0f)); }

float RuvoMath_PowerToDb(float p) {
  // The negated test catches 0, negative values and NaN together.
  if (!(p > 0.0f))
    return RUVO_MATH_DB_FLOOR;
  return 10.0f * RuvoMath_FastLog10(p);
}

float RuvoMath_DbToAmplitude(float db) {
  // Infinities and NaN map to amplitude 0, the level of silence.
  if (!isfinite(db))
    return 0.0f;
  // For example, −6 dB gives 10^−0.3 ≈ 0.501.
  return RuvoMathExp10(db * 0.05f);
}

float RuvoMath_DbToS16Amplitude(float db) {
  if (!isfinite(db))
    return 0.0f;
  // 0 dB gives full scale, 32768.
  return RuvoMathExp10(db * 0.05f) * 32768.0f;
}

float RuvoMath_DbToPower(float db) {
  if (!isfinite(db))
    return 0.0f;
  // 10 dB gives a power of 10.
  return RuvoMathExp10(db * 0.1f);
}

RuvoPeakRmsDb RuvoMath_S16PeakRmsDb(const int16_t* x, int n) {
  if (n <= 0)
    return {RUVO_MATH_DB_FLOOR, RUVO_MATH_DB_FLOOR};
  const float peak = RuvoMath_S16MaxAbs(x, n);
  // The mean square is taken before the root; a frame of all 16384 gives RMS 16384, about −6 dB.
  const float rms = sqrtf(RuvoMathS16SumOfSquares(x, n) / static_cast<float>(n));
  // The peak of a frame holding −32768 is 32768, which scales to 1.0, 0 dB.
  return {RuvoMathLevelDb(peak * (1.0f / 32768.0f)), RuvoMathLevelDb(rms * (1.0f / 32768.0f))};
}

float RuvoMath_Mean(const float* x, int n) {
  if (n <= 0)
    return 0.0f;
  return RuvoMathSum(n, [x](int i) { return x[i]; }) / static_cast<float>(n);
}

float RuvoMath_MaxAbs(const float* x, int n) {
  float largest = 0.0f;
  for (int i = 0; i < n; ++i) {
    // A NaN makes `a > largest` false, so it never replaces the maximum.
    const float a = fabsf(x[i]);
    largest = a > largest ? a : largest;
  }
  return largest;
}

float RuvoMath_S16MaxAbs(const int16_t* x, int n) {
  int32_t largest = 0;
  for (int i = 0; i < n; ++i) {
    // −(−32768) is formed in 32 bits, so it gives 32768 without wrapping.
    const int32_t a = x[i] < 0 ? -static_cast<int32_t>(x[i]) : x[i];
    largest = a > largest ? a : largest;
  }
  return static_cast<float>(largest);
}

float RuvoMath_S16MeanSquare(const int16_t* x, int n) {
  if (n < 1)
    return 0.0f;
  return RuvoMathS16SumOfSquares(x, n) / static_cast<float>(n);
}

float RuvoMath_Rms(const float* x, int n) {
  if (n < 1)
    return 0.0f;
  return sqrtf(RuvoMathSum(n, [x](int i) { return x[i] * x[i]; }) / static_cast<float>(n));
}

float RuvoMath_DotProduct(const float* a, const float* b, int n) {
  if (n < 2)
    return 0.0f;
  // n & ~1 drops an odd last element; for n = 5 only pairs 0 to 3 are summed.
  return RuvoMathSum(n & ~1, [a, b](int i) { return a[i] * b[i]; });
}

float RuvoMath_RunningMean(int n, float mean, float x) {
  if (n < 1)
    return 0.0f;
  // For samples 1 then 3: n = 2, mean 1 and x = 3 give 1 + 2/2 = 2.
  return mean + (x - mean) / static_cast<float>(n);
}

float RuvoMath_RunningVarianceSum(int n, float sum, float mean_before, float mean_after,
                                  float x) {
  if (n < 1)
    return 0.0f;
  // Continuing that example: 0 + (3 − 2)·(3 − 1) = 2, and 2 / 2 gives variance 1.
  return sum + (x - mean_after) * (x - mean_before);
}

// a must fall below b by more than 0.00001; equal or nearly equal values count as not less.
bool RuvoMath_IsLess(float a, float b) { return a < b - 0.00001f; }

void RuvoMath_S16ToFloat(float* out, const int16_t* in, int n, float scale) {
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<float>(in[i]) * scale;
}

namespace {

// RuvoMath_FloatToS16 sample by sample: the baseline form, and the AVX2
// form's tail.
inline __attribute__((always_inline)) void MathFloatToS16(int16_t* out, const float* in, int n,
                                                          float scale) {
  for (int i = 0; i < n; ++i) {
    const float v = in[i] * scale;
    // Written so that NaN fails the first test and lands on −32768.
    int16_t sample;
    if (!(v > -32768.0f))
      sample = -32768;
    else if (v >= 32767.0f)
      sample = 32767;
    else
      sample = static_cast<int16_t>(v);
    out[i] = sample;
  }
}

#if defined(RUVO_CPU_AVX2_FORMS)
// Eight samples at a time: the same product, the truncation of the values
// inside the range and the same two limits (NaN below).
RUVO_CPU_AVX2_FORM void MathFloatToS16Avx2(int16_t* out, const float* in, int n, float scale) {
  const __m256 factor = _mm256_set1_ps(scale);
  const __m256 low = _mm256_set1_ps(-32768.0f);
  const __m256 high = _mm256_set1_ps(32767.0f);
  const __m256i low_sample = _mm256_set1_epi32(-32768);
  const __m256i high_sample = _mm256_set1_epi32(32767);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(in + i), factor);
    // cvttps truncates toward zero; lanes that are out of range or NaN are replaced by the blends
    // below.
    __m256i t = _mm256_cvttps_epi32(v);
    // Not-greater-than is unordered, so NaN also selects −32768, as in the scalar test.
    const __m256 below = _mm256_cmp_ps(v, low, _CMP_NGT_UQ);
    // Ordered greater-or-equal is false for NaN, so NaN keeps the low value.
    const __m256 above = _mm256_cmp_ps(v, high, _CMP_GE_OQ);
    // Each compare lane is all ones or all zeros, so the byte-wise blend moves whole 32-bit lanes.
    t = _mm256_blendv_epi8(t, low_sample, _mm256_castps_si256(below));
    t = _mm256_blendv_epi8(t, high_sample, _mm256_castps_si256(above));
    // The values are already within 16 bits, so the saturating pack only narrows them. The low
    // half holds lanes 0 to 3 and the high half lanes 4 to 7, so the order is kept.
    const __m128i packed =
        _mm_packs_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
  // The 0 to 7 remaining samples use the scalar loop with the same rules.
  MathFloatToS16(out + i, in + i, n - i, scale);
}
#endif

}  // namespace

void RuvoMath_FloatToS16(int16_t* out, const float* in, int n, float scale) {
  RUVO_CPU_CALL_FORM(MathFloatToS16, out, in, n, scale);
}

void RuvoMath_S16StereoToMono(int16_t* out, const int16_t* in, int n) {
  // The sum is taken in 32 bits; −3 and 0 give −3/2 = −1, truncated toward zero.
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>((static_cast<int32_t>(in[2 * i]) + in[2 * i + 1]) / 2);
}

void RuvoMath_S16MonoToStereo(int16_t* out, const int16_t* in, int n) {
  // Working from the end, the writes go to indices 2i and 2i + 1, which are never below i, so
  // in-place use overwrites only samples already read.
  for (int i = n - 1; i >= 0; --i) {
    const int16_t sample = in[i];
    out[2 * i] = sample;
    out[2 * i + 1] = sample;
  }
}

void RuvoMath_S16Deinterleave(int16_t* planes, const int16_t* in, int channels, int frames) {
  RuvoMathDeinterleave(planes, in, channels, frames);
}

void RuvoMath_S16Interleave(int16_t* out, const int16_t* planes, int channels, int frames) {
  RuvoMathInterleave(out, planes, channels, frames);
}

void RuvoMath_Deinterleave(float* planes, const float* in, int channels, int frames) {
  RuvoMathDeinterleave(planes, in, channels, frames);
}

void RuvoMath_Interleave(float* out, const float* planes, int channels, int frames) {
  RuvoMathInterleave(out, planes, channels, frames);
}

namespace {

// kBlock bins at a time from bin k on through every partition with the sums
// in registers; each bin still adds the partitions in order. Returns the
// first bin left.
template <int kBlock>
int RuvoMathComplexMultiplyBlocks(const RuvoSplitComplex* a, const RuvoSplitComplex* b,
                                  int partitions, int k, int bins, RuvoSplitComplex* out) {
  // The block's sums stay in local arrays across all partitions and are written once.
  for (; k + kBlock <= bins; k += kBlock) {
    float re[kBlock] = {};
    float im[kBlock] = {};
    // Partitions are added in order p = 0, 1, … for every bin, matching the AVX2 form and the
    // scalar tail.
    for (int p = 0; p < partitions; ++p) {
      const float* ar = a[p].re + k;
      const float* ai = a[p].im + k;
      const float* br = b[p].re + k;
      const float* bi = b[p].im + k;
      for (int j = 0; j < kBlock; ++j) {
        re[j] += ar[j] * br[j] - ai[j] * bi[j];
        im[j] += ar[j] * bi[j] + ai[j] * br[j];
      }
    }
    // The block is written whole, replacing the zeros left by the caller.
    memcpy(out->re + k, re, sizeof(re));
    memcpy(out->im + k, im, sizeof(im));
  }
  // For bins = 65 and kBlock = 8 this returns 64.
  return k;
}

int RuvoMathComplexMultiplyAll(const RuvoSplitComplex* a, const RuvoSplitComplex* b,
                               int partitions, int bins, RuvoSplitComplex* out) {
  return RuvoMathComplexMultiplyBlocks<8>(a, b, partitions, 0, bins, out);
}

#if defined(RUVO_CPU_AVX2_FORMS)
// Sixteen bins at a time: the same sums on wider registers, written out
// (GCC keeps a sixteen-float block in memory).
RUVO_CPU_AVX2_FORM int RuvoMathComplexMultiplyAllAvx2(const RuvoSplitComplex* a,
                                                      const RuvoSplitComplex* b, int partitions,
                                                      int bins, RuvoSplitComplex* out) {
  // Two 8-float registers per sum cover 16 bins. An 8-bin pass then covers what remains: for bins
  // = 72 it takes bins 64 to 71, for bins = 65 it returns 64.
  int k = 0;
  for (; k + 16 <= bins; k += 16) {
    __m256 re0 = _mm256_setzero_ps(), re1 = _mm256_setzero_ps();
    __m256 im0 = _mm256_setzero_ps(), im1 = _mm256_setzero_ps();
    for (int p = 0; p < partitions; ++p) {
      for (int half = 0; half < 2; ++half) {
        const int at = k + 8 * half;
        const __m256 ar = _mm256_loadu_ps(a[p].re + at);
        const __m256 ai = _mm256_loadu_ps(a[p].im + at);
        const __m256 br = _mm256_loadu_ps(b[p].re + at);
        const __m256 bi = _mm256_loadu_ps(b[p].im + at);
        const __m256 re = _mm256_sub_ps(_mm256_mul_ps(ar, br), _mm256_mul_ps(ai, bi));
        const __m256 im = _mm256_add_ps(_mm256_mul_ps(ar, bi), _mm256_mul_ps(ai, br));
        if (half == 0) {
          re0 = _mm256_add_ps(re0, re);
          im0 = _mm256_add_ps(im0, im);
        } else {
          re1 = _mm256_add_ps(re1, re);
          im1 = _mm256_add_ps(im1, im);
        }
      }
    }
    _mm256_storeu_ps(out->re + k, re0);
    _mm256_storeu_ps(out->re + k + 8, re1);
    _mm256_storeu_ps(out->im + k, im0);
    _mm256_storeu_ps(out->im + k + 8, im1);
  }
  return RuvoMathComplexMultiplyBlocks<8>(a, b, partitions, k, bins, out);
}
#endif

}  // namespace

void RuvoMath_ComplexMultiplyAccumulate(const RuvoSplitComplex* a, const RuvoSplitComplex* b,
                                        int partitions, int bins, RuvoSplitComplex* out) {
  if (!out)
    return;
  // out is zeroed over its own length, which may differ from bins; bins beyond `bins` stay 0.
  if (out->length > 0) {
    memset(out->re, 0, static_cast<size_t>(out->length) * sizeof(float));
    memset(out->im, 0, static_cast<size_t>(out->length) * sizeof(float));
  }
  if (partitions < 1 || bins < 1)
    return;
  // k is the first bin the blocked forms left undone.
  const int k = RUVO_CPU_CALL_FORM(RuvoMathComplexMultiplyAll, a, b, partitions, bins, out);
  // The leftover bins are added partition by partition, in the same order as the blocks.
  if (k < bins) {
    for (int p = 0; p < partitions; ++p) {
      RuvoMathComplexMultiplyAdd(a[p].re + k, a[p].im + k, b[p].re + k, b[p].im + k, out->re + k,
                                 out->im + k, bins - k);
    }
  }
}

float* RuvoMath_CreateSelectBuffer(void) {
  return static_cast<float*>(RuvoMemory_Calloc(RUVO_MATH_SELECT_CAPACITY, sizeof(float)));
}

void RuvoMath_FreeSelectBuffer(float* scratch) { RuvoMemory_Free(scratch); }

float RuvoMath_KthSmallest(float* scratch, const float* x, int n, int k) {
  // n above the capacity would overrun the scratch, and k outside 0 … n − 1 has no element.
  if (!scratch || !x || n < 1 || n > RUVO_MATH_SELECT_CAPACITY || k < 0 || k >= n)
    return 0.0f;
  float* a = scratch;
  // Selection reorders in place, so it works on a copy and leaves x unchanged.
  memcpy(a, x, static_cast<size_t>(n) * sizeof(float));
  // Hoare's selection. Each scan stops at the pivot or at an element a swap
  // left behind, so the indices stay inside [l, r] whatever the values.
  int l = 0;
  int r = n - 1;
  // For {3, 1, 2} and k = 1: round one gives {1, 3, 2} with l = 1. Round two swaps to {1, 2, 3}
  // and sets r = 1, so the loop stops with a[1] = 2.
  while (l < r) {
    // The pivot value is read afresh each round from position k.
    const float pivot = a[k];
    int i = l;
    int j = r;
    do {
      while (a[i] < pivot)
        ++i;
      while (pivot < a[j])
        --j;
      if (i <= j) {
        const float t = a[i];
        a[i] = a[j];
        a[j] = t;
        ++i;
        --j;
      }
    } while (i <= j);
    // Only the side that still contains k is kept. When j < k < i, both updates apply, l passes r
    // and a[k] is final.
    if (j < k)
      l = i;
    if (k < i)
      r = j;
  }
  return a[k];
}

double RuvoTime_NowMs(void) {
  const int64_t us = (base::Time::Now() - base::Time::UnixEpoch()).InMicroseconds();
  // For 1500250 µs: 1 s and 500250 µs give 1000 + 500.25 = 1500.25 ms; before the epoch both parts
  // are negative and the sum is still right.
  const int64_t seconds = us / 1000000;
  const int64_t micros = us % 1000000;
  return static_cast<double>(seconds) * 1000.0 + static_cast<double>(micros) * 0.001;
}
