// RuvoProcessor: the class-based face of the signal processing library. One
// instance owns one RuvoAudioEnhance handle and turns product-level settings
// (echo-cancellation, noise-suppression and gain-control levels and modes,
// music detection and keyword spotting, the AI filter creators and the
// current model files) into the library's configuration requests.
//
// Threads: an instance is driven by one thread at a time (its owner's audio
// or worker thread); it takes no locks on that path. The library's log lines
// may arrive on any thread: the wrapper module installs one log delegate for
// the process and hands each line to the most recently created instance that
// is still alive, or straight to the wrapper log callback when none is. An
// instance leaves that route in its destructor before any of it is freed, and
// a line being delivered keeps the instance alive until it returns (so the
// wrapper log callback must not destroy an instance).
//
// Failures: when the library handle cannot be made the instance stays inert:
// setters store their values, nothing reaches a library, creators are never
// called.
//
// Process-wide values shared by all instances: the last delay estimate, the
// last gain of the gain control (in dB, handed to the next instance), the
// count of continuous processing timeouts and the wrapper log callback.
#ifndef RUVO_WRAPPER_RUVO_WRAPPER_H_
#define RUVO_WRAPPER_RUVO_WRAPPER_H_

#include <stdint.h>

#include <atomic>
#include <memory>

#include "ruvo_wrapper/ruvo_model_id.h"
#include "src/common/ruvo_ai_filter.h"
#include "src/ruvo_audio_enhance.h"

// Events of a RuvoProcessor. Called on the thread that runs the processor.
class RuvoProcessorObserver {
 public:
  virtual ~RuvoProcessorObserver() = default;

  // Once per instance: the first AI echo-cancellation time of at least 1 ms.
  virtual void OnAiecProcessTime(float ms) = 0;
  virtual void OnAiecDowngrade() = 0;
  // Fallback to classic processing after more than 10 inference errors.
  virtual void OnInferenceErrorDowngrade() = 0;
  virtual void OnReservedEvent() = 0;
  // The process-wide count of continuous timeouts grew.
  virtual void OnProcessTimeout(int timeout_count, int window_count, int64_t window_sum_ms) = 0;
  // Scene code 0 … 5, every 1500 frames while adaptive noise suppression runs.
  virtual void OnAdaptiveAnsScene(int scene_code) = 0;
  // The keyword result turned to 1.0.
  virtual void OnKwsTriggered() = 0;
};

// Receives the library's log lines (context always NULL; level -1 for plain
// lines, other levels are the library's event codes). Called on the logging
// thread, possibly on several threads at once.
typedef void (*RuvoWrapperLogCallback)(void* context, int level, const char* text);

class RuvoProcessor {
 public:
  RuvoProcessor(const RuvoProcessor&) = delete;
  RuvoProcessor& operator=(const RuvoProcessor&) = delete;

  // Keeps the gain control's last gain for the next instance, then frees
  // the handle.
  virtual ~RuvoProcessor();

  // One 20 ms frame of interleaved PCM, in place. core_flag selects the
  // core of mono frames: 1 core 0, 0 core 1.
  virtual void Process(int16_t* pcm, int sample_rate, int channels, int samples_per_channel,
                       int core_flag);
  // The playback reference, while echo cancellation is on.
  virtual void PushFarend(const int16_t* pcm, int sample_rate, int channels,
                          int samples_per_channel);
  virtual void ResetAecAnsState(bool reset_delay);

  // Levels: echo cancellation 0, 40, 60, 80, 100, 120; noise suppression 0,
  // 10, 20, 40, 60, 80, 100, 120; gain control 0, 100, 120 (others: on at
  // the lowest preset). 120 is the AI variant and needs the model of SetModel;
  // without a matching model id it runs at 60 (echo) or 80 (noise).
  // Unchanged values send nothing.
  virtual void SetAecLevel(int level);
  virtual void SetAnsLevel(int level);
  virtual void SetAgcLevel(int level);
  // 0 or 1 on (before or after echo cancellation), others off; sent only
  // once the music detection model is set.
  virtual void SetMusicDetectMode(int mode);
  // -1 off; sent only once a keyword model is set.
  virtual void SetKwsMode(int mode);

  // Creators: each is called once per channel core for the pairs, once for
  // the single filters; the library owns what they return. Nothing happens
  // with a NULL creator.
  virtual void SetAiecFilterCreator(RuvoModelId model_id, RuvoAiFilterCreator creator);
  virtual void SetAinsDccrnFilterCreator(RuvoAiFilterCreator creator);
  virtual void SetAinsPercepnetFilterCreator(RuvoAiFilterCreator creator);
  virtual void SetAinsDf2AsrFilterCreator(RuvoAiFilterCreator creator);
  virtual void SetAinsDf2MeetingFilterCreator(RuvoAiFilterCreator creator);
  virtual void SetAivadFilterCreator(RuvoAiFilterCreator creator);
  virtual void SetMusicDetectFilterCreator(RuvoAiFilterCreator creator);
  virtual void SetKwsFilterCreator(int kws_argument, RuvoAiKwsFilterCreator creator);

