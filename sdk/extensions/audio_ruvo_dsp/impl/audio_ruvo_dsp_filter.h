// The DSP extension filter: runs the signal processing library's 3A chain
// (echo cancellation, noise suppression, gain control, with the AI filters)
// as the audio IO service's record filter and playout filter at position 1.
// It keeps one RuvoProcessor, pushes every change of the decided
// configuration into it, fetches the AI models the configuration needs
// (lowering the AI levels until they are present), honours the power-save
// controller, and reports the processor's events and the applied
// configuration.
//
// One object for the process (GetInstance), registered with the audio IO
// service by the first Initialize. Held by a shared pointer; posted work
// holds it weakly. The audio IO service calls the capture and playout
// operations, the device status and the power-save changes on its
// preprocess queue, where the processor's events, the microphone-resume
// reset and the model path manager's recordings run too: the filter's state
// lives on that one queue. Listener notifications run on the SDK main queue.
#ifndef SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_AUDIO_RUVO_DSP_FILTER_H_
#define SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_AUDIO_RUVO_DSP_FILTER_H_

#include <cstdint>
#include <limits>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_records.h"
#include "audio/engine2/audio_resample_interface.h"
#include "audio/engine2/io_service/audio_io_service.h"
#include "audio/engine2/io_service/dsp_command_recorder.h"
#include "audio/engine2/io_service/preprocessor/audio_filters.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "platform/base/callback.h"
#include "ruvo_wrapper/ruvo_wrapper.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_config_decider.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_ai_filter_creators.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_ai_model_path_manager.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_capture_cache_buffer.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_content_statistics.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_stereo_detector.h"
#include "tamrel_base/dispatch_queue.h"

