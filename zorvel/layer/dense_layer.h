// A fully connected layer: out = bias + W x, then the activations.
#ifndef ZORVEL_LAYER_DENSE_LAYER_H_
#define ZORVEL_LAYER_DENSE_LAYER_H_

#include <cstdint>
#include <vector>

#include "zorvel/layer/base_layer.h"

namespace tamrel::zorvel {

class DenseLayer final : public BaseLayer {
 public:
  bool IsSupported() const override { return true; }
  bool Forward(const ZorvelTensor* input) override;
  // Refuses sizes below 1 and arrays shorter than Forward reads.
  bool ReadLayerData(BinaryReader* reader, int32_t tensor_type) override;

 private:
  int32_t in_size_ = 0;
  int32_t out_size_ = 0;
  std::vector<float> weights_;  // [i * out_size + o]
  std::vector<float> bias_;
};

}  // namespace tamrel::zorvel

#endif  // ZORVEL_LAYER_DENSE_LAYER_H_
