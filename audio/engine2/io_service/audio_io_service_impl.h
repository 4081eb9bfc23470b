// AudioIOServiceImpl, the audio IO service (audio_io_service.h): the
// recorder and player it drives, the capture preprocessor, the remote audio
// mixer, ear monitoring, the interceptors and the statistics it owns, and
// the device start and stop decided by the track counts.
//
// Threads and locks:
// - Track operations, SetRecorder and SetPlayer are serialised by the
//   control lock; device Start and Stop are called with it held, so a
//   device must not call back into track operations from them.
// - The capture mutex guards the recorder identity and serialises the
//   capture path (the recorder's capture thread); the playout mutex guards
//   the player identity, the playout buffer and the position-9 filter and
//   serialises the playout path (the player's render thread). The two are
//   never held together.
// - The interceptor mutex guards the per-stream interceptors and the
//   position-5 listener list.
// - Device types and the running and monitoring flags are atomics: device
//   events write them on their threads, the playout path reads them.
#ifndef AUDIO_ENGINE2_IO_SERVICE_AUDIO_IO_SERVICE_IMPL_H_
#define AUDIO_ENGINE2_IO_SERVICE_AUDIO_IO_SERVICE_IMPL_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_frame_slicer.h"
#include "audio/engine2/audio_level_meter.h"
#include "audio/engine2/audio_records.h"
#include "audio/engine2/audio_resample_interface.h"
#include "audio/engine2/io_service/audio_io_service.h"
#include "audio/engine2/io_service/ear_monitoring2.h"
#include "audio/engine2/io_service/interceptor/audio_interceptor_filter.h"
#include "audio/engine2/io_service/preprocessor/audio_preprocessor2.h"
#include "audio/engine2/io_service/remote_audio_mixer.h"
#include "audio/engine2/statistics/audio_io_statistics.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "audio/engine2/volume_adjuster.h"
#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/memory/weak_ptr.h"
#include "platform/base/time/time.h"
#include "tamrel_base/service_registry.h"

namespace tamrel::audio {

// The recorder and player events carry the same names; these give each
// device's events names of their own, so one object can observe both.
class AudioRecorderObserverSide : public AudioRecorderObserver {
 public:
  void OnError(const AudioDeviceResult& result, const std::string& message,
               const AudioIODeviceInfo& device) final {
    OnRecorderError(result, message, device);
  }
  void OnInterrupted() final { OnRecorderInterrupted(); }
  void OnResumed() final { OnRecorderResumed(); }
  void OnStarted(const AudioIODeviceInfo& device) final { OnRecorderStarted(device); }
  void OnStopped() final { OnRecorderStopped(); }

  virtual void OnRecorderError(const AudioDeviceResult& result, const std::string& message,
                               const AudioIODeviceInfo& device) = 0;
  virtual void OnRecorderInterrupted() = 0;
  virtual void OnRecorderResumed() = 0;
  virtual void OnRecorderStarted(const AudioIODeviceInfo& device) = 0;
  virtual void OnRecorderStopped() = 0;
};

class AudioPlayerObserverSide : public AudioPlayerObserver {
 public:
  void OnError(const AudioDeviceResult& result, const std::string& message,
               const AudioIODeviceInfo& device) final {
    OnPlayerError(result, message, device);
  }
  void OnInterrupted() final { OnPlayerInterrupted(); }
  void OnResumed() final { OnPlayerResumed(); }
  void OnStarted(const AudioIODeviceInfo& device) final { OnPlayerStarted(device); }
  void OnStopped() final { OnPlayerStopped(); }

