// The library's frame and half-spectrum records, and the small numeric
// helpers its modules share: element-wise vector and split-complex
// operations, packing between split and interleaved spectra, arg-max
// searches, and a fast exponential and base-10 logarithm.
//
// The helpers use only the records' array pointers; counts come from the
// arguments, and callers size the arrays. Everything is single precision,
// element by element, reentrant, and does nothing for n <= 0 or an empty
// range.
#ifndef SRC_COMMON_RUVO_VECTOR_MATH_H_
#define SRC_COMMON_RUVO_VECTOR_MATH_H_

#include <stdint.h>
#include <string.h>

#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A frame of samples; `owned` is 1 when `data` belongs to the record.
typedef struct RuvoFloatVector {
  float* data;
  int64_t length;
  int32_t owned;
} RuvoFloatVector;

// A half spectrum: bin k is re[k] + i·im[k]; `owned` as above.
typedef struct RuvoSplitComplex {
  float* re;
  float* im;
  int64_t length;
  int32_t owned;
} RuvoSplitComplex;

// acc[k] += a[k]·b[k] for k < n.
void RuvoMath_MultiplyAccumulate(RuvoFloatVector* acc, const RuvoFloatVector* a,
                                 const RuvoFloatVector* b, int n);

// out[k] = a[k]·conj(b[k]) for k < n; out's arrays must differ from a's and
// b's.
void RuvoMath_ComplexMultiplyConj(RuvoSplitComplex* out, const RuvoSplitComplex* a,
                                  const RuvoSplitComplex* b, int n);

// out[k] = b[k]·(1 − alpha) + a[k]·alpha for k < n; out may be a or b.
void RuvoMath_ComplexBlend(RuvoSplitComplex* out, const RuvoSplitComplex* a,
                           const RuvoSplitComplex* b, int n, float alpha);

// out[2k] = re[k], out[2k + 1] = im[k] for begin <= k < end; returns out's
// array.
float* RuvoSplitComplex_Interleave(RuvoFloatVector* out, const RuvoSplitComplex* in, int begin,
                                   int end);

// re[k] = in[2k]·scale, im[k] = in[2k + 1]·scale for begin <= k < end;
// returns in's array.
float* RuvoSplitComplex_DeinterleaveScaled(RuvoSplitComplex* out, const RuvoFloatVector* in,
                                           int begin, int end, float scale);

// Index of the first largest x[k], begin <= k < end; begin for an empty
// range.
int RuvoMath_ArgMax(const RuvoFloatVector* x, int begin, int end);

// First indices of the smallest and the largest x[k], begin <= k < end; both
// begin for an empty range.
void RuvoMath_ArgMinMax(int* argmin, int* argmax, const RuvoFloatVector* x, int begin, int end);

// The exponential and logarithm below are inline: the suppressor calls them
// once or twice per bin, where a call costs about as much as the polynomial.
inline uint32_t RuvoMath_FloatBits(float x) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  return bits;
}

inline float RuvoMath_BitsFloat(uint32_t bits) {
  float x;
  memcpy(&x, &bits, sizeof(x));
  return x;
}

// e^x by a polynomial and the exponent bits, relative error about 2e-7;
// +infinity from x ≈ 88.7 up, 0 from x ≈ −87.3 down.
inline float RuvoMath_FastExp(float x) {
  const float t = x * 1.442695f;
  // n = t truncated toward zero; above 127 the result overflows, below −125
  // it underflows. Testing t first keeps the conversion defined.
  if (t >= 128.0f)
    return std::numeric_limits<float>::infinity();
  if (t <= -126.0f)
    return 0.0f;
  if (t != t)
    return x;
  const int n = static_cast<int>(t);
  const float r = x - static_cast<float>(n) * 0.6931472f;
  const float r2 = r * r;
  const float p =
      1.0f + 1.0000001f * r +
      r2 * (0.5000006f + 0.1666657f * r +
            r2 * (0.04165989f + 0.008336937f * r + r2 * (0.0014122663f + 0.00019578093f * r)));
  return RuvoMath_BitsFloat(RuvoMath_FloatBits(p) + (static_cast<uint32_t>(n) << 23));
}

