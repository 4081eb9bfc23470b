/*
 * Registers the Convolution creator; all behavior lives in ConvolutionBase.
 */
#include "platform/ncnn/layer/convolution.h"

namespace ncnn {

DEFINE_LAYER_CREATOR(Convolution)

}  // namespace ncnn
