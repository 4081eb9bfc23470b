#include "platform/ncnn/vector_math.h"

#include "platform/ncnn/vector_math_kernels.h"

namespace ncnn {

static_assert((int)VectorFunction::kSigmoid == 0 && (int)VectorFunction::kTanh == 1 &&
                  (int)VectorFunction::kSwish == 2 && (int)VectorFunction::kMish == 3 &&
                  (int)VectorFunction::kGelu == 4 && (int)VectorFunction::kGeluTanh == 5,
              "the kernels switch on these numbers");

void ApplyVectorFunctionBaseline(int f, float* p, size_t n) {
  typedef float F4 __attribute__((vector_size(16)));
  typedef int I4 __attribute__((vector_size(16)));
  ApplyLanes<F4, I4>(f, p, n);
}

void ApplyVectorFunction(VectorFunction f, float* p, size_t n, KernelPath path) {
#if defined(__x86_64__)
  if ((path == KernelPath::kAvx2Fma || path == KernelPath::kAvx512) && KernelPathSupported(KernelPath::kAvx2Fma)) {
    ApplyVectorFunctionAvx2((int)f, p, n);
    return;
  }
#else
  (void)path;
#endif
  ApplyVectorFunctionBaseline((int)f, p, n);
}

void ApplyVectorFunction(VectorFunction f, Mat& m, KernelPath path) {
  const size_t plane = (size_t)m.w * m.h * m.d;
  for (int q = 0; q < m.c; q++) ApplyVectorFunction(f, (float*)m.data + (size_t)q * m.cstep, plane, path);
}

bool ApplyVectorFunctionOnFastPath(VectorFunction f, Mat& m) {
  const KernelPath path = ActiveKernelPath();
  if (path == KernelPath::kReference) return false;
  ApplyVectorFunction(f, m, path);
  return true;
}

}  // namespace ncnn
