/*
 * Registers the layer creator for ConvolutionDepthWise.
 */
#include "platform/ncnn/layer/convolutiondepthwise.h"

namespace ncnn {

DEFINE_LAYER_CREATOR(ConvolutionDepthWise)

}  // namespace ncnn
