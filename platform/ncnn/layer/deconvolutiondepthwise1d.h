// DeconvolutionDepthWise1D: 1-D transposed convolution in groups. See deconvolution_base.h.
#ifndef PLATFORM_NCNN_LAYER_DECONVOLUTIONDEPTHWISE1D_H_
#define PLATFORM_NCNN_LAYER_DECONVOLUTIONDEPTHWISE1D_H_

#include "platform/ncnn/layer/deconvolution_base.h"

namespace ncnn {

class DeconvolutionDepthWise1D : public DeconvolutionBase {
 public:
  DeconvolutionDepthWise1D() : DeconvolutionBase(true, true) {}
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_DECONVOLUTIONDEPTHWISE1D_H_
