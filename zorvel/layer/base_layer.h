// The common part of the engine's layers: the layer header of the model
// file, the shared scheme of the layer data, weight decoding, activations and
// the output tensor. A layer is read once at load and then run one frame per
// Forward call on one thread; its output tensor (made at the first Forward)
// holds the last result.
#ifndef ZORVEL_LAYER_BASE_LAYER_H_
#define ZORVEL_LAYER_BASE_LAYER_H_

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "zorvel/binary_reader.h"
#include "zorvel/zorvel_tensor.h"

namespace tamrel::zorvel {

class BaseLayer {
 public:
  BaseLayer() = default;
  virtual ~BaseLayer() = default;
  BaseLayer(const BaseLayer&) = delete;
  BaseLayer& operator=(const BaseLayer&) = delete;

  virtual bool IsSupported() const { return false; }
  // Runs one frame; false without an input, with an input shorter than the
  // layer reads, or when an activation fails.
  virtual bool Forward(const ZorvelTensor* /*input*/) { return false; }
  // Reads the parameters and arrays that follow the header.
  virtual bool ReadLayerData(BinaryReader* /*reader*/, int32_t /*tensor_type*/) { return false; }

  // The header, then the layer data.
  bool Read(BinaryReader* reader, int32_t tensor_type);

  // Reads `count` stored values of `tensor_type` into `destination` as floats.
  static bool ReadWeight(BinaryReader* reader, int32_t count, float* destination,
                         int32_t tensor_type);

  const std::vector<int32_t>& input_positions() const { return input_positions_; }
  // The codes as the file holds them, unknown ones included: the engine
  // refuses a model with one at load.
  const std::vector<int32_t>& activations() const { return activations_; }
  const std::vector<uint8_t>& reserve() const { return reserve_; }
  int32_t layer_data_length() const { return layer_data_length_; }
  const ZorvelTensor& output() const { return output_; }

 protected:
  // One field of the layer data: a 32-bit parameter or a weight array.
  struct DataField {
    int32_t* parameter = nullptr;
    std::vector<float>* array = nullptr;
  };

  bool ReadLayerHeader(BinaryReader* reader);
  // Reads `fields` in order, counting the bytes consumed, and stops with
  // success as soon as the count reaches the declared layer data length; after
  // the last field the count must equal it. Fields not reached keep their
  // values.
  bool ReadDataFields(BinaryReader* reader, int32_t tensor_type,
                      std::initializer_list<DataField> fields);
  // Applies the activation list to n values in place; false at the first
  // activation that fails.
  bool ApplyActivations(float* values, int n) const;
  // Makes the (1, 1, n) output tensor at the first call.
  void EnsureOutput(int32_t n);
  // Logs and refuses a parameter below 1.
  static bool CheckPositive(const char* layer, const char* name, int32_t value);
  // Logs and refuses an array that holds fewer values than Forward reads.
  static bool CheckArraySize(const char* layer, const char* name, const std::vector<float>& array,
                             int64_t needed);

  ZorvelTensor output_;

 private:
  std::vector<int32_t> input_positions_;
  std::vector<int32_t> activations_;
  std::vector<uint8_t> reserve_;
  int32_t layer_data_length_ = 0;
};

}  // namespace tamrel::zorvel

#endif  // ZORVEL_LAYER_BASE_LAYER_H_
