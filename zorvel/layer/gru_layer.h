// A GRU cell run one frame per call; its hidden state is the output tensor.
// Gate blocks are ordered update (z), reset (r), candidate (n). With
// reset_after the recurrent part has its own bias set and the reset gate
// scales the recurrent candidate term after the product.
#ifndef ZORVEL_LAYER_GRU_LAYER_H_
#define ZORVEL_LAYER_GRU_LAYER_H_

#include <cstdint>
#include <vector>

#include "zorvel/layer/base_layer.h"

namespace tamrel::zorvel {

class GruLayer final : public BaseLayer {
 public:
  bool IsSupported() const override { return true; }
  bool Forward(const ZorvelTensor* input) override;
  // Refuses hidden sizes above 256, sizes below 1 and arrays shorter than
  // Forward reads.
  bool ReadLayerData(BinaryReader* reader, int32_t tensor_type) override;

 private:
  int32_t input_size_ = 0;
  int32_t hidden_size_ = 0;
  int32_t reset_after_ = 0;
  std::vector<float> input_weights_;      // W [i * 3H + g * H + o]
  std::vector<float> recurrent_weights_;  // U [m * 3H + g * H + o]
  std::vector<float> bias_;               // b_z, b_r, b_n (then c_z, c_r, c_n)
};

}  // namespace tamrel::zorvel

#endif  // ZORVEL_LAYER_GRU_LAYER_H_
