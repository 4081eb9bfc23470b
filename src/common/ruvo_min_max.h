// Inline minimum and maximum with the C library's results.
//
// Without finite-math flags GCC calls fminf, fmaxf and fmax out of line,
// which costs more than the per-bin arithmetic around them. These give what
// the C library's functions give for every input, NaN included: the other
// operand when one is NaN, else the smaller (larger) value, the second
// operand on a tie of zeros. (GCC may swap the operands of a library call,
// so no caller could rely on the sign of such a zero.) Only the payload of
// a NaN from two NaNs may differ.
#ifndef SRC_COMMON_RUVO_MIN_MAX_H_
#define SRC_COMMON_RUVO_MIN_MAX_H_

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline float RuvoMath_MinF(float x, float y) {
  // x NaN fails the comparison and gives y.
  if (y != y)
    return x;
  return x < y ? x : y;
}

inline float RuvoMath_MaxF(float x, float y) {
  if (y != y)
    return x;
  return x > y ? x : y;
}

inline double RuvoMath_MaxD(double x, double y) {
  if (y != y)
    return x;
  return x > y ? x : y;
}

#if defined(__SSE2__)
// The same on four lanes. minps and maxps give their second operand when
// the comparison fails, which covers a NaN x; a NaN y takes x by a blend.
inline __m128 RuvoMath_MinF4(__m128 x, __m128 y) {
  const __m128 y_nan = _mm_cmpunord_ps(y, y);
  return _mm_or_ps(_mm_and_ps(y_nan, x), _mm_andnot_ps(y_nan, _mm_min_ps(x, y)));
}

inline __m128 RuvoMath_MaxF4(__m128 x, __m128 y) {
  const __m128 y_nan = _mm_cmpunord_ps(y, y);
  return _mm_or_ps(_mm_and_ps(y_nan, x), _mm_andnot_ps(y_nan, _mm_max_ps(x, y)));
}

// v < low ? low : (v > high ? high : v) on four lanes, for low <= high; a
// NaN v passes through, as the failed comparisons let it.
inline __m128 RuvoMath_Clamp4(__m128 v, __m128 low, __m128 high) {
  return _mm_max_ps(low, _mm_min_ps(high, v));
}

// Lanes of `a` where `mask` is set, of `b` elsewhere.
inline __m128 RuvoMath_Select4(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
#endif

#endif  // SRC_COMMON_RUVO_MIN_MAX_H_
