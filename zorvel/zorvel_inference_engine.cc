/*
 * Loads a model file into a list of layers and runs them in file order for each inference.
 * LoadModel opens the file and LoadModelInternal reads the header, the output layer positions and
 * each layer record, refusing inputs that do not name an earlier layer and unknown activation
 * codes; the loaded flag is set only after everything passed. Inference gathers each layer's input
 * from the model input or earlier outputs into a tensor cached per layer, calls Forward, and
 * copies out the listed layers' outputs. A second load on a loaded engine is refused.
 */
#include "zorvel/zorvel_inference_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zorvel/layer/convolution1d_layer.h"
#include "zorvel/layer/dense_layer.h"
#include "zorvel/layer/gru_layer.h"
#include "zorvel/layer/mat_vec.h"
#include "zorvel/zorvel_types.h"

namespace tamrel::zorvel {

namespace {

// The smallest layer record: index, type, the four counts and lengths, and
// one parameter.
constexpr int64_t kMinLayerRecordBytes = 7 * kInt32Bytes;

// Maps a layer type code to a fresh layer; any other code gives null, which the caller reports as
// an unsupported type.
std::unique_ptr<BaseLayer> CreateLayer(int32_t type) {
  switch (type) {
    case kLayerConv1d:
      return std::make_unique<Convolution1dLayer>();
    case kLayerLinear:
      return std::make_unique<DenseLayer>();
    case kLayerGru:
      return std::make_unique<GruLayer>();
    default:
      return nullptr;
  }
}

}  // namespace

ZorvelInferenceEngine::ZorvelInferenceEngine() = default;

ZorvelInferenceEngine::~ZorvelInferenceEngine() = default;

bool ZorvelInferenceEngine::LoadModel(const char* path) {
  if (!ZorvelCpuSupported()) {
    ZORVEL_LOG("unsupported cpu for instruction");
    return false;
  }
  // Once a load has succeeded the engine cannot be reloaded; a failed load leaves loaded() false,
  // so another attempt is allowed.
  if (loaded()) {
    ZORVEL_LOG("repeated loading is not allowed");
    return false;
  }
  if (!path) {
    ZORVEL_LOG("filename is null");
    return false;
  }
  // The e in the mode asks glibc to open the file close-on-exec.
  FILE* file = std::fopen(path, "rbe");
  if (!file) {
    ZORVEL_LOG("open [%s] failed, please check model file path", path);
    return false;
  }
  ZorvelFileReader file_reader(file);
  BinaryReader reader(&file_reader);
  const bool loaded = LoadModelInternal(&reader);
  // The file is closed whether or not parsing succeeded.
  std::fclose(file);
  return loaded;
}

bool ZorvelInferenceEngine::LoadModelInternal(BinaryReader* reader) {
  // What an earlier, failed load read must not mix with this file's layers.
  output_positions_.clear();
  layers_.clear();
  input_tensors_.clear();
  constexpr size_t kMagicLength = sizeof(kZorvelMagic) - 1;
  // One byte longer than what is read and zero-filled, so the log line below can print magic as a
  // string.
  char magic[kMagicLength + 1] = {};
  if (!reader->ReadBytes(magic, kMagicLength)) {
    ZORVEL_LOG("read zorvel name failed");
    return false;
  }
  if (std::memcmp(magic, kZorvelMagic, kMagicLength) != 0) {
    ZORVEL_LOG("zorvel name is invalid, name: %s", magic);
    return false;
  }

  // Name and version are read only to move past them; nothing keeps them.
  char model_name[kModelNameLength];
  if (!reader->ReadBytes(model_name, sizeof(model_name))) {
    ZORVEL_LOG("read model name failed");
    return false;
  }
  char model_version[kModelVersionLength];
  if (!reader->ReadBytes(model_version, sizeof(model_version))) {
    ZORVEL_LOG("read model version failed");
    return false;
  }

  int32_t format_version = 0;
  if (!reader->ReadInt32(&format_version)) {
    ZORVEL_LOG("read model format version failed");
    return false;
  }
  // Only newer formats are refused; any version up to kModelFormatVersion, lower ones included, is
  // read the same way.
  if (format_version > kModelFormatVersion) {
    ZORVEL_LOG("model format version is invalid, version[%d] > kModelFormatVersion[%d]",
               format_version, kModelFormatVersion);
    return false;
  }

  int32_t reserve_length = 0;
  if (!reader->ReadInt32(&reserve_length)) {
    ZORVEL_LOG("read reserve data length failed");
    return false;
  }
  if (!CheckReserveDataLength(reserve_length))
    return false;
  // Reserved bytes are read into a throwaway buffer just to skip them.
  if (reserve_length > 0) {
    std::vector<uint8_t> reserve(static_cast<size_t>(reserve_length));
    if (!reader->ReadBytes(reserve.data(), reserve.size())) {
      ZORVEL_LOG("read reserve data failed, reserve_data_length[%d]", reserve_length);
      return false;
    }
  }

  int32_t tensor_type = 0;
  if (!reader->ReadInt32(&tensor_type)) {
    ZORVEL_LOG("read tensor type failed");
    return false;
  }
  if (!CheckTensorType(tensor_type)) {
    ZORVEL_LOG("tensor_type[%d] is invalid", tensor_type);
    return false;
  }

  int32_t output_count = 0;
  if (!reader->ReadInt32(&output_count)) {
    ZORVEL_LOG("read output layer count failed");
    return false;
  }
  // Each output position is one int32, so kInt32Bytes is passed as the size of one entry.
  if (!reader->CheckCount("output layer count", output_count, kInt32Bytes))
    return false;
  for (int32_t i = 0; i < output_count; ++i) {
    int32_t position = 0;
    if (!reader->ReadInt32(&position)) {
      ZORVEL_LOG("read output layer index failed");
      return false;
    }
    // Positions are checked only after the layers, once layer_count is known.
    output_positions_.push_back(position);
  }

  int32_t layer_count = 0;
  if (!reader->ReadInt32(&layer_count)) {
    ZORVEL_LOG("read layer count failed");
    return false;
  }
  ZORVEL_LOG("layer_count: %d", layer_count);
  // A layer record is at least kMinLayerRecordBytes (28) long, the per-entry size given to the
  // count check.
  if (!reader->CheckCount("layer count", layer_count, kMinLayerRecordBytes))
    return false;

  // position, the loop counter, is what inputs and outputs refer to; layer_index from the file is
  // only logged.
  for (int32_t position = 0; position < layer_count; ++position) {
    int32_t layer_index = 0;
    if (!reader->ReadInt32(&layer_index)) {
      ZORVEL_LOG("read layer index failed");
      return false;
    }
    int32_t layer_type = 0;
    if (!reader->ReadInt32(&layer_type)) {
      ZORVEL_LOG("read layer type failed");
      return false;
    }
    CheckLayerType(layer_type);
    std::unique_ptr<BaseLayer> layer = CreateLayer(layer_type);
    if (!layer || !layer->IsSupported()) {
      ZORVEL_LOG("LoadModel failed, unsupported layer type: %s", LayerTypeName(layer_type));
      return false;
    }
    if (!layer->Read(reader, tensor_type)) {
      ZORVEL_LOG("read layer[%s] failed", LayerTypeName(layer_type));
      return false;
    }
    // Layers run in file order, so an input must come from an earlier layer
    // (or, when negative, from the model input).
    for (int32_t input : layer->input_positions()) {
      // E.g. the layer at position 2 may read positions 0, 1 or a negative value but not 2 or
      // higher, so every layer input is a layer already run earlier in the same pass.
      if (input >= position) {
        ZORVEL_LOG(
            "layer_index[%d] input layer index[%d] is invalid, it must name an earlier layer",
            position, input);
        return false;
      }
    }
    // Every forward pass of the layer would fail.
    for (int32_t code : layer->activations()) {
      if (!IsActivationType(code)) {
        ZORVEL_LOG("LoadModel failed, layer_index[%d] layer_type[%s] activation type[%d] is "
                   "unsupported",
                   position, LayerTypeName(layer_type), code);
        return false;
      }
    }
    ZORVEL_LOG(
        "layer_index[%d] layer_type[%s] input_layer_index_count[%lu] activation_count[%lu] "
        "layer_data_length[%d]\n ",
        layer_index, LayerTypeName(layer_type),
        static_cast<unsigned long>(layer->input_positions().size()),
        static_cast<unsigned long>(layer->activations().size()), layer->layer_data_length());
    layers_.push_back(std::move(layer));
  }

  // Each output must name a loaded layer; with 3 layers only 0, 1 and 2 pass.
  for (int32_t position : output_positions_) {
    if (position < 0 || position >= layer_count) {
      ZORVEL_LOG("output layer index[%d] is invalid, layer_count[%d]", position, layer_count);
      return false;
    }
  }

  // Set last, with release ordering, so a thread that reads true with acquire ordering also sees
  // layers_ and output_positions_ filled.
  loaded_.store(true, std::memory_order_release);
  return true;
}

void ZorvelInferenceEngine::GatherLayerInput(int position, const ZorvelTensor& model_input) {
  const std::vector<int32_t>& inputs = layers_[position]->input_positions();
  // The cache is sized on the first gather after a load.
  if (input_tensors_.size() != layers_.size())
    input_tensors_.resize(layers_.size());
  std::unique_ptr<ZorvelTensor>& tensor = input_tensors_[position];
  // Built on the first call for this position and reused on later frames; only its contents are
  // refreshed below.
  if (!tensor) {
    if (inputs.size() == 1) {
      tensor = inputs[0] < 0 ? std::make_unique<ZorvelTensor>()
                             : std::make_unique<ZorvelTensor>(layers_[inputs[0]]->output());
    } else {
      // Several inputs are laid end to end, e.g. outputs of 3 and 4 values give a tensor of 7,
      // filled at offsets 0 and 3. Negative entries add nothing to the size.
      size_t total = 0;
      for (int32_t input : inputs) {
        if (input >= 0)
          total += layers_[input]->output().size();
      }
      tensor = std::make_unique<ZorvelTensor>(1, 1, static_cast<int32_t>(total));
    }
  }
  size_t placed = 0;
  for (int32_t input : inputs) {
    // A negative entry copies the whole model input over the tensor and ends the loop, so entries
    // listed after it are not copied.
    if (input < 0) {
      tensor->CopyFrom(model_input);
      break;
    }
    const ZorvelTensor& output = layers_[input]->output();
    // An output that would not fit in the remaining space is skipped rather than written past the
    // end.
    if (placed + output.size() <= tensor->size()) {
      std::copy_n(output.data(), output.size(), tensor->data() + placed);
      placed += output.size();
    }
  }
}

bool ZorvelInferenceEngine::Inference(const ZorvelTensor& input,
                                      std::vector<std::unique_ptr<ZorvelTensor>>* outputs) {
  if (!loaded()) {
    if (log_limiter_.Pass())
      ZORVEL_LOG("zorvel inference failed, model is not loaded");
    return false;
  }
  for (size_t position = 0; position < layers_.size(); ++position) {
    BaseLayer* layer = layers_[position].get();
    // A layer with no inputs cannot run, so the whole pass fails.
    if (layer->input_positions().empty()) {
      if (log_limiter_.Pass())
        ZORVEL_LOG("zorvel inference failed, layer_index[%d] input_io_nums[%d]",
                   static_cast<int>(position), 0);
      return false;
    }
    GatherLayerInput(static_cast<int>(position), input);
    // A failing layer stops the pass: later layers keep their previous outputs and nothing is
    // added to outputs.
    if (!layer->Forward(input_tensors_[position].get())) {
      if (log_limiter_.Pass())
        ZORVEL_LOG("zorvel inference failed, layer_index[%d]", static_cast<int>(position));
      return false;
    }
  }
  // Copies are appended after whatever outputs already holds, in the order of output_positions_.
  if (outputs) {
    for (int32_t position : output_positions_)
      outputs->push_back(std::make_unique<ZorvelTensor>(layers_[position]->output()));
  }
  return true;
}

}  // namespace tamrel::zorvel
