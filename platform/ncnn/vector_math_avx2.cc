// Compiled with -mavx2 -mfma (CMakeLists.txt); only called where the
// processor runs them.
#if defined(__x86_64__)
#if !defined(__AVX2__) || !defined(__FMA__)
#error "vector_math_avx2.cc needs -mavx2 -mfma"
#endif

#include <immintrin.h>

#include "platform/ncnn/vector_math_kernels.h"

namespace ncnn {

void ApplyVectorFunctionAvx2(int f, float* p, size_t n, float alpha) {
  typedef float F8 __attribute__((vector_size(32)));
  typedef int I8 __attribute__((vector_size(32)));
  ApplyLanes<F8, I8>(f, p, n, alpha);
  // The SSE code after this runs at full speed only with the upper halves
  // of the ymm registers zeroed; GCC emits this itself only from -O2 up.
  _mm256_zeroupper();
}

}  // namespace ncnn
#endif
