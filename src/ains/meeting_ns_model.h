// The network of the DF2 meeting noise suppressor ("MeetingNS") on the ncnn
// inference wrapper: per 20 ms frame it takes 32 band features, 200 complex
// low-band features and the carried state, and gives 32 band gains, the
// deep-filter coefficients (200 bins x 3 frames x (re, im), bin-major) and
// the next carried state. It keeps the last three frames of features and
// the three recurrent states itself.
//
// Every output is checked to hold what is copied from it: a model that
// gives a shorter tensor fails the run. Owned by one filter and used on its
// thread.
#ifndef SRC_AINS_MEETING_NS_MODEL_H_
#define SRC_AINS_MEETING_NS_MODEL_H_

#include "src/common/ruvo_vector_math.h"

namespace tamrel {
class InferenceImpl;
class InferenceSession;
class InferenceTensor;
}  // namespace tamrel

class MeetingNsModel {
 public:
  static constexpr int kBandCount = 32;
  static constexpr int kDfBins = 200;
  static constexpr int kDfOrder = 3;
  // 200 bins x 3 frames x (re, im).
  static constexpr int kCoefCount = kDfBins * kDfOrder * 2;
  // Width 200, height 2, 32 channels.
  static constexpr int kStateWidth = 200;
  static constexpr int kStateHeight = 2;
  static constexpr int kStateChannels = 32;
  static constexpr int kStateCount = kStateWidth * kStateHeight * kStateChannels;
  static constexpr int kRecurrentSize = 192;

  // Takes ownership of `engine` (an InferenceImpl from the engine factory),
  // which may be null: such a model never loads.
  explicit MeetingNsModel(void* engine);
  ~MeetingNsModel();

  MeetingNsModel(const MeetingNsModel&) = delete;
  MeetingNsModel& operator=(const MeetingNsModel&) = delete;

  // Loads the graph (`proto_path`) and weights (`model_path`) and makes the
  // tensors, replacing those of an earlier load; false when the engine
  // refuses the files or a tensor can't be had.
  bool Load(const char* model_path, const char* proto_path);
  // Zeroes every tensor that exists and the interleave buffer.
  void ResetTensors();
  // One frame. `state_in` and `state_out` may be the same array. False when
  // there is no loaded model, a session can't be had, an input is refused or
  // an output is missing or short; the outputs are then partly written.
  bool Run(const float* band_features, const RuvoSplitComplex* spec_features,
           const float* state_in, float* mask_out, float* coefs_out, float* state_out);

 private:
  void ReleaseTensors();

  tamrel::InferenceImpl* engine_ = nullptr;
  bool loaded_ = false;
  tamrel::InferenceTensor* erb_input_ = nullptr;
  tamrel::InferenceTensor* spec_input_ = nullptr;
  tamrel::InferenceTensor* state_a_ = nullptr;
  tamrel::InferenceTensor* state_b_ = nullptr;
  tamrel::InferenceTensor* state_c_ = nullptr;
  tamrel::InferenceTensor* carried_state_ = nullptr;
  tamrel::InferenceTensor* mask_output_ = nullptr;
  tamrel::InferenceTensor* coef_output_ = nullptr;
  tamrel::InferenceTensor* state_output_ = nullptr;
  RuvoFloatVector interleave_buffer_ = {};
  tamrel::InferenceSession* session_ = nullptr;
};

#endif  // SRC_AINS_MEETING_NS_MODEL_H_