namespace tamrel {

class ConfigCenter;

// What the filter tells an interested party; on the SDK main queue.
class AudioRuvoDspFilterListener {
 public:
  virtual ~AudioRuvoDspFilterListener() = default;
  virtual void OnAiecDowngraded(const std::string& /*text*/) {}
  virtual void OnProcessTimeout(int32_t /*count*/, const std::string& /*text*/) {}
  virtual void OnSceneReport(const std::string& /*text*/) {}
  virtual void OnInternalEvent(const std::string& /*text*/) {}
  virtual void OnAdaptiveAnsSceneReport(const std::string& /*text*/) {}
  virtual void OnKeywordDetected() {}
};

// Both filter interfaces name their work Process; these sides give the
// filter one name per direction.
class AudioRuvoDspRecordSide : public audio::AudioRecordFilter {
 public:
  void Process(const std::shared_ptr<audio::AudioFrame>& frame) final { ProcessRecordData(frame); }
  virtual void ProcessRecordData(const std::shared_ptr<audio::AudioFrame>& frame) = 0;
};

class AudioRuvoDspPlayoutSide : public audio::AudioPlayoutFilter {
 public:
  void Process(const std::shared_ptr<audio::AudioFrame>& frame) final {
    ProcessPlayoutData(frame);
  }
  virtual void ProcessPlayoutData(const std::shared_ptr<audio::AudioFrame>& frame) = 0;
};

class AudioRuvoDspFilter : public AudioRuvoDspRecordSide,
                           public AudioRuvoDspPlayoutSide,
                           public audio::CaptureStatusSetHolder,
                           public RuvoProcessorObserver,
                           public std::enable_shared_from_this<AudioRuvoDspFilter> {
 public:
  // Collaborators; each unset one is the process-wide one.
  struct Options {
    ConfigCenter* config_center = nullptr;
    // Made with the process-wide model file manager when unset.
    std::shared_ptr<RuvoAiModelPathManager> model_paths;
    const RuvoAiFilterCreators* creators = nullptr;
    // Where listener notifications run; the SDK main queue (run at once when
    // already there) when unset.
    std::shared_ptr<DispatchQueue> notify_queue;
    // The audio IO service Initialize registers with; the service registry's
    // (id 5) when unset. A source that gives null stands for a process
    // without the service.
    base::RepeatingCallback<std::shared_ptr<AudioIOService>()> audio_io_service;
    // The queue the audio IO service calls the filter on and deferred work
    // runs on; the preprocess queue (business id 101) when unset.
    std::shared_ptr<DispatchQueue> preprocess_queue;
    // Made in normal mode when unset.
    std::shared_ptr<audio::DspCommandRecorder> command_recorder;
  };

  // The process's filter, made on the first call and never destroyed. Any
  // thread.
  static AudioRuvoDspFilter* GetInstance();

  AudioRuvoDspFilter();
  explicit AudioRuvoDspFilter(Options options);
  ~AudioRuvoDspFilter() override;
  AudioRuvoDspFilter(const AudioRuvoDspFilter&) = delete;
  AudioRuvoDspFilter& operator=(const AudioRuvoDspFilter&) = delete;

  // Registers the filter with the audio IO service as record and playout
  // filter at position 1 and listens for the microphone resuming. Only the
  // first call acts, also when the service is missing. Meant for the SDK
  // main queue.
  void Initialize();

  // AudioRecordFilter.
  void ProcessRecordData(const std::shared_ptr<audio::AudioFrame>& frame) override;
  void OnAudioDeviceStatus(const audio::AudioDeviceStatus& status) override;
  void OnPowerSaveModeChanged(audio::PowerSaveFeature feature, bool active) override;
  // AudioPlayoutFilter.
  void ProcessPlayoutData(const std::shared_ptr<audio::AudioFrame>& frame) override;

  // RuvoProcessorObserver.
  void OnAiecProcessTime(float ms) override;
  void OnAiecDowngrade() override;
  void OnInferenceErrorDowngrade() override;
  void OnReservedEvent() override;
  void OnProcessTimeout(int timeout_count, int window_count, int64_t window_sum_ms) override;
  void OnAdaptiveAnsScene(int scene_code) override;
  void OnKwsTriggered() override;

  // The library's event lines (installed as the wrapper log callback).
  static void OnInternalLog(void* context, int event, const char* text);

  // A device resumed after an interruption (0 the recorder, 2 the player):
  // the recorder's resumption resets the echo canceller on the preprocess
  // queue. Any thread.
  void OnMicrophoneResumed(int32_t source);

 private:
  friend struct RuvoDspInternals;

  struct ListenerEntry {
    std::weak_ptr<void> owner;
    AudioRuvoDspFilterListener* listener;
  };

  // Processor setup.
  void CreateProcessor(bool use_32k, int32_t linear_filter_type);
  void ApplyAecConfig(int32_t level, int32_t adaptive_aec_mode, bool beginning_mute,
                      int32_t ruvo_model_id);
  void ApplyAnsConfig(int32_t level, int32_t ains_style, bool weak_suppress, bool content_detect,
                      float far_field_threshold);
  void ApplyAsdMode(int32_t mode);
  void ApplyKwsModel(int32_t ruvo_model_id);
  // A new processor with the gain control, echo cancellation, noise
  // suppression and music detection of `config`.
  void RebuildProcessor(const RuvoDspConfig& config);
  // SetModel with the paths the manager has for the model file id.
  void SetModelFromFile(int32_t ruvo_model_id, int32_t model_file_id);

  // Health.
  void ApplyPowerSaveLimits(RuvoDspConfig* config) const;
  // Requests the models the config needs; lowers it while any is missing.
  void EnsureModelsReady(RuvoDspConfig* config);
  // The scene text and the count line; the level slots on a change.
  void ReportConfig(const RuvoDspConfig& config, bool changed);

  // Audio paths.
  // Rebuilds the processor for a capture frame of another rate or channel
  // count.
  void OnRecordFormatChanged(const audio::AudioFrame& frame);
  // Folds a multichannel capture frame to mono unless the configuration
  // keeps stereo.
  void DownmixToMono(audio::AudioFrame& frame);
  void ProcessCaptureFrame(audio::AudioFrame& frame, int core_flag);
  // Publishes an echo delay estimate once it has held long enough.
  void UpdateEchoDelay(int32_t delay_ms);
  // The smallest capture/playout difference of each 100-frame window.
  void WatchFrameDifference(const audio::AudioDeviceStatus& status);
  void RecordCommand(const audio::AudioFrame& frame, int32_t direction);

  // Lifecycle.
  // Resets the echo canceller when the device situation asks for it.
  void CheckAecReset(const audio::AudioDeviceStatus& status, int32_t aec_level);
  void ResetAecStatus(bool reset_delay);
  // The audio IO service's event for a device that resumed.
  void OnDeviceResumed(int32_t source, const audio::AudioDeviceEventMessage& message);
  // Debug builds: the caller is on the preprocess queue.
  void CheckOnPreprocessQueue() const;

  void AddListener(std::weak_ptr<void> owner, AudioRuvoDspFilterListener* listener);
  // Runs `call` for every live listener on the notify queue.
  void Notify(base::RepeatingCallback<void(AudioRuvoDspFilterListener*)> call);
  void NotifyListeners(const base::RepeatingCallback<void(AudioRuvoDspFilterListener*)>& call);

  ConfigCenter* const config_center_;
  const std::shared_ptr<RuvoAiModelPathManager> model_paths_;
  const RuvoAiFilterCreators& creators_;
  const std::shared_ptr<DispatchQueue> notify_queue_;
  const base::RepeatingCallback<std::shared_ptr<AudioIOService>()> audio_io_service_;
  const std::shared_ptr<DispatchQueue> preprocess_queue_;
  const std::shared_ptr<audio::DspCommandRecorder> command_recorder_;

  std::atomic<bool> initialized_{false};
  int32_t record_sample_rate_ = 0;
  int32_t record_channels_ = 0;
  RuvoDspConfig config_;
  audio::AudioDeviceStatus device_status_;
  bool scene_reported_ = false;
  Scene reported_scene_ = Scene::kDefault;
  std::unique_ptr<AudioRuvoDspConfigDecider> decider_;  // made on the first status
  std::shared_ptr<RuvoProcessor> processor_;
  RuvoCaptureCacheBuffer capture_cache_;
  int32_t last_echo_delay_ = 0;
  int32_t echo_delay_repeat_count_ = 0;
  bool echo_delay_update_armed_ = true;
  int32_t capture_count_ = 0;
  int32_t playout_count_ = 0;
  int32_t capture_sync_count_ = 0;
  int32_t playout_sync_count_ = 0;
  int32_t playout_lead_count_ = 0;
  int32_t min_frame_diff_ = std::numeric_limits<int32_t>::max();
  int32_t last_logged_frame_diff_ = std::numeric_limits<int32_t>::max();
  std::unique_ptr<RuvoStereoDetector> stereo_detector_;  // made on first use
  // Made on first use.
  std::unique_ptr<audio::AudioResampleInterface> downmixer_;
  std::unique_ptr<audio::AudioFrame> mono_frame_;
  std::unique_ptr<RuvoContentStatistics> content_statistics_;

  // Power save: the features the controller has given up.
  bool aiec_power_save_ = false;
  bool ains_power_save_ = false;
  bool scene_detect_power_save_ = false;
  bool music_detect_power_save_ = false;

  int32_t timeout_count_ = 0;
  // Adaptive noise-suppression scene code -> reports.
  std::map<int32_t, int32_t> adaptive_scene_counts_;

  std::mutex listeners_mutex_;
  std::vector<ListenerEntry> listeners_;  // under listeners_mutex_
};

}  // namespace tamrel

#endif  // SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_AUDIO_RUVO_DSP_FILTER_H_
