/*
 * Routes each activation to a kernel by path: the tensor form hands every channel's plane to the
 * span form, which runs the widest kernel both the requested path and the processor allow, else
 * the 4-lane baseline. The fast-path entry returns false on the reference path, leaving the
 * layer's own loop to run.
 */
#include "platform/ncnn/vector_math.h"

#include "platform/ncnn/vector_math_kernels.h"

namespace ncnn {

static_assert((int)VectorFunction::kSigmoid == 0 && (int)VectorFunction::kTanh == 1 &&
                  (int)VectorFunction::kSwish == 2 && (int)VectorFunction::kMish == 3 &&
                  (int)VectorFunction::kGelu == 4 && (int)VectorFunction::kGeluTanh == 5 &&
                  (int)VectorFunction::kElu == 6,
              "the kernels switch on these numbers");

void ApplyVectorFunctionBaseline(int f, float* p, size_t n, float alpha) {
  typedef float F4 __attribute__((vector_size(16)));
  typedef int I4 __attribute__((vector_size(16)));
  ApplyLanes<F4, I4>(f, p, n, alpha);
}

void ApplyVectorFunction(VectorFunction f, float* p, size_t n, KernelPath path, float alpha) {
#if defined(__x86_64__)
  if (path == KernelPath::kAvx512 && KernelPathSupported(KernelPath::kAvx512)) {
    ApplyVectorFunctionAvx512((int)f, p, n, alpha);
    return;
  }
  // An AVX-512 request on a processor with only AVX2/FMA runs the 8-lane kernel here rather than
  // the baseline.
  if ((path == KernelPath::kAvx2Fma || path == KernelPath::kAvx512) && KernelPathSupported(KernelPath::kAvx2Fma)) {
    ApplyVectorFunctionAvx2((int)f, p, n, alpha);
    return;
  }
#else
  (void)path;
#endif
  ApplyVectorFunctionBaseline((int)f, p, n, alpha);
}

void ApplyVectorFunction(VectorFunction f, Mat& m, KernelPath path, float alpha) {
  // Only w*h*d floats per channel are passed, so any padding between channels, up to cstep, is
  // left untouched.
  const size_t plane = (size_t)m.w * m.h * m.d;
  for (int q = 0; q < m.c; q++) ApplyVectorFunction(f, (float*)m.data + (size_t)q * m.cstep, plane, path, alpha);
}

bool ApplyVectorFunctionOnFastPath(VectorFunction f, Mat& m, float alpha) {
  const KernelPath path = ActiveKernelPath();
  if (path == KernelPath::kReference) return false;
  ApplyVectorFunction(f, m, path, alpha);
  return true;
}

}  // namespace ncnn
