/*
 * Registers the layer creator for DeconvolutionDepthWise1D.
 */
#include "platform/ncnn/layer/deconvolutiondepthwise1d.h"

namespace ncnn {

DEFINE_LAYER_CREATOR(DeconvolutionDepthWise1D)

}  // namespace ncnn
