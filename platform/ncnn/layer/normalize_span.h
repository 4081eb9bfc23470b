// The normalisation step shared by LayerNorm, GroupNorm and InstanceNorm.
#ifndef PLATFORM_NCNN_LAYER_NORMALIZE_SPAN_H_
#define PLATFORM_NCNN_LAYER_NORMALIZE_SPAN_H_

#include <stddef.h>

namespace ncnn {

// Mean and biased variance of n values.
void MeanAndVariance(const float* p, size_t n, float* mean, float* var);

// p[i] = (p[i] - mean) / sqrt(var + eps), then times gamma[i] plus beta[i]
// when gamma is given (per element), or times g plus b (one pair for all).
void NormalizeSpan(float* p, size_t n, float mean, float var, float eps, const float* gamma, const float* beta);
void NormalizeSpanUniform(float* p, size_t n, float mean, float var, float eps, float g, float b);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_NORMALIZE_SPAN_H_
