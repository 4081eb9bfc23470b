/*
 * Registers Cast, which loads only types 0 and 1 and passes float32 bottoms through unchanged.
 */
#include "platform/ncnn/layer/cast.h"

#include "platform/ncnn/hooks.h"

namespace ncnn {

Cast::Cast() : type_from(0), type_to(0) {
  one_blob_only = true;
  support_inplace = false;
}

int Cast::load_param(const ParamDict& pd) {
  type_from = pd.get(0, 0);
  type_to = pd.get(1, 0);
  if ((type_from != 0 && type_from != 1) || (type_to != 0 && type_to != 1)) {
    NCNN_LOGE("Cast from type %d to type %d is not supported", type_from, type_to);
    return -1;
  }
  return 0;
}

int Cast::forward(const Mat& bottom, Mat& top, const Option&) const {
  // Each packed lane must be 4 bytes, that is float32; any other element size fails with -1
  // instead of converting.
  if (bottom.elemsize != 4 * (size_t)bottom.elempack) return -1;
  top = bottom;
  return 0;
}

DEFINE_LAYER_CREATOR(Cast)

}  // namespace ncnn
