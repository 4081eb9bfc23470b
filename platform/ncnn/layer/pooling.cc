#include "platform/ncnn/layer/pooling.h"

namespace ncnn {

DEFINE_LAYER_CREATOR(Pooling)

}  // namespace ncnn
