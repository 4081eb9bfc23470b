/*
 * Computes a span's mean and biased variance in two passes, then normalises the span in place,
 * scaling and shifting it either per element or with one pair for the whole span.
 */
#include "platform/ncnn/layer/normalize_span.h"

#include <math.h>

namespace ncnn {

void MeanAndVariance(const float* p, size_t n, float* mean, float* var) {
  float sum = 0.f;
  for (size_t i = 0; i < n; i++) sum += p[i];
  const float m = sum / n;
  float sq = 0.f;
  // The second pass sums squared deviations from the mean, which avoids the cancellation of
  // subtracting the squared mean from the mean square.
  for (size_t i = 0; i < n; i++) sq += (p[i] - m) * (p[i] - m);
  *mean = m;
  *var = sq / n;
}

void NormalizeSpan(float* p, size_t n, float mean, float var, float eps, const float* gamma, const float* beta) {
  // The reciprocal is computed once, so each element costs one multiply.
  const float inv = 1.f / sqrtf(var + eps);
  for (size_t i = 0; i < n; i++) {
    const float v = (p[i] - mean) * inv;
    // beta is read only when gamma is non-null, so the two are passed together or not at all.
    p[i] = gamma ? v * gamma[i] + beta[i] : v;
  }
}

void NormalizeSpanUniform(float* p, size_t n, float mean, float var, float eps, float g, float b) {
  const float inv = 1.f / sqrtf(var + eps);
  for (size_t i = 0; i < n; i++) p[i] = (p[i] - mean) * inv * g + b;
}

}  // namespace ncnn
