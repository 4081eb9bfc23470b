// Compiled with -mavx512f -mavx2 -mfma (CMakeLists.txt); only called where
// the processor runs them.
#if defined(__x86_64__)
#if !defined(__AVX512F__) || !defined(__FMA__)
#error "depthwise_kernels_avx512.cc needs -mavx512f -mavx2 -mfma"
#endif

#include <immintrin.h>

#include "platform/ncnn/layer/depthwise_kernels_lanes.h"

namespace ncnn {

void DepthwiseChannelAvx512(const DepthwiseChannelArgs& a) {
  typedef float F16 __attribute__((vector_size(64)));
  DepthwiseChannelLanes<F16>(a);
  // The SSE code after this needs the upper halves zeroed.
  _mm256_zeroupper();
}

}  // namespace ncnn
#endif
