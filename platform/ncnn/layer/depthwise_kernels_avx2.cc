// Compiled with -mavx2 -mfma (CMakeLists.txt); only called where the
// processor runs them.
#if defined(__x86_64__)
#if !defined(__AVX2__) || !defined(__FMA__)
#error "depthwise_kernels_avx2.cc needs -mavx2 -mfma"
#endif

#include <immintrin.h>

#include "platform/ncnn/layer/depthwise_kernels_lanes.h"

namespace ncnn {

void DepthwiseChannelAvx2(const DepthwiseChannelArgs& a) {
  typedef float F8 __attribute__((vector_size(32)));
  DepthwiseChannelLanes<F8>(a);
  // The SSE code after this needs the ymm upper halves zeroed.
  _mm256_zeroupper();
}

}  // namespace ncnn
#endif
