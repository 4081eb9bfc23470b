// The AI music detector: tells whether the audio passing through the signal
// processing library is music. Each 20 ms frame is converted to 16 kHz mono
// and slid into a 512-sample window; the window's magnitude spectrum feeds a
// small recurrent network whose per-frame score is latched into the result:
// 1.0 from the 11th consecutive frame scoring at least 0.7, back to 0.0 at
// the 101st consecutive frame below it.
//
// The library's music detection processor drives the filter (it runs
// Process only while IsEnabled() is 1); the class-based wrapper makes it with
// AiMusicDetectFilter::Create and hands it the model paths.
//
// One thread at a time: the configuration calls must not overlap Process.
#ifndef SRC_AI_MUSIC_DETECT_AI_MUSIC_DETECT_FILTER_H_
#define SRC_AI_MUSIC_DETECT_AI_MUSIC_DETECT_FILTER_H_

#include <stdint.h>

#include <memory>

#include "src/common/ruvo_ai_filter.h"
#include "src/common/ruvo_vector_math.h"

namespace tamrel {
class InferenceImpl;
class InferenceSession;
class InferenceTensor;
}  // namespace tamrel

struct RuvoRealFft;
typedef struct RuvoResampler RuvoResampler;

// The network and its tensors. Inputs (blob: tensor): 0 the magnitudes of
// bins 0-224 (225 x 1 x 1), 1 the first history (225 rows of 4), 2 the second
// (64 rows of 2), 3-6 four states (64 x 1 x 1 each). Outputs: 9 and 13 the
// histories with the newest value appended to each row (rows of 5 and of 3),
// 21, 25, 29 and 33 the next states, 36 the score.
class MusicDetectModel {
 public:
  // Takes ownership of `engine` (may be null: nothing then loads).
  explicit MusicDetectModel(tamrel::InferenceImpl* engine);
  ~MusicDetectModel();

  MusicDetectModel(const MusicDetectModel&) = delete;
  MusicDetectModel& operator=(const MusicDetectModel&) = delete;

  // Loads the graph and weights and makes fresh, zeroed tensors. On failure
  // the tensors stay as they were.
  bool Load(const char* param_path, const char* model_path);
  // Zeroes the inputs, histories, states and score.
  void ResetTensors();
  // One network run on 225 magnitudes. False when any input, extraction or
  // check fails; what was extracted before then stays.
  bool Run(const float* magnitudes, float* score);

 private:
  bool Extract(int blob, size_t min_values, tamrel::InferenceTensor* out);
  // In the order of the contract: inputs, score, extended histories.
  void ReleaseTensors();

  std::unique_ptr<tamrel::InferenceImpl> engine_;
  std::unique_ptr<tamrel::InferenceSession> session_;
  std::unique_ptr<tamrel::InferenceTensor> input_;
  std::unique_ptr<tamrel::InferenceTensor> history1_;
  std::unique_ptr<tamrel::InferenceTensor> history2_;
  std::unique_ptr<tamrel::InferenceTensor> states_[4];
  std::unique_ptr<tamrel::InferenceTensor> score_;
  std::unique_ptr<tamrel::InferenceTensor> extended1_;
  std::unique_ptr<tamrel::InferenceTensor> extended2_;
};

class AiMusicDetectFilter : public RuvoAiFilter {
 public:
  // The RuvoAiFilterCreator: a new filter as a RuvoAiFilter* (converted to
  // void*), disabled and without a model, or NULL when memory can't be had.
  // The caller deletes it through the interface.
  static void* Create(RuvoNnEngineFactory engine_factory);

  ~AiMusicDetectFilter() override;

  AiMusicDetectFilter(const AiMusicDetectFilter&) = delete;
  AiMusicDetectFilter& operator=(const AiMusicDetectFilter&) = delete;

  // Clears the window, the latch, its counters and the network's state.
  void Reset() override;
  // One 20 ms frame of interleaved 16-bit PCM (1 or 2 channels). *result
  // gets 1.0 while music is detected, else 0.0 (also when disabled, not
  // loaded or failing). 0, -13 (null pointer or a frame that is not 20 ms
  // of 1 or 2 channels), -21 (no model) or -22 (inference failed).
  int Process(const int16_t* pcm, int sample_rate, int channels, int samples_per_channel,
              float* result) override;
  int SetEnabled(int enabled) override;
  int IsEnabled() override;
  // Weights first, graph second. Loads only when the pair differs from the
  // stored one; 0 when a model is loaded, -21 when not.
  int SetModelFilePath(const char* model_path, const char* param_path) override;

 private:
  explicit AiMusicDetectFilter(RuvoNnEngineFactory engine_factory);
  // Whether every buffer and helper could be had.
  bool Complete() const;
  // The hysteresis on one score.
  void Latch(float score);

  int32_t enabled_ = 0;
  bool model_loaded_ = false;
  const int32_t fft_size_ = 512;
  const int32_t hop_ = 320;
  const int32_t bin_count_ = 257;
  const int32_t sample_rate_ = 16000;
  const int32_t channel_count_ = 1;
  char* model_path_ = nullptr;
  char* param_path_ = nullptr;
  int32_t on_count_ = 0;
  int32_t off_count_ = 0;
  bool music_detected_ = false;
  float reported_value_ = 0.0f;
  // The last 512 samples at 16 kHz, on the 16-bit scale.
  float* analysis_buffer_ = nullptr;
  // Symmetric Hann window.
  float* window_ = nullptr;
  RuvoFloatVector frame_ = {};
  RuvoSplitComplex spectrum_ = {};
  RuvoRealFft* fft_ = nullptr;
  std::unique_ptr<MusicDetectModel> model_;
  RuvoResampler* resampler_ = nullptr;
};

#endif  // SRC_AI_MUSIC_DETECT_AI_MUSIC_DETECT_FILTER_H_
