/*
 * Registers the layer creator for DeconvolutionDepthWise.
 */
#include "platform/ncnn/layer/deconvolutiondepthwise.h"

namespace ncnn {

DEFINE_LAYER_CREATOR(DeconvolutionDepthWise)

}  // namespace ncnn
