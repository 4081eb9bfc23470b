// The ASR-friendly DF2 suppressor's network: an ncnn engine, the tensors it
// feeds by input index and the session of the last run.
//
// The model's contract: input 0 (24, 3) band features and input 1 (128, 3)
// complex features as interleaved re, im pairs, three hops each with the
// newest in the last row; inputs 2 and 3 (64, 1) the recurrent states.
// Output blob 73 gives the 24 band gains, blobs 41 and 50 the two states
// back. Every tensor read back must hold at least the values the contract
// gives it; a shorter one fails the run, so a model that misses the contract
// cannot make the filter read past a blob.
//
// Owned by one filter and used on its thread only.
#ifndef SRC_AINS_DF2_ASR_MODEL_H_
#define SRC_AINS_DF2_ASR_MODEL_H_

#include <stddef.h>

#include <memory>

#include "sdk/common/ncnn_inference/inference_impl.h"
#include "src/common/ruvo_vector_math.h"

class Df2AsrModel {
 public:
  static constexpr int kBandCount = 24;
  static constexpr int kComplexBinCount = 64;
  static constexpr int kStateSize = 64;
  // Hops of history in each feature input.
  static constexpr int kHistoryRows = 3;

  // Takes ownership of `engine` (an InferenceImpl as the engine factory
  // gives it, or NULL: then nothing loads). NULL when memory can't be had.
  static Df2AsrModel* Create(void* engine);

  // Memory from the signal processing library's allocator, so that tests
  // can make it fail.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  ~Df2AsrModel();
  Df2AsrModel(const Df2AsrModel&) = delete;
  Df2AsrModel& operator=(const Df2AsrModel&) = delete;

  // Loads the graph and weights and makes the tensors and the interleave
  // buffer, all zero. False when there is no engine, the files don't load
  // or memory can't be had.
  bool Load(const char* model_path, const char* proto_path);
  // Zeroes every tensor that exists and the interleave buffer.
  void ResetTensors();
  // One inference: the hop's band and complex features become the newest
  // rows, 24 band gains come out and the states are carried. False when a
  // session, an input, an extraction or a length check fails; the rows and
  // the states moved before the failure stay.
  bool Run(const float* band_features, const RuvoSplitComplex* complex_features, float* mask);

 private:
  explicit Df2AsrModel(tamrel::InferenceImpl* engine);

  std::unique_ptr<tamrel::InferenceImpl> engine_;
  std::unique_ptr<tamrel::InferenceTensor> erb_input_;
  std::unique_ptr<tamrel::InferenceTensor> spec_input_;
  std::unique_ptr<tamrel::InferenceTensor> state_a_;
  std::unique_ptr<tamrel::InferenceTensor> state_b_;
  std::unique_ptr<tamrel::InferenceTensor> mask_output_;
  RuvoFloatVector interleave_buffer_ = {};
  std::unique_ptr<tamrel::InferenceSession> session_;
};

#endif  // SRC_AINS_DF2_ASR_MODEL_H_
