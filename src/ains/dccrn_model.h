// The DCCRN noise suppressor's network: an ncnn engine, the tensors it feeds
// by input index (the frame's 72 band magnitudes, the two frames before,
// eight carried states) and the session of the last run.
//
// The model's contract: inputs 0 (72, 1, 1) features, 1 (72, 2) history,
// older row first, 2-9 the states; output blob 78 gives the 72 band gains and
// blobs 15, 22, 29, 44, 50, 58, 67, 77 give states 1-8 back. Every tensor
// read back must hold at least the values the contract gives it; a shorter
// one fails the run, so a model that misses the contract cannot make the
// filter read past a blob.
//
// Owned by one filter and used on its thread only.
#ifndef SRC_AINS_DCCRN_MODEL_H_
#define SRC_AINS_DCCRN_MODEL_H_

#include <memory>

#include "sdk/common/ncnn_inference/inference_impl.h"

class DccrnModel {
 public:
  static constexpr int kBandCount = 72;
  static constexpr int kStateCount = 8;

  // Takes ownership of `engine` (an InferenceImpl as the engine factory
  // gives it, or NULL: then nothing loads). NULL when memory can't be had.
  static DccrnModel* Create(void* engine);

  // Memory from the signal processing library's allocator, so that tests
  // can make it fail.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  ~DccrnModel();
  DccrnModel(const DccrnModel&) = delete;
  DccrnModel& operator=(const DccrnModel&) = delete;

  // Loads the graph and weights and makes the eleven tensors, all zero.
  // False when there is no engine, the files don't load or a tensor can't
  // be had.
  bool Load(const char* model_path, const char* proto_path);
  // Zeroes every tensor that exists: features, history and states.
  void ResetTensors();
  // One inference: `features` in, 72 band gains out; then the history takes
  // the features. False when an input, an extraction or a length check
  // fails; the states read back before the failure stay.
  bool Run(const float* features, float* band_gains);

 private:
  explicit DccrnModel(tamrel::InferenceImpl* engine);

  std::unique_ptr<tamrel::InferenceImpl> engine_;
  // Inputs by index (0 features, 1 history, 2-9 states), then the output.
  std::unique_ptr<tamrel::InferenceTensor> inputs_[2 + kStateCount];
  std::unique_ptr<tamrel::InferenceTensor> band_gains_;
  std::unique_ptr<tamrel::InferenceSession> session_;
};

#endif  // SRC_AINS_DCCRN_MODEL_H_
