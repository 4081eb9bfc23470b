/*
 * Registers the Convolution1D creator; all behavior lives in ConvolutionBase.
 */
#include "platform/ncnn/layer/convolution1d.h"

namespace ncnn {

DEFINE_LAYER_CREATOR(Convolution1D)

}  // namespace ncnn
