// Transcendental activations over contiguous floats for the fast layer
// paths: the baseline path in 4-lane vectors (SSE2 on x86-64, NEON on arm64),
// an 8-lane AVX2/FMA path and a 16-lane AVX-512 path chosen at run time
// (sgemm.h's KernelPath).
// Each element's result depends only on its value, not on its position or
// on the length of the span, so splitting work never changes a result.
//
// Accuracy against the functions in double precision, for every float
// input (infinities give the limits, NaN stays NaN): sigmoid and tanh
// within 2 ulp, swish and mish within 3, GELU within 6, its tanh form within
// 4 plus 4 per unit of |u| (its argument u = sqrt(2 / pi) (x + 0.044715 x^3)
// is rounded in float), ELU with alpha 1 within 2; subnormal results within a few of the smallest
// subnormals per unit of |x|.
#ifndef PLATFORM_NCNN_VECTOR_MATH_H_
#define PLATFORM_NCNN_VECTOR_MATH_H_

#include <stddef.h>

#include "platform/ncnn/mat.h"
#include "platform/ncnn/sgemm.h"

namespace ncnn {

enum class VectorFunction {
  kSigmoid,   // 1 / (1 + e^-x)
  kTanh,
  kSwish,     // x sigmoid(x)
  kMish,      // x tanh(log(1 + e^x))
  kGelu,      // x Phi(x), with the error function
  kGeluTanh,  // 0.5 x (1 + tanh(sqrt(2 / pi) (x + 0.044715 x^3)))
  kElu,       // x above zero, alpha (e^x - 1) below
};

// Replaces each of the n floats at p by f of it (alpha: kElu's scale, unused
// by the others). `path` is kBaseline, kAvx2Fma or kAvx512, each run in its
// own width (the fastest form below it where the processor lacks it).
void ApplyVectorFunction(VectorFunction f, float* p, size_t n, KernelPath path, float alpha = 1.f);

// The same over every element of a tensor, channel by channel.
void ApplyVectorFunction(VectorFunction f, Mat& m, KernelPath path, float alpha = 1.f);

// The layers' fast path: on ActiveKernelPath(), unless that is the
// reference (then false, for the layer's own loop).
bool ApplyVectorFunctionOnFastPath(VectorFunction f, Mat& m, float alpha = 1.f);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_VECTOR_MATH_H_
