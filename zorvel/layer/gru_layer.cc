/*
 * Loads a GRU cell's sizes, reset_after flag, input weights, recurrent weights and bias, then
 * advances it one frame per Forward call, with the previous hidden state held in output_ and
 * replaced by the new one. The update and reset gates read the old state, the candidate is built
 * one of two ways depending on reset_after, and the blend into h comes last.
 */
#include "zorvel/layer/gru_layer.h"

#include <algorithm>

#include "zorvel/layer/activation/activation.h"
#include "zorvel/layer/mat_vec.h"
#include "zorvel/zorvel_log.h"
#include "zorvel/zorvel_types.h"

namespace tamrel::zorvel {

bool GruLayer::ReadLayerData(BinaryReader* reader, int32_t tensor_type) {
  const bool read = ReadDataFields(reader, tensor_type,
                                   {{&input_size_, nullptr},
                                    {&hidden_size_, nullptr},
                                    {&reset_after_, nullptr},
                                    {nullptr, &input_weights_},
                                    {nullptr, &recurrent_weights_},
                                    {nullptr, &bias_}});
  if (!read)
    return false;
  constexpr char kName[] = "gru";
  if (!CheckPositive(kName, "input_size", input_size_) ||
      !CheckPositive(kName, "hidden_size", hidden_size_)) {
    return false;
  }
  // Forward keeps its gate values in stack arrays of kMaxGruHiddenSize floats, so a larger hidden
  // size is refused here.
  if (hidden_size_ > kMaxGruHiddenSize) {
    ZORVEL_LOG("gru hidden size is too large, hidden_size[%d] > %d", hidden_size_,
               kMaxGruHiddenSize);
    return false;
  }
  // Computed in 64 bits so that products such as 3H times input_size cannot overflow int32. With
  // reset_after the bias holds two sets of three blocks, e.g. H = 3 needs 18 values instead of 9.
  const int64_t gates = 3 * static_cast<int64_t>(hidden_size_);
  return CheckArraySize(kName, "input weights", input_weights_, gates * input_size_) &&
         CheckArraySize(kName, "recurrent weights", recurrent_weights_, gates * hidden_size_) &&
         CheckArraySize(kName, "bias", bias_, reset_after_ ? 2 * gates : gates);
}

bool GruLayer::Forward(const ZorvelTensor* input) {
  if (!input || input->size() < static_cast<size_t>(input_size_))
    return false;
  EnsureOutput(hidden_size_);
  const int h_size = hidden_size_;
  const int stride = 3 * h_size;
  const float* x = input->data();
  float* h = output_.data();
  const float* w = input_weights_.data();
  const float* u = recurrent_weights_.data();
  const float* b = bias_.data();
  const float* c = reset_after_ ? b + stride : nullptr;  // the recurrent bias set

  float z[kMaxGruHiddenSize];
  float r[kMaxGruHiddenSize];
  float n[kMaxGruHiddenSize];
  float q[kMaxGruHiddenSize];

  // Update and reset gates: blocks 0 and 1.
  float* gate_values[2] = {z, r};
  // Block g of each weight row starts at g * h_size, and the stride of 3H steps from one input's
  // row to the next.
  for (int g = 0; g < 2; ++g) {
    float* gate = gate_values[g];
    for (int o = 0; o < h_size; ++o)
      gate[o] = c ? b[g * h_size + o] + c[g * h_size + o] : b[g * h_size + o];
    MatVecAccumulate(gate, x, w + g * h_size, h_size, input_size_, stride);
    MatVecAccumulate(gate, h, u + g * h_size, h_size, h_size, stride);
    DoActivationFunction(gate, gate, h_size, kActivationSigmoid);
  }

  // Candidate: block 2.
  std::copy_n(b + 2 * h_size, h_size, n);
  // Without reset_after the reset gate scales h before the recurrent product; with it, U_n h plus
  // its own bias is computed first and then scaled by r.
  if (!c) {
    MatVecAccumulate(n, x, w + 2 * h_size, h_size, input_size_, stride);
    for (int o = 0; o < h_size; ++o)
      q[o] = r[o] * h[o];
    MatVecAccumulate(n, q, u + 2 * h_size, h_size, h_size, stride);
  } else {
    std::copy_n(c + 2 * h_size, h_size, q);
    MatVecAccumulate(q, h, u + 2 * h_size, h_size, h_size, stride);
    for (int o = 0; o < h_size; ++o)
      n[o] += q[o] * r[o];
    MatVecAccumulate(n, x, w + 2 * h_size, h_size, input_size_, stride);
  }
  // The candidate's nonlinearity is whatever activations the layer was loaded with; on failure h
  // has not been written yet.
  if (!ApplyActivations(n, h_size))
    return false;

  // Must come last: z, r and the candidate were computed from the old h, which this loop
  // overwrites in place. z = 1 keeps the old value, z = 0 takes the candidate.
  for (int o = 0; o < h_size; ++o)
    h[o] = z[o] * h[o] + (1.0f - z[o]) * n[o];
  return true;
}

}  // namespace tamrel::zorvel
