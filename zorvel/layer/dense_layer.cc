/*
 * Builds a fully connected layer from the model file and runs it on one input vector per call.
 * ReadLayerData reads the two sizes, the weights and the bias in that order and checks them;
 * Forward starts each output at its bias, adds the weighted inputs and applies the layer's
 * activations.
 */
#include "zorvel/layer/dense_layer.h"

#include <algorithm>

#include "zorvel/layer/mat_vec.h"

namespace tamrel::zorvel {

bool DenseLayer::ReadLayerData(BinaryReader* reader, int32_t tensor_type) {
  const bool read = ReadDataFields(reader, tensor_type,
                                   {{&in_size_, nullptr},
                                    {&out_size_, nullptr},
                                    {nullptr, &weights_},
                                    {nullptr, &bias_}});
  constexpr char kName[] = "linear";
  return read && CheckPositive(kName, "in_size", in_size_) &&
         CheckPositive(kName, "out_size", out_size_) &&
         CheckArraySize(kName, "weights", weights_,
                        static_cast<int64_t>(in_size_) * out_size_) &&
         CheckArraySize(kName, "bias", bias_, out_size_);
}

bool DenseLayer::Forward(const ZorvelTensor* input) {
  if (!input || input->size() < static_cast<size_t>(in_size_))
    return false;
  EnsureOutput(out_size_);
  float* out = output_.data();
  std::copy_n(bias_.data(), out_size_, out);
  // The stride is out_size, matching weights stored input-major, so input i's weights for all
  // outputs sit together starting at i * out_size.
  MatVecAccumulate(out, input->data(), weights_.data(), out_size_, in_size_, out_size_);
  return ApplyActivations(out, out_size_);
}

}  // namespace tamrel::zorvel
