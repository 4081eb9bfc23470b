// Convolution: 2-D convolution of a 3-D bottom (w, h, channels). See convolution_base.h.
#ifndef PLATFORM_NCNN_LAYER_CONVOLUTION_H_
#define PLATFORM_NCNN_LAYER_CONVOLUTION_H_

#include "platform/ncnn/layer/convolution_base.h"

namespace ncnn {

class Convolution : public ConvolutionBase {
 public:
  Convolution() : ConvolutionBase(false, false) {}
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_CONVOLUTION_H_
