// Deconvolution1D: 1-D transposed convolution along w of a 2-D bottom. See deconvolution_base.h.
#ifndef PLATFORM_NCNN_LAYER_DECONVOLUTION1D_H_
#define PLATFORM_NCNN_LAYER_DECONVOLUTION1D_H_

#include "platform/ncnn/layer/deconvolution_base.h"

namespace ncnn {

class Deconvolution1D : public DeconvolutionBase {
 public:
  Deconvolution1D() : DeconvolutionBase(true, false) {}
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_DECONVOLUTION1D_H_
