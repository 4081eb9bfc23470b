#include "platform/ncnn/layer/swish.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Swish::Swish() {
  one_blob_only = true;
  support_inplace = true;
}

int Swish::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  ForEachElement(bottom_top_blob, [=](float x) { return x / (1.f + expf(-x)); });
  return 0;
}

DEFINE_LAYER_CREATOR(Swish)

}  // namespace ncnn
