// The three-stage network of the band-loop echo-cancellation models: a first
// stage over the frame's four feature rows, nine band steps that each run
// one band of the first stage's bottleneck through a recurrent step with
// that band's state, and a last stage over the steps' outputs and the first
// stage's skip tensors that gives the mask and the score.
//
// Carried states live in tensors that each extraction replaces with the
// output blob, which the next frame feeds back. Sessions are made anew for
// every stage run. The first Input or Extract that fails ends the run;
// states refreshed before it keep their new content.
#ifndef SRC_AIEC_AIEC_THREE_STAGE_NETWORK_H_
#define SRC_AIEC_AIEC_THREE_STAGE_NETWORK_H_

#include <stddef.h>

#include <memory>

#include "sdk/common/ncnn_inference/inference_impl.h"
#include "src/aiec/aiec_filter_base.h"

constexpr int kAiecBandCount = 9;
constexpr int kAiecStepInputValues = 96;
constexpr int kAiecStepStateValues = 128;
constexpr int kAiecFeatureRows = 4;

// c 0 makes a 2-D tensor.
struct AiecTensorShape {
  int w;
  int h;
  int c;
};

// A state fed to one blob and refreshed from another.
struct AiecCarriedState {
  int feed_blob;
  int refresh_blob;
  AiecTensorShape shape;
};

struct AiecThreeStageLayout {
  // Values per feature row (the features go to blob 0 as bins x 4 x 1).
  int feature_bins;
  // Each is extracted before the skip of the same position.
  AiecCarriedState first_states[4];
  int skip_blobs[5];
  int bottleneck_blob;
  int step_input_blob;      // one band of the bottleneck in
  int step_state_blob;      // that band's state in
  int step_output_blob;     // a row of the collector out; the collector in
  int step_new_state_blob;  // that band's new state out
  AiecCarriedState last_states[5];
  int last_state_count;
  int mask_blob;
  size_t mask_values;
  int score_blob;
};

class AiecThreeStageNetwork {
 public:
  explicit AiecThreeStageNetwork(const AiecThreeStageLayout& layout);

  void ReleaseSessions();
  // Every tensor for a newly loaded network, the old ones released; false
  // when memory ran out.
  bool MakeTensors(tamrel::InferenceImpl* engine);
  // Zeroes the features, the carried states, the band states, the mask and
  // the score; the other tensors are overwritten before each use.
  void ResetTensors();
  // One frame on the four feature rows (feature_bins values each). True
  // when every stage ran; then mask() and raw_score() are this frame's.
  bool Run(tamrel::InferenceImpl* engine, const float* const features[kAiecFeatureRows]);

  const float* mask() const;
  float raw_score() const;

 private:
  bool RunFirstStage(tamrel::InferenceImpl* engine);
  bool RunBandSteps(tamrel::InferenceImpl* engine);
  bool RunLastStage(tamrel::InferenceImpl* engine);

  const AiecThreeStageLayout& layout_;
  AiecTensor features_;
  AiecTensor first_states_[4];
  AiecTensor band_states_;  // one row of 128 per band
  AiecTensor last_states_[5];
  AiecTensor mask_;
  AiecTensor score_;
  std::unique_ptr<tamrel::InferenceSession> first_session_;
  std::unique_ptr<tamrel::InferenceSession> step_session_;
  std::unique_ptr<tamrel::InferenceSession> last_session_;
  AiecTensor skips_[5];
  AiecTensor bottleneck_;
  AiecTensor collector_;  // one row of 128 per band
  AiecTensor step_input_;
  AiecTensor step_state_;
  AiecTensor step_output_;
  AiecTensor step_new_state_;
};

#endif  // SRC_AIEC_AIEC_THREE_STAGE_NETWORK_H_