// log10(x) for positive normal x, absolute error about 1e-6 (from the
// exponent bits and a polynomial in the mantissa); zero, negative, infinite
// and denormal inputs give meaningless values.
inline float RuvoMath_FastLog10(float x) {
  const uint32_t bits = RuvoMath_FloatBits(x);
  const int e = static_cast<int>((bits >> 23) & 0xFF) - 127;
  const float m = RuvoMath_BitsFloat((bits & 0x007FFFFFu) | 0x3F800000u);
  const float m2 = m * m;
  return 0.30103f * static_cast<float>(e) - 0.99697286f + 2.2478702f * m +
         m2 * (-2.4698007f + 1.9910052f * m +
               m2 * (-1.0730164f + 0.36654758f * m + m2 * (-0.0717687f + 0.006135635f * m)));
}

#if defined(__SSE2__)
// RuvoMath_FastExp and RuvoMath_FastLog10 on four lanes: the same
// operations in the same order (no FMA), so each lane has the scalar
// function's bits; the scalar form's early returns are blends.
inline __m128 RuvoMath_FastExp4(__m128 x) {
  const __m128 t = _mm_mul_ps(x, _mm_set1_ps(1.442695f));
  const __m128 over = _mm_cmpge_ps(t, _mm_set1_ps(128.0f));
  const __m128 under = _mm_cmple_ps(t, _mm_set1_ps(-126.0f));
  const __m128 nan = _mm_cmpunord_ps(t, t);
  // Lanes out of range convert to anything; the blends below drop them.
  const __m128i n = _mm_cvttps_epi32(t);
  const __m128 r = _mm_sub_ps(x, _mm_mul_ps(_mm_cvtepi32_ps(n), _mm_set1_ps(0.6931472f)));
  const __m128 r2 = _mm_mul_ps(r, r);
  __m128 q = _mm_add_ps(_mm_set1_ps(0.0014122663f), _mm_mul_ps(_mm_set1_ps(0.00019578093f), r));
  q = _mm_add_ps(_mm_add_ps(_mm_set1_ps(0.04165989f), _mm_mul_ps(_mm_set1_ps(0.008336937f), r)),
                 _mm_mul_ps(r2, q));
  q = _mm_add_ps(_mm_add_ps(_mm_set1_ps(0.5000006f), _mm_mul_ps(_mm_set1_ps(0.1666657f), r)),
                 _mm_mul_ps(r2, q));
  const __m128 p = _mm_add_ps(_mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_set1_ps(1.0000001f), r)),
                              _mm_mul_ps(r2, q));
  __m128 e = _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(p), _mm_slli_epi32(n, 23)));
  e = _mm_andnot_ps(under, e);
  e = _mm_or_ps(_mm_and_ps(over, _mm_set1_ps(std::numeric_limits<float>::infinity())),
                _mm_andnot_ps(over, e));
  return _mm_or_ps(_mm_and_ps(nan, x), _mm_andnot_ps(nan, e));
}

inline __m128 RuvoMath_FastLog10_4(__m128 x) {
  const __m128i bits = _mm_castps_si128(x);
  const __m128i e = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF)),
                                  _mm_set1_epi32(127));
  const __m128 m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)),
                                                 _mm_set1_epi32(0x3F800000)));
  const __m128 m2 = _mm_mul_ps(m, m);
  __m128 q = _mm_add_ps(_mm_set1_ps(-0.0717687f), _mm_mul_ps(_mm_set1_ps(0.006135635f), m));
  q = _mm_add_ps(_mm_add_ps(_mm_set1_ps(-1.0730164f), _mm_mul_ps(_mm_set1_ps(0.36654758f), m)),
                 _mm_mul_ps(m2, q));
  q = _mm_add_ps(_mm_add_ps(_mm_set1_ps(-2.4698007f), _mm_mul_ps(_mm_set1_ps(1.9910052f), m)),
                 _mm_mul_ps(m2, q));
  const __m128 head =
      _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(0.30103f), _mm_cvtepi32_ps(e)),
                            _mm_set1_ps(0.99697286f)),
                 _mm_mul_ps(_mm_set1_ps(2.2478702f), m));
  return _mm_add_ps(head, _mm_mul_ps(m2, q));
}
#endif

#endif  // SRC_COMMON_RUVO_VECTOR_MATH_H_
