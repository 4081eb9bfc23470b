// ConvolutionDepthWise1D: 1-D convolution in groups. See convolution_base.h.
#ifndef PLATFORM_NCNN_LAYER_CONVOLUTIONDEPTHWISE1D_H_
#define PLATFORM_NCNN_LAYER_CONVOLUTIONDEPTHWISE1D_H_

#include "platform/ncnn/layer/convolution_base.h"

namespace ncnn {

class ConvolutionDepthWise1D : public ConvolutionBase {
 public:
  ConvolutionDepthWise1D() : ConvolutionBase(true, true) {}
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_CONVOLUTIONDEPTHWISE1D_H_
