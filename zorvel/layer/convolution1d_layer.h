// A causal one-dimensional convolution over frames: each call takes one
// frame of in_channels values and gives out_channels values from the last
// kernel_size frames, keeping the earlier frames as its history.
#ifndef ZORVEL_LAYER_CONVOLUTION1D_LAYER_H_
#define ZORVEL_LAYER_CONVOLUTION1D_LAYER_H_

#include <cstdint>
#include <vector>

#include "zorvel/layer/base_layer.h"

namespace tamrel::zorvel {

class Convolution1dLayer final : public BaseLayer {
 public:
  bool IsSupported() const override { return true; }
  bool Forward(const ZorvelTensor* input) override;
  // Refuses windows above 1536 values, sizes below 1 and arrays shorter than
  // Forward reads.
  bool ReadLayerData(BinaryReader* reader, int32_t tensor_type) override;

 private:
  int32_t in_channels_ = 0;
  int32_t out_channels_ = 0;
  int32_t kernel_size_ = 0;
  // Read and kept; they do not enter the computation.
  int32_t fourth_parameter_ = 1;
  int32_t fifth_parameter_ = 0;
  std::vector<float> weights_;  // [(k * in_channels + c) * out_channels + o]
  std::vector<float> bias_;
  // kernel_size x in_channels values; the first (kernel_size - 1) frames are
  // the previous inputs, oldest first.
  std::vector<float> history_;
};

}  // namespace tamrel::zorvel

#endif  // ZORVEL_LAYER_CONVOLUTION1D_LAYER_H_
