#include "src/common/ruvo_vector_math.h"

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

int RuvoMath_ArgMax(const RuvoFloatVector* x, int begin, int end) {
  int best = begin;
  for (int k = begin + 1; k < end; ++k) {
    if (x->data[k] > x->data[best])
      best = k;
  }
  return best;
}

void RuvoMath_ArgMinMax(int* argmin, int* argmax, const RuvoFloatVector* x, int begin, int end) {
  int low = begin, high = begin;
  for (int k = begin + 1; k < end; ++k) {
    if (x->data[k] < x->data[low])
      low = k;
    if (x->data[k] > x->data[high])
      high = k;
  }
  *argmin = low;
  *argmax = high;
}

