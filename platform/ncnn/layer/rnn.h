// RNN: h = act(W x + R h + b), act tanh or, with nonlinearity 1, ReLU. See
// recurrent_base.h.
#ifndef PLATFORM_NCNN_LAYER_RNN_H_
#define PLATFORM_NCNN_LAYER_RNN_H_

#include "platform/ncnn/layer/recurrent_base.h"

namespace ncnn {

class RNN : public RecurrentBase {
 public:
  RNN() : RecurrentBase(1, 1), nonlinearity(0) {}

  int nonlinearity;

 protected:
  int LoadExtraParams(const ParamDict& pd) override;
  void RunDirection(const Mat& x, int d, bool reverse, float* h, float* c, float* out, size_t out_stride,
                    float* scratch, const RecurrentFastPath* fast) const override;
  size_t ScratchSize() const override { return (size_t)num_output; }
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_RNN_H_
