/*
 * Reads a layer's weights, then its bias only when bias_term is set, and returns -100 at the first
 * load that comes back empty.
 */
#include "platform/ncnn/layer/layer_weights.h"

namespace ncnn {

int LoadWeightAndBias(const ModelBin& mb, int weight_size, int bias_size, bool bias_term, Mat* weight, Mat* bias) {
  *weight = mb.load(weight_size, 0);
  if (weight->empty()) return -100;
  if (bias_term) {
    *bias = mb.load(bias_size, 1);
    if (bias->empty()) return -100;
  }
  return 0;
}

}  // namespace ncnn
