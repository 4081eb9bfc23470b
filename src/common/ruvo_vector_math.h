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

// e^x by a polynomial and the exponent bits, relative error about 2e-7;
// +infinity from x ≈ 88.7 up, 0 from x ≈ −87.3 down.
float RuvoMath_FastExp(float x);

// log10(x) for positive normal x, absolute error about 1e-6 (from the
// exponent bits and a polynomial in the mantissa); zero, negative, infinite
// and denormal inputs give meaningless values.
float RuvoMath_FastLog10(float x);

#endif  // SRC_COMMON_RUVO_VECTOR_MATH_H_
