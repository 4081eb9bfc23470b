#include "src/common/ruvo_vector_math.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void RuvoMath_MultiplyAccumulate(RuvoFloatVector* acc, const RuvoFloatVector* a,
                                 const RuvoFloatVector* b, int n) {
  for (int k = 0; k < n; ++k)
    acc->data[k] += a->data[k] * b->data[k];
}

void RuvoMath_ComplexMultiplyConj(RuvoSplitComplex* out, const RuvoSplitComplex* a,
                                  const RuvoSplitComplex* b, int n) {
  for (int k = 0; k < n; ++k) {
    out->re[k] = a->re[k] * b->re[k] + a->im[k] * b->im[k];
    out->im[k] = a->im[k] * b->re[k] - a->re[k] * b->im[k];
  }
}

void RuvoMath_ComplexBlend(RuvoSplitComplex* out, const RuvoSplitComplex* a,
                           const RuvoSplitComplex* b, int n, float alpha) {
  const float beta = 1.0f - alpha;
  for (int k = 0; k < n; ++k) {
    out->re[k] = b->re[k] * beta + a->re[k] * alpha;
    out->im[k] = b->im[k] * beta + a->im[k] * alpha;
  }
}

float* RuvoSplitComplex_Interleave(RuvoFloatVector* out, const RuvoSplitComplex* in, int begin,
                                   int end) {
  for (int k = begin; k < end; ++k) {
    out->data[2 * k] = in->re[k];
    out->data[2 * k + 1] = in->im[k];
  }
  return out->data;
}

float* RuvoSplitComplex_DeinterleaveScaled(RuvoSplitComplex* out, const RuvoFloatVector* in,
                                           int begin, int end, float scale) {
  for (int k = begin; k < end; ++k) {
    out->re[k] = in->data[2 * k] * scale;
    out->im[k] = in->data[2 * k + 1] * scale;
  }
  return in->data;
}

namespace {

// The first k in [begin, end) with x[k] == value, end when there is none.
int VectorFirstEqual(const float* x, int begin, int end, float value) {
  int k = begin;
#if defined(__SSE2__)
  const __m128 v = _mm_set1_ps(value);
  for (; k + 4 <= end; k += 4) {
    const int hits = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(x + k), v));
    if (hits != 0)
      return k + __builtin_ctz(static_cast<unsigned>(hits));
  }
#endif
  for (; k < end; ++k) {
    if (x[k] == value)
      return k;
  }
  return end;
}

// The largest (kLargest) or smallest of x[begin] and the numbers among
// x[begin + 1 … end): the values a strict comparison with the running best
// can move to. x[begin] is a number.
template <bool kLargest>
float VectorExtreme(const float* x, int begin, int end) {
  float best = x[begin];
  int k = begin + 1;
#if defined(__SSE2__)
  // The new values go first: a NaN there leaves the running value.
  __m128 acc = _mm_set1_ps(best);
  for (; k + 4 <= end; k += 4) {
    const __m128 v = _mm_loadu_ps(x + k);
    acc = kLargest ? _mm_max_ps(v, acc) : _mm_min_ps(v, acc);
  }
  float lanes[4];
  _mm_storeu_ps(lanes, acc);
  for (float lane : lanes)
    best = kLargest ? (lane > best ? lane : best) : (lane < best ? lane : best);
#endif
  for (; k < end; ++k) {
    if (kLargest ? x[k] > best : x[k] < best)
      best = x[k];
  }
  return best;
}

// The first index of the extreme that a scan keeping the first strictly
// better value ends on: begin when x[begin] is not a number, which nothing
// compares better than.
template <bool kLargest>
int VectorArgExtreme(const float* x, int begin, int end) {
  if (end - begin < 2 || x[begin] != x[begin])
    return begin;
  return VectorFirstEqual(x, begin, end, VectorExtreme<kLargest>(x, begin, end));
}

}  // namespace

int RuvoMath_ArgMax(const RuvoFloatVector* x, int begin, int end) {
  return VectorArgExtreme<true>(x->data, begin, end);
}

void RuvoMath_ArgMinMax(int* argmin, int* argmax, const RuvoFloatVector* x, int begin, int end) {
  *argmin = VectorArgExtreme<false>(x->data, begin, end);
  *argmax = VectorArgExtreme<true>(x->data, begin, end);
}

