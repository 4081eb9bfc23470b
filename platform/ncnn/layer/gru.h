// GRU: gates in the order reset, update, new; biases reset (input and
// hidden summed), update (summed), new input, new hidden:
//   r = sigmoid(W_r x + R_r h + b_r), u = sigmoid(W_u x + R_u h + b_u),
//   n = tanh(W_n x + b_wn + r (R_n h + b_rn)), h = (1 - u) n + u h.
// See recurrent_base.h.
#ifndef PLATFORM_NCNN_LAYER_GRU_H_
#define PLATFORM_NCNN_LAYER_GRU_H_

#include "platform/ncnn/layer/recurrent_base.h"

namespace ncnn {

class GRU : public RecurrentBase {
 public:
  GRU() : RecurrentBase(3, 4) {}

 protected:
  void RunDirection(const Mat& x, int d, bool reverse, float* h, float* c, float* out, size_t out_stride,
                    float* scratch, const RecurrentFastPath* fast) const override;
  size_t ScratchSize() const override { return (size_t)num_output * 3; }
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_GRU_H_
