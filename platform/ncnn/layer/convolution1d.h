// Convolution1D: 1-D convolution along w of a 2-D bottom (one channel per row). See convolution_base.h.
#ifndef PLATFORM_NCNN_LAYER_CONVOLUTION1D_H_
#define PLATFORM_NCNN_LAYER_CONVOLUTION1D_H_

#include "platform/ncnn/layer/convolution_base.h"

namespace ncnn {

class Convolution1D : public ConvolutionBase {
 public:
  Convolution1D() : ConvolutionBase(true, false) {}
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_CONVOLUTION1D_H_
