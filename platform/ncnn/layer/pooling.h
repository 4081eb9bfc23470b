// Pooling: 2-D pooling of a 3-D bottom. See pooling_base.h.
#ifndef PLATFORM_NCNN_LAYER_POOLING_H_
#define PLATFORM_NCNN_LAYER_POOLING_H_

#include "platform/ncnn/layer/pooling_base.h"

namespace ncnn {

class Pooling : public PoolingBase {
 public:
  Pooling() : PoolingBase(false) {}
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_POOLING_H_
