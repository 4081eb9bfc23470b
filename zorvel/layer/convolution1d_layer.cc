/*
 * Runs a causal one-dimensional convolution over a stream of frames. Each Forward takes one frame
 * of in_channels values and places it after the kernel_size - 1 previous frames kept in history_.
 * Each output is the bias plus the weights applied to that window, followed by the activations.
 * ReadLayerData checks the parameters and array sizes so that Forward can use a fixed stack buffer
 * and read the arrays without further checks.
 */
#include "zorvel/layer/convolution1d_layer.h"

#include <algorithm>

#include "zorvel/layer/mat_vec.h"
#include "zorvel/zorvel_log.h"
#include "zorvel/zorvel_types.h"

namespace tamrel::zorvel {

bool Convolution1dLayer::ReadLayerData(BinaryReader* reader, int32_t tensor_type) {
  // Reads five parameters, then weights and bias, in file order. A short declared data length can
  // stop before the arrays; they then stay empty, and the size checks below refuse them.
  const bool read = ReadDataFields(reader, tensor_type,
                                   {{&in_channels_, nullptr},
                                    {&out_channels_, nullptr},
                                    {&kernel_size_, nullptr},
                                    {&fourth_parameter_, nullptr},
                                    {&fifth_parameter_, nullptr},
                                    {nullptr, &weights_},
                                    {nullptr, &bias_}});
  if (!read)
    return false;
  constexpr char kName[] = "conv1d";
  if (!CheckPositive(kName, "in_channels", in_channels_) ||
      !CheckPositive(kName, "out_channels", out_channels_) ||
      !CheckPositive(kName, "kernel_size", kernel_size_)) {
    return false;
  }
  // The product is 64-bit, so large parameters cannot overflow before the limit test.
  const int64_t window = static_cast<int64_t>(kernel_size_) * in_channels_;
  if (window > kMaxConvolutionWindow) {
    ZORVEL_LOG("conv1d window is too large, kernel_size[%d] x in_channels[%d] > %d",
               kernel_size_, in_channels_, kMaxConvolutionWindow);
    return false;
  }
  if (!CheckArraySize(kName, "weights", weights_, window * out_channels_) ||
      !CheckArraySize(kName, "bias", bias_, out_channels_)) {
    return false;
  }
  // Zeros stand for the frames before the first one, so the first kernel_size - 1 outputs see zero
  // padding.
  history_.assign(static_cast<size_t>(window), 0.0f);
  return true;
}

bool Convolution1dLayer::Forward(const ZorvelTensor* input) {
  if (!input || input->size() < static_cast<size_t>(in_channels_))
    return false;
  EnsureOutput(out_channels_);
  // Example: kernel_size 3 and in_channels 2 give a 6-value window. Its first 4 values are the two
  // previous frames, oldest first, and its last 2 are the new frame.
  const int history_values = (kernel_size_ - 1) * in_channels_;
  const int window_values = kernel_size_ * in_channels_;
  float window[kMaxConvolutionWindow];
  std::copy_n(history_.data(), history_values, window);
  std::copy_n(input->data(), in_channels_, window + history_values);

  float* out = output_.data();
  std::copy_n(bias_.data(), out_channels_, out);
  MatVecAccumulate(out, window, weights_.data(), out_channels_, window_values, out_channels_);
  if (!ApplyActivations(out, out_channels_))
    return false;
  // Drops the oldest frame, so in the example above history becomes window[2..5]. This runs only
  // after the activations succeed, so a failed frame leaves history unchanged.
  std::copy_n(window + in_channels_, history_values, history_.data());
  return true;
}

}  // namespace tamrel::zorvel