  virtual void SetEnableAecBeginningMute(bool enable);
  virtual void SetSoundcardMode(int mode);
  virtual void SetAdaptiveAnsMode(int mode);
  // 0 adaptive, 1 per-channel gain, 2 EBU R128.
  virtual void SetAgcMode(int mode);
  // Changes below 1e-6 are ignored.
  virtual void SetFarFieldThreshold(float threshold);
  virtual void SetAinsWeakSuppress(bool enable);
  // The current model: weights file, graph file (NULL keeps the stored one;
  // at most 2047 characters are kept). Sent at once to the stage that runs
  // it at its AI level or mode.
  virtual void SetModel(RuvoModelId model_id, const char* model_path, const char* proto_path);

  // The process-wide last delay estimate, ms.
  virtual float GetLastDelay();
  // The status of the last processed frame.
  virtual RuvoEnhanceStatus GetStatus();
  virtual float GetMusicDetectResult();
  // Not owned; NULL removes it.
  virtual void SetObserver(RuvoProcessorObserver* observer);

 private:
  friend RuvoProcessor* CreateRuvoProcessorInstance(bool, int, bool, RuvoNnEngineFactory);

  RuvoProcessor(bool use_32k, int linear_filter_type, bool low_power_delay,
                RuvoNnEngineFactory engine_factory);

  void CreateRuvoProcessor();
  void SetAecLevelToProcessor(int level, int soundcard_mode, bool beginning_mute);
  void SetAnsLevelToProcessor(int level, int adaptive_ans_mode, bool weak_suppress,
                              float far_field_threshold);
  void SetAgcLevelToProcessor(int level, int mode);
  void SendMusicDetectConfig(int mode);
  void SendKwsConfig(int mode);
  void SendAiFilterObjects(const RuvoAiFilterObjects& objects);
  // Lowers every AI level to its classic one when the process cannot keep
  // up or the AI filters keep failing.
  void DowngradeToClassic3AIfNeeded();
  // One frame's processing time, in 100-frame windows.
  void StatisticProcessTime(int64_t frame_ms);
  void ReportAiecTimeAndKeyword();
  // The status text, every 50 frames after a change.
  void Print3aStatusIfNeeded();
  // The scene of adaptive noise suppression, every 1500 frames.
  void DetectAdaptiveAnsScene();
  // One of the AI noise suppressors' pairs, then the noise-suppression level
  // again.
  void SetAinsPairCreator(void* (RuvoAiFilterObjects::*pair)[2], RuvoAiFilterCreator creator);
  // The route of the library's log lines (see the top of this file).
  static void DeliverLibraryLogLine(void* context, int level, const char* text);
  void EnterLogRoute();
  void LeaveLogRoute();
  void OnLibraryLog(int level, const char* text);

  // Read by library log lines on other threads.
  std::atomic<int> aec_level_{0};
  std::atomic<int> ans_level_{0};
  int agc_level_ = 0;
  int asd_mode_ = -1;
  int kws_mode_ = -1;
  int soundcard_mode_ = -1;
  int adaptive_ans_mode_ = -1;
  int agc_mode_ = 0;
  bool enable_aec_beginning_mute_ = true;
  float far_field_threshold_ = -1.0f;
  bool enable_ains_weak_suppress_ = false;
  const bool use_32k_process_;
  const int linear_filter_type_;
  const bool use_low_power_delay_;
  const RuvoNnEngineFactory engine_factory_;
  float last_kws_result_ = 0.0f;
  RuvoModelId model_id_ = kRuvoModelUnknown;
  std::unique_ptr<char[]> model_file_path_;
  std::unique_ptr<char[]> proto_file_path_;
  std::shared_ptr<RuvoAudioEnhance> handle_;
  RuvoEnhanceStatus status_ = {};
  uint64_t frame_count_ = 0;
  int64_t process_time_sum_ms_ = 0;
  int64_t two_seconds_avg_process_time_ = 0;
  int timeout_window_count_ = 0;
  std::atomic<int> inference_error_count_{0};
  int scene_speech_frames_ = 0;
  int scene_music_frames_ = 0;
  int scene_level_frames_ = 0;
  int scene_noise_frames_ = 0;
  float scene_speech_sum_ = 0.0f;
  float scene_level_sum_ = 0.0f;
  float scene_noise_sum_ = 0.0f;
  RuvoProcessorObserver* observer_ = nullptr;
  bool status_print_pending_ = false;
  bool aiec_time_reported_ = false;
  // Library log lines being handed to this instance; guarded by the
  // module's route lock.
  int log_deliveries_ = 0;
};

// A new processor over a new library handle; never NULL (an instance whose
// handle could not be made does nothing). use_32k, linear_filter_type and
// low_power_delay go to RuvoAudioEnhance_Create; engine_factory to every
// creator.
RuvoProcessor* CreateRuvoProcessorInstance(bool use_32k, int linear_filter_type,
                                           bool low_power_delay,
                                           RuvoNnEngineFactory engine_factory);

// Deletes the processor; NULL is ignored.
void DestroyRuvoProcessorInstance(RuvoProcessor* processor);

// Sets the process-wide callback that receives the library's log lines (NULL
// drops them). Set it before creating an instance to see the creation lines.
void SetRuvoWrapperLogCallback(RuvoWrapperLogCallback callback);

#endif  // RUVO_WRAPPER_RUVO_WRAPPER_H_
