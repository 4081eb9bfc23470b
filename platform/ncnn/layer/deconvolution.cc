/*
 * Registers the layer creator for Deconvolution.
 */
#include "platform/ncnn/layer/deconvolution.h"

namespace ncnn {

DEFINE_LAYER_CREATOR(Deconvolution)

}  // namespace ncnn
