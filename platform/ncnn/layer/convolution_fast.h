// Fast kernels of the convolution family, on the same views and weight
// layouts as the reference kernels (convolution_kernels.h): depthwise
// convolutions as direct loops over each channel, the others as a column
// matrix (skipped for 1x1 kernels at stride 1) times the weights through
// Sgemm, transposed convolutions as the weights' transpose times the input
// scattered back into the output. Channels are split over the threads.
// 0, or -100 when scratch memory cannot be had.
#ifndef PLATFORM_NCNN_LAYER_CONVOLUTION_FAST_H_
#define PLATFORM_NCNN_LAYER_CONVOLUTION_FAST_H_

#include "platform/ncnn/layer/convolution_kernels.h"
#include "platform/ncnn/option.h"
#include "platform/ncnn/sgemm.h"

namespace ncnn {

int ConvolutionFast(const PlaneView& in, const MutablePlaneView& out, const float* weight, const float* bias,
                    const KernelShape& k, KernelPath path, const Option& opt);

int DeconvolutionFast(const PlaneView& in, const MutablePlaneView& out, const float* weight, const float* bias,
                      const KernelShape& k, KernelPath path, const Option& opt);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_CONVOLUTION_FAST_H_
