// Compiled with -mavx512f and AVX2/FMA (CMakeLists.txt); only called where
// the processor runs them.
#if defined(__x86_64__)
#if !defined(__AVX512F__) || !defined(__FMA__)
#error "vector_math_avx512.cc needs -mavx512f -mavx2 -mfma"
#endif

#include <immintrin.h>

#include "platform/ncnn/vector_math_kernels.h"

namespace ncnn {

void ApplyVectorFunctionAvx512(int f, float* p, size_t n, float alpha) {
  typedef float F16 __attribute__((vector_size(64)));
  typedef int I16 __attribute__((vector_size(64)));
  ApplyLanes<F16, I16>(f, p, n, alpha);
  // As in vector_math_avx2.cc: the SSE code after this needs the upper
  // halves zeroed.
  _mm256_zeroupper();
}

}  // namespace ncnn
#endif
