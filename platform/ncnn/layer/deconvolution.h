// Deconvolution: 2-D transposed convolution of a 3-D bottom. See deconvolution_base.h.
#ifndef PLATFORM_NCNN_LAYER_DECONVOLUTION_H_
#define PLATFORM_NCNN_LAYER_DECONVOLUTION_H_

#include "platform/ncnn/layer/deconvolution_base.h"

namespace ncnn {

class Deconvolution : public DeconvolutionBase {
 public:
  Deconvolution() : DeconvolutionBase(false, false) {}
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_DECONVOLUTION_H_
