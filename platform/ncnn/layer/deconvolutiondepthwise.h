// DeconvolutionDepthWise: 2-D transposed convolution in groups. See deconvolution_base.h.
#ifndef PLATFORM_NCNN_LAYER_DECONVOLUTIONDEPTHWISE_H_
#define PLATFORM_NCNN_LAYER_DECONVOLUTIONDEPTHWISE_H_

#include "platform/ncnn/layer/deconvolution_base.h"

namespace ncnn {

class DeconvolutionDepthWise : public DeconvolutionBase {
 public:
  DeconvolutionDepthWise() : DeconvolutionBase(false, true) {}
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_DECONVOLUTIONDEPTHWISE_H_
