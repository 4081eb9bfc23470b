// One channel of a depthwise convolution read straight from its unpadded
// input, the pads taken where they lie: out = bias + the taps in kernel
// order (ky, kx), then ReLU or leaky ReLU. A form per instruction set, each
// in its own file built for it (4 lanes in the baseline, 8 with AVX2/FMA,
// 16 with AVX-512); DepthwiseChannel picks the path's form.
#ifndef PLATFORM_NCNN_LAYER_DEPTHWISE_KERNELS_H_
#define PLATFORM_NCNN_LAYER_DEPTHWISE_KERNELS_H_

#include "platform/ncnn/layer/convolution_kernels.h"
#include "platform/ncnn/sgemm.h"

namespace ncnn {

struct DepthwiseChannelArgs {
  const float* in;
  int in_w, in_h;
  float* out;
  int out_w, out_h;
  const float* weights;  // kernel_h x kernel_w
  float bias;
  KernelShape k;
  int pad_left, pad_top;
  float pad_value;
  bool relu, leaky;
  float slope;
};

void DepthwiseChannel(const DepthwiseChannelArgs& a, KernelPath path);

void DepthwiseChannelBaseline(const DepthwiseChannelArgs& a);
void DepthwiseChannelAvx2(const DepthwiseChannelArgs& a);
void DepthwiseChannelAvx512(const DepthwiseChannelArgs& a);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_DEPTHWISE_KERNELS_H_
