#include "src/common/ruvo_vector_math.h"

#include <limits>

#include <string.h>

namespace {

uint32_t RuvoFloatBits(float x) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  return bits;
}

float RuvoBitsFloat(uint32_t bits) {
  float x;
  memcpy(&x, &bits, sizeof(x));
  return x;
}

}  // namespace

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

float RuvoMath_FastExp(float x) {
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
  return RuvoBitsFloat(RuvoFloatBits(p) + (static_cast<uint32_t>(n) << 23));
}

float RuvoMath_FastLog10(float x) {
  const uint32_t bits = RuvoFloatBits(x);
  const int e = static_cast<int>((bits >> 23) & 0xFF) - 127;
  const float m = RuvoBitsFloat((bits & 0x007FFFFFu) | 0x3F800000u);
  const float m2 = m * m;
  return 0.30103f * static_cast<float>(e) - 0.99697286f + 2.2478702f * m +
         m2 * (-2.4698007f + 1.9910052f * m +
               m2 * (-1.0730164f + 0.36654758f * m + m2 * (-0.0717687f + 0.006135635f * m)));
}
