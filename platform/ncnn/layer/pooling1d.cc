/*
 * Registers the creator for Pooling1D, whose behaviour comes entirely from PoolingBase built in
 * its one-dimensional mode.
 */
#include "platform/ncnn/layer/pooling1d.h"

namespace ncnn {

DEFINE_LAYER_CREATOR(Pooling1D)

}  // namespace ncnn
