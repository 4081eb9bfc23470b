// ZorvelInferenceEngine: loads one model file of the engine's own format (a
// chain of conv1d, linear and GRU layers) and runs it one input frame per
// call, keeping the layers' convolution history and GRU state between calls.
//
// One engine per model file, used from one thread at a time (the audio
// thread of its filter); only the loaded flag is atomic. There is no unload:
// a new engine starts from zero state. Failures return false and write one
// of the engine's lines to standard output; the inference lines share one
// limiter of one line per 5000 ms.
#ifndef ZORVEL_ZORVEL_INFERENCE_ENGINE_H_
#define ZORVEL_ZORVEL_INFERENCE_ENGINE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "zorvel/binary_reader.h"
#include "zorvel/layer/base_layer.h"
#include "zorvel/zorvel_log.h"
#include "zorvel/zorvel_tensor.h"

namespace tamrel::zorvel {

class ZorvelInferenceEngine {
 public:
  ZorvelInferenceEngine();
  ~ZorvelInferenceEngine();
  ZorvelInferenceEngine(const ZorvelInferenceEngine&) = delete;
  ZorvelInferenceEngine& operator=(const ZorvelInferenceEngine&) = delete;

  // True when the model was loaded. A second load, a null path, a file that
  // cannot be opened or any field that breaks the format gives false.
  bool LoadModel(const char* path);

  // Runs every layer on `input`; on success appends one copy of each output
  // layer's result to `outputs`, in output order. False when not loaded or a
  // layer fails; `outputs` is then untouched.
  bool Inference(const ZorvelTensor& input, std::vector<std::unique_ptr<ZorvelTensor>>* outputs);

  bool loaded() const { return loaded_.load(std::memory_order_acquire); }

 private:
  bool LoadModelInternal(BinaryReader* reader);
  // Makes (at the first call) and fills the input tensor of layer `position`.
  void GatherLayerInput(int position, const ZorvelTensor& model_input);

  std::atomic<bool> loaded_{false};
  std::vector<int32_t> output_positions_;
  std::vector<std::unique_ptr<BaseLayer>> layers_;
  std::vector<std::unique_ptr<ZorvelTensor>> input_tensors_;
  LogRateLimiter log_limiter_{5000};
};

}  // namespace tamrel::zorvel

#endif  // ZORVEL_ZORVEL_INFERENCE_ENGINE_H_
