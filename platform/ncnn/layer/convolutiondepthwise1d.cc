/*
 * Registers the layer creator for ConvolutionDepthWise1D.
 */
#include "platform/ncnn/layer/convolutiondepthwise1d.h"

namespace ncnn {

DEFINE_LAYER_CREATOR(ConvolutionDepthWise1D)

}  // namespace ncnn
