// The DF2 meeting noise suppressor: the AI noise suppressor the echo and
// noise suppression core runs at suppression type 8 on 20 ms frames of
// 32 kHz audio. Each frame is transformed (1280 points, 641 bins), reduced
// to 32 band levels and 200 complex low bins, run through the "MeetingNS"
// network with its carried state, and rebuilt from the network's band mask
// and its complex filter over three frames. A processed frame leaves 1920
// samples (three frames) after it entered; without a model, or when the
// network fails, frames are resynthesised unchanged with 640 samples of
// delay.
//
// Weak suppression, the second mode, delays the input through a ring of
// four frames until the level start latch has seen 25 frames of plausible
// speech level, then lets AinsWeakSuppression decide per frame between the
// unprocessed frame and the processed one with a -17 dB floor. A ring that
// is no longer written (weak mode off) hands out what it still holds, one
// frame at a time, so the pending count falls to 0.
//
// A filter whose transform or buffers could not be made leaves frames
// untouched (and logs that once). No locks: calls on one filter must not
// overlap; the core calls it from its processing thread.
#ifndef SRC_AINS_AINS_FILTER_DF2_MEETING_H_
#define SRC_AINS_AINS_FILTER_DF2_MEETING_H_

#include <stdint.h>

#include <array>
#include <utility>

#include "src/ains/ains_weak_suppression.h"
#include "src/ains/ruvo_ains_filter.h"
#include "src/common/ruvo_ai_filter.h"
#include "src/common/ruvo_ai_model_path.h"
#include "src/common/ruvo_vector_math.h"

class MeetingNsModel;
struct RuvoRealFft;
typedef struct RuvoRingBuffer RuvoRingBuffer;

class AinsFilterDf2Meeting : public RuvoAinsFilter {
 public:
  // The creator (a RuvoAiFilterCreator): a new filter as its RuvoAinsFilter
  // pointer, or NULL when memory can't be had. The network runs on an
  // engine from `engine_factory`; without one the filter never loads.
  static void* Create(RuvoNnEngineFactory engine_factory);

  explicit AinsFilterDf2Meeting(RuvoNnEngineFactory engine_factory);
  ~AinsFilterDf2Meeting() override;

  AinsFilterDf2Meeting(const AinsFilterDf2Meeting&) = delete;
  AinsFilterDf2Meeting& operator=(const AinsFilterDf2Meeting&) = delete;

  void Reset() override;
  // This filter has no 16 kHz path: nothing happens.
  void lowband_process(int16_t* frame, int samples, int band_length) override;
  // 640 samples in place; a NULL frame or a shorter one is left alone.
  void Process32khz(int16_t* frame, int samples) override;
  void SetEnabled(int enabled) override;
  int IsEnabled() override;
  // -13 without a model object; the same paths as last time: 0 when loaded,
  // else -21, nothing reloaded; otherwise loads and returns 0 or -21.
  int SetModelFilePath(const char* model_path, const char* proto_path) override;
  void SetMusicProbability(float probability) override;
  void SetFrameLevelDb(float level_db) override;
  // Returns 0.
  int SetWeakSuppress(int weak) override;
  // -13 for a NULL `out`.
  int GetWeakSuppress(int* out) override;
  // Whole frames the delay ring holds; 0 without a ring.
  int GetPendingFrameCount() override;

  // For tests.
  bool started() const { return started_; }
  const AinsWeakSuppression& weak_suppression() const { return weak_; }

 private:
  bool AllocateBuffers();
  // Frees everything made; the filter then only passes frames.
  void Release();
  // The float arrays with their lengths, and the spectra.
  std::array<std::pair<float**, int>, 11> FloatBuffers();
  std::array<RuvoSplitComplex*, 9> Spectra();
  // The frame without the network: the delayed input from the ring, or
  // zeros. `ring_written`: this call wrote the frame into the ring.
  void Bypass(int16_t* frame, bool ring_written);
  // Steps of a processed frame.
  void Analyse(const int16_t* frame);
  bool RunModel();
  void ApplyMaskAndDeepFilter();
  void Synthesise(int16_t* frame);

  int32_t enabled_ = 0;
  bool model_loaded_ = false;
  int32_t weak_suppress_ = 0;
  int32_t hop_size_ = 640;
  int32_t frame_size_ = 1280;
  int32_t bin_count_ = 641;
  int32_t erb_band_count_ = 32;
  char model_path_[kRuvoAiModelPathSize] = {};
  char proto_path_[kRuvoAiModelPathSize] = {};
  float* erb_matrix_ = nullptr;
  float* analysis_buffer_ = nullptr;
  float* overlap_buffer_ = nullptr;
  float* erb_norm_state_ = nullptr;
  float* unit_norm_state_ = nullptr;
  float* model_state_ = nullptr;
  float* prev_df_coefs_ = nullptr;
  float* bin_gains_ = nullptr;
  // The network's outputs of this frame and its band features.
  float* band_features_ = nullptr;
  float* band_mask_ = nullptr;
  float* df_coefs_ = nullptr;
  MeetingNsModel* model_ = nullptr;
  RuvoRealFft* fft_ = nullptr;
  RuvoFloatVector fft_input_ = {};
  RuvoFloatVector fft_output_ = {};
  RuvoSplitComplex spectrum_ = {};
  RuvoSplitComplex noisy_delay1_ = {};
  RuvoSplitComplex noisy_delay2_ = {};
  RuvoSplitComplex scaled_spectrum_ = {};
  RuvoSplitComplex spec_features_ = {};
  RuvoSplitComplex noisy_current_ = {};
  // Entry 0 the oldest.
  RuvoSplitComplex masked_hist_[3] = {};
  AinsWeakSuppression weak_;
  uint32_t frame_counter_ = 0;
  float music_probability_ = 0.0f;
  float frame_level_db_ = 0.0f;
  bool started_ = false;
  int32_t start_count_ = 0;
  RuvoRingBuffer* delay_ring_ = nullptr;
  // Every buffer above was made; otherwise frames pass untouched.
  bool ready_ = false;
  bool unready_logged_ = false;
};

#endif  // SRC_AINS_AINS_FILTER_DF2_MEETING_H_