  virtual void OnPlayerError(const AudioDeviceResult& result, const std::string& message,
                             const AudioIODeviceInfo& device) = 0;
  virtual void OnPlayerInterrupted() = 0;
  virtual void OnPlayerResumed() = 0;
  virtual void OnPlayerStarted(const AudioIODeviceInfo& device) = 0;
  virtual void OnPlayerStopped() = 0;
};

class AudioIOServiceImpl final : public AudioIOService,
                                 public AudioRecorderObserverSide,
                                 public AudioRecorderDataSink,
                                 public AudioPlayerObserverSide,
                                 public AudioPlayerDataSource,
                                 public RemoteAudioMixerObserver,
                                 public AudioPreprocessorObserver,
                                 public EarMonitoringObserver,
                                 public PlayoutStatusSetHolder,
                                 public CaptureStatusSetHolder {
 public:
  static constexpr int32_t kDeviceServiceId = 4;
  static constexpr int32_t kFrameMs = 20;
  static constexpr int32_t kDefaultIoDurationMs = 20;
  static constexpr int32_t kDefaultVolume = 100;
  // Events of the audio listener registry.
  static constexpr uint32_t kRouteChangedEvent = 11;
  static constexpr uint32_t kInterruptedEvent = 13;
  static constexpr uint32_t kResumedEvent = 14;
  static constexpr uint32_t kDevicePropertiesChangedEvent = 25;
  static constexpr uint32_t kRecorderStartedEvent = 27;
  static constexpr uint32_t kRecorderStoppedEvent = 28;
  static constexpr uint32_t kPlayerStartedEvent = 29;
  static constexpr uint32_t kPlayerStoppedEvent = 30;
  static constexpr uint32_t kRecorderErrorEvent = 31;
  static constexpr uint32_t kPlayerErrorEvent = 32;
  static constexpr uint32_t kRemoteStreamCountEvent = 33;
  // Playout effect positions the service takes.
  static constexpr int32_t kPreprocessorPlayoutPosition = 1;
  static constexpr int32_t kMixEffectPosition = 9;
  // 20 ms of 48 kHz stereo: the room every frame of the paths keeps.
  static constexpr size_t kFrameCapacity = 3840;
  static constexpr base::TimeDelta kFirstReportDelay = base::TimeDelta::FromSeconds(5);
  static constexpr base::TimeDelta kReportInterval = base::TimeDelta::FromSeconds(10);

  // A service whose device service comes from `registry` (the process's
  // registry when null), with its self reference set; not yet initialised.
  static std::shared_ptr<AudioIOServiceImpl> Create(ServiceRegistry* registry = nullptr);

  explicit AudioIOServiceImpl(ServiceRegistry* registry);
  ~AudioIOServiceImpl() override;
  AudioIOServiceImpl(const AudioIOServiceImpl&) = delete;
  AudioIOServiceImpl& operator=(const AudioIOServiceImpl&) = delete;

  // AudioIOService:
  std::shared_ptr<AudioIOService> shared_from_this() override;
  void Init() override;
  void AddOutputTrack(const std::shared_ptr<AudioTrackWriter>& track) override;
  void RemoveOutputTrack(const std::shared_ptr<AudioTrackWriter>& track) override;
  int32_t GetOutputTrackCount() override;
  void AddInputTrack(const std::shared_ptr<AudioTrack>& track) override;
  void RemoveInputTrack(const std::shared_ptr<AudioTrack>& track) override;
  int32_t GetInputTrackCount(bool filter_by_type, int32_t track_type) override;
  void AddAudioInterceptor(const base::Location& from_here, const AudioInterceptorFormat& format,
                           std::weak_ptr<AudioInterceptorListener> listener) override;
  void RemoveAudioInterceptor(int32_t position,
                              std::weak_ptr<AudioInterceptorListener> listener) override;
  void AddRecordFilter(int32_t position, std::shared_ptr<AudioRecordFilter> filter) override;
  void RemoveRecordFilter(int32_t position, std::shared_ptr<AudioRecordFilter> filter) override;
  void AddPlayoutEffectFilter(int32_t position,
                              std::shared_ptr<AudioPlayoutFilter> filter) override;
  void RemovePlayoutEffectFilter(int32_t position,
                                 std::shared_ptr<AudioPlayoutFilter> filter) override;
  void AddEarMonitoringFilter(int32_t position,
                              std::shared_ptr<AudioPlayoutFilter> filter) override;
  void RemoveEarMonitoringFilter(int32_t position,
                                 std::shared_ptr<AudioPlayoutFilter> filter) override;
  AudioIOStatus GetAudioIOStatus() override;
  void SetAudioQuality(int32_t quality) override;
  void SetCustom3A(Custom3AProcessorCreator processor_creator,
                   Custom3AProcessorDestroyer processor_destroyer,
                   Custom3AStrategyCreator strategy_creator,
                   Custom3AStrategyDestroyer strategy_destroyer) override;
  void SetPlayoutVolume(int32_t volume) override;
  int32_t GetPlayoutVolume() override;
  void EnableMonitoring(bool enable) override;
  void SetMonitoringVolume(int32_t volume) override;
  int32_t GetPlayoutBufferedMs() override;
  void SetIoDuration(int32_t duration_ms) override;
  void SetRecorder(std::shared_ptr<PlatformAudioRecorder> recorder) override;
  void SetPlayer(std::shared_ptr<PlatformAudioPlayer> player) override;
  void Enable3ASampling(bool enable, const std::string& path) override;
  void ReplaceAecReferenceTrack(std::shared_ptr<AudioTrack> track) override;
  void Reset() override;
  void SetMicToDspDelay(int32_t delay_ms) override;

  // Recorder events; errors, interruptions and resumptions arrive on the SDK
  // main queue, the others on the thread that starts or stops the recorder.
  void OnRecorderError(const AudioDeviceResult& result, const std::string& message,
                       const AudioIODeviceInfo& device) override;
  void OnRecorderInterrupted() override;
  void OnRecorderResumed() override;
  void OnRecorderStarted(const AudioIODeviceInfo& device) override;
  void OnRecorderStopped() override;
  // Player events, likewise.
  void OnPlayerError(const AudioDeviceResult& result, const std::string& message,
                     const AudioIODeviceInfo& device) override;
  void OnPlayerInterrupted() override;
  void OnPlayerResumed() override;
  void OnPlayerStarted(const AudioIODeviceInfo& device) override;
  void OnPlayerStopped() override;

  // AudioPlayerDataSource, on the player's render thread.
  void OnPlayoutDataRequest(int32_t sample_rate, int32_t channels, void* buffer, int64_t bytes,
                            uint64_t identity, bool async_allowed) override;
  // AudioRecorderDataSink, on the recorder's capture thread.
  void OnCapturedData(int32_t sample_rate, int32_t channels, const void* data, int64_t bytes,
                      uint32_t timestamp_ms, uint64_t identity) override;
  // RemoteAudioMixerObserver, on the thread that reads the input tracks.
  void OnRemoteStreamBeforeVolumeAdjust(AudioFrame* frame, const std::string& track_id) override;
  void OnRemoteStreamAfterVolumeAdjust(AudioFrame* frame, const std::string& track_id) override;
  void OnSingleBgmPlayout(AudioFrame* frame, const std::string& track_id) override;
  // AudioPreprocessorObserver, on the preprocess queue.
  void OnAfter3A(const std::shared_ptr<AudioFrame>& frame) override;
  void OnCaptureProcessed(const std::shared_ptr<AudioFrame>& frame) override;
  // EarMonitoringObserver, on the playout thread.
  void OnEarMonitoringData(AudioFrame* frame) override;

  // For tests.
  const std::shared_ptr<AudioPreprocessor2>& preprocessor_for_testing() const {
    return preprocessor_;
  }
  const std::shared_ptr<RemoteAudioMixer>& mixer_for_testing() const { return mixer_; }
  const std::shared_ptr<AudioInterceptorFilter>& interceptor_for_testing(int32_t position) const {
    return interceptors_[static_cast<size_t>(position)];
  }
  // The per-stream interceptor of the track id, or null.
  std::shared_ptr<AudioInterceptorFilter> stream_interceptor_for_testing(const std::string& id);
  std::shared_ptr<AudioPlayoutFilter> mix_effect_filter_for_testing() {
    std::lock_guard<std::mutex> lock(playout_mutex_);
    return mix_effect_filter_;
  }
  int32_t recorder_device_type_for_testing() const { return recorder_device_type_.load(); }
  int32_t player_device_type_for_testing() const { return player_device_type_.load(); }
  bool recorder_running_for_testing() const { return recorder_running_.load(); }
  // Set at each recorder start, cleared by the first captured frame.
  bool first_captured_frame_for_testing() const { return first_captured_frame_.load(); }
  // Captured audio waiting in the 20 ms slicer.
  int32_t sliced_ms_for_testing() {
    std::lock_guard<std::mutex> lock(capture_mutex_);
    return slicer_->GetQueuedMs();
  }
  bool has_playout_buffer_for_testing() {
    std::lock_guard<std::mutex> lock(playout_mutex_);
    return playout_buffer_ != nullptr;
  }

 private:
  // One registration of a position-5 listener, applied to every per-stream
  // interceptor.
  struct StreamListener {
    std::weak_ptr<AudioInterceptorListener> listener;
    AudioInterceptorFormat format;
    base::Location location;
  };

  std::shared_ptr<AudioIOServiceImpl> LockSelf();
  // Takes a missing recorder or player from the device service. Control
  // lock held.
  void TakeMissingDevicesLocked();
  std::shared_ptr<PlatformAudioRecorder> recorder();
  std::shared_ptr<PlatformAudioPlayer> player();
  void AttachRecorder(const std::shared_ptr<PlatformAudioRecorder>& recorder);
  void AttachPlayer(const std::shared_ptr<PlatformAudioPlayer>& player);
  // The per-stream interceptor of a type-7 track. Takes the interceptor
  // mutex.
  void MakeStreamInterceptor(const std::string& track_id);
  void PublishRemoteStreamCount(int32_t before, int32_t after);
  void ClearCaptureStatus();
  void ClearPlayoutStatus();
  void UpdateEarMonitoring();
  bool IsHeadsetPlayoutDevice();

  // The paths (audio_io_service_paths.cc).
  void UpdateCaptureLevelsLocked(const AudioFrame& frame);
  // Mixes `bytes` of the input tracks into `step`, or silence, and hands the
  // result on as echo reference.
  void ProducePlayoutStepLocked(int32_t sample_rate, int32_t channels, uint8_t* step,
                                size_t bytes, bool async_allowed);
  // Built-in microphone and speaker share the echo path: a mono mix keeps
  // the echo canceller's job simple.
  void DownmixForBuiltInDevicesLocked();
  // Runs `report` on the SDK main queue, at once when already there, unless
  // the service is gone by then.
  void RunOnMainQueueWhileAlive(const base::Location& from_here,
                                base::OnceCallback<void(AudioIOServiceImpl*)> report);

  // The process-time report (audio_io_service_paths.cc): scheduled when the
  // first track of either kind arrives, cancelled with the last.
  void ScheduleProcessTimeReport();
  void CancelProcessTimeReport();
  void PostProcessTimeTaskLocked(base::TimeDelta delay);
  void DoPrintProcessTimeTask(const base::WeakPtr<AudioIOServiceImpl>& task);

  // Events 25 and 11 of the audio listener registry
  // (audio_io_service_device_events.cc).
  void HandleDevicePropertiesChanged(AudioIODeviceInfo old_info, AudioIODeviceInfo new_info);
  void HandleAudioRouteChanged(AudioDeviceEventMessage message, int32_t old_route,
                               int32_t new_route);

  std::weak_ptr<AudioIOServiceImpl> weak_self_;
  ServiceRegistry* const registry_;

  std::mutex init_mutex_;
  std::atomic<bool> initialized_{false};
  bool volume_type_passed_ = false;  // control lock
  std::atomic<bool> custom_3a_{false};

  // Made by Init, then constant.
  std::shared_ptr<AudioPreprocessor2> preprocessor_;
  std::unique_ptr<VolumeAdjuster> volume_adjuster_;
  std::shared_ptr<AudioFrameSlicer> slicer_;
  std::shared_ptr<AudioIOStatistics> statistics_;
  std::shared_ptr<EarMonitoring2> ear_monitoring_;
  std::shared_ptr<RemoteAudioMixer> mixer_;
  // By position; null at 3 and 5.
  std::array<std::shared_ptr<AudioInterceptorFilter>, kInterceptor_EarMonitoring + 1>
      interceptors_;

  std::mutex control_mutex_;
  base::TimeTicks recorder_start_time_;  // control lock
  base::TimeTicks player_start_time_;    // control lock

  // Guards the two pointers; writers hold the control lock too.
  std::mutex devices_mutex_;
  std::shared_ptr<PlatformAudioRecorder> recorder_;
  std::shared_ptr<PlatformAudioPlayer> player_;

  std::mutex capture_mutex_;
  uint64_t recorder_identity_ = 0;  // capture mutex
  // The channels of a stereo capture frame, for their levels; capture mutex.
  std::unique_ptr<AudioFrame> left_frame_;
  std::unique_ptr<AudioFrame> right_frame_;
  AudioLevelMeter capture_level_meter_;

  std::mutex playout_mutex_;
  uint64_t player_identity_ = 0;                            // playout mutex
  std::unique_ptr<AudioFrame> playout_buffer_;              // playout mutex
  std::shared_ptr<AudioPlayoutFilter> mix_effect_filter_;   // playout mutex
  // Made on first use and reused for every step; playout mutex.
  std::shared_ptr<AudioFrame> mix_frame_;
  std::unique_ptr<AudioResampleInterface> downmix_resampler_;
  std::unique_ptr<AudioFrame> downmix_frame_;
  AudioLevelMeter playout_level_meter_;

  std::atomic<int32_t> io_duration_ms_{kDefaultIoDurationMs};
  std::atomic<int32_t> playout_buffered_ms_{0};
  std::atomic<bool> first_captured_frame_{false};

  std::mutex interceptor_mutex_;
  std::map<std::string, std::shared_ptr<AudioInterceptorFilter>> stream_interceptors_;
  std::vector<StreamListener> stream_listeners_;

  std::mutex report_mutex_;
  // The pending report runs only while this factory exists.
  std::unique_ptr<base::WeakPtrFactory<AudioIOServiceImpl>> report_task_;  // report mutex

  std::atomic<int32_t> recorder_device_type_{kAudioDeviceTypeUnknown};
  std::atomic<int32_t> player_device_type_{kAudioDeviceTypeUnknown};
  std::atomic<bool> recorder_running_{false};
  std::atomic<bool> monitoring_enabled_{false};
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_IO_SERVICE_AUDIO_IO_SERVICE_IMPL_H_
