/*
 * The baseline runs the shared lane template on 16-byte GCC vectors of 4 floats. DepthwiseChannel
 * takes AVX-512 only when that path is asked for and supported. For either wider path it falls
 * back to AVX2/FMA when that is supported, and otherwise, or on builds other than x86-64, it uses
 * the baseline.
 */
#include "platform/ncnn/layer/depthwise_kernels.h"

#include "platform/ncnn/layer/depthwise_kernels_lanes.h"

namespace ncnn {

void DepthwiseChannelBaseline(const DepthwiseChannelArgs& a) {
  typedef float F4 __attribute__((vector_size(16)));
  DepthwiseChannelLanes<F4>(a);
}

void DepthwiseChannel(const DepthwiseChannelArgs& a, KernelPath path) {
#if defined(__x86_64__)
  if (path == KernelPath::kAvx512 && KernelPathSupported(KernelPath::kAvx512)) {
    DepthwiseChannelAvx512(a);
    return;
  }
  if ((path == KernelPath::kAvx2Fma || path == KernelPath::kAvx512) && KernelPathSupported(KernelPath::kAvx2Fma)) {
    DepthwiseChannelAvx2(a);
    return;
  }
#else
  (void)path;
#endif
  DepthwiseChannelBaseline(a);
}

}  // namespace ncnn
