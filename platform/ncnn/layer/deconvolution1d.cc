/*
 * Registers the layer creator for Deconvolution1D.
 */
#include "platform/ncnn/layer/deconvolution1d.h"

namespace ncnn {

DEFINE_LAYER_CREATOR(Deconvolution1D)

}  // namespace ncnn
