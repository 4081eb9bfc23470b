// ConvolutionDepthWise: 2-D convolution in groups (depthwise when group equals the channels). See convolution_base.h.
#ifndef PLATFORM_NCNN_LAYER_CONVOLUTIONDEPTHWISE_H_
#define PLATFORM_NCNN_LAYER_CONVOLUTIONDEPTHWISE_H_

#include "platform/ncnn/layer/convolution_base.h"

namespace ncnn {

class ConvolutionDepthWise : public ConvolutionBase {
 public:
  ConvolutionDepthWise() : ConvolutionBase(false, true) {}
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_CONVOLUTIONDEPTHWISE_H_
