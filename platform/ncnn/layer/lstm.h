// LSTM: gates in the order input, forget, output, cell (biases of input and
// hidden weights summed); c = f c + i g, H = o tanh(c), and h = H, or with a
// projection (hidden_size != num_output) h = W_hr H. See recurrent_base.h.
#ifndef PLATFORM_NCNN_LAYER_LSTM_H_
#define PLATFORM_NCNN_LAYER_LSTM_H_

#include "platform/ncnn/layer/recurrent_base.h"

namespace ncnn {

class LSTM : public RecurrentBase {
 public:
  LSTM() : RecurrentBase(4, 4) {}

 protected:
  int LoadExtraParams(const ParamDict& pd) override;
  void RunDirection(const Mat& x, int d, bool reverse, float* h, float* c, float* out, size_t out_stride,
                    float* scratch, const RecurrentFastPath* fast) const override;
  size_t ScratchSize() const override { return (size_t)hidden_size * 5; }
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_LSTM_H_
