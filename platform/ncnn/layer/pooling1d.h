// Pooling1D: 1-D pooling along w of a 2-D bottom (one channel per row). See pooling_base.h.
#ifndef PLATFORM_NCNN_LAYER_POOLING1D_H_
#define PLATFORM_NCNN_LAYER_POOLING1D_H_

#include "platform/ncnn/layer/pooling_base.h"

namespace ncnn {

class Pooling1D : public PoolingBase {
 public:
  Pooling1D() : PoolingBase(true) {}
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_POOLING1D_H_
