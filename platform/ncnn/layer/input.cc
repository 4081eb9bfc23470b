/*
 * Records the declared w, h, d and c of a graph input; forward_inplace leaves the blob unchanged
 * and reports success.
 */
#include "platform/ncnn/layer/input.h"

namespace ncnn {

Input::Input() : w(0), h(0), d(0), c(0) {
  one_blob_only = true;
  support_inplace = true;
}

int Input::load_param(const ParamDict& pd) {
  w = pd.get(0, 0);
  h = pd.get(1, 0);
  d = pd.get(11, 0);
  c = pd.get(2, 0);
  return 0;
}

int Input::forward_inplace(Mat&, const Option&) const { return 0; }

DEFINE_LAYER_CREATOR(Input)

}  // namespace ncnn
