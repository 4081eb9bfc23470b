// The recorder common wrapper: the one recorder through which the process
// captures the current microphone, the player common wrapper's twin. The
// audio IO service sees a platform recorder; behind it the wrapper owns the
// real platform recorder while it runs, starts, stops and restarts it through
// a state machine on "tamrel_audio_api", restarts it on the new device when
// the current microphone or the system volume type changes (200 ms
// debounce), passes captured data through (dumping the raw capture while a
// sink is set), reports the first captured frame and the platform's events,
// publishes the recording device's name in the capture status set and tells
// a start/stop listener when it is asked to start or stop.
//
// Threads as the player wrapper's: the owner's calls and IsStarted on any
// thread (the machine is locked), the machine's results and the debounced
// restart on the SDK main queue, the bodies on "tamrel_audio_api", captured
// data on the platform's capture thread, events to the observer on the SDK
// main queue.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_RECORDER_COMMON_WRAPPER_IMPL_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_RECORDER_COMMON_WRAPPER_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio/engine2/audio_device2/audio_common_wrapper_support.h"
#include "audio/engine2/audio_device2/audio_device_managers.h"
#include "audio/engine2/audio_device2/audio_device_observer.h"
#include "audio/engine2/audio_device2/platform_audio_recorder.h"
#include "tamrel_base/state_machine/state_machine.h"

namespace tamrel::audio {

class AudioRecorderCommonWrapperImpl final : public AudioRecorderCommonWrapper,
                                             public AudioRecorderDataSink,
                                             public AudioRecorderObserver,
                                             public AudioMicrophoneObserver,
                                             public SystemVolumeTypeListener,
                                             public StateMachineListener {
 public:
  // Capture states.
  static constexpr uint32_t kIdle = 0;
  static constexpr uint32_t kWaitingForFirstFrame = 1;
  static constexpr uint32_t kCapturing = 2;

  // A wrapper with its weak self reference set.
  static std::shared_ptr<AudioRecorderCommonWrapperImpl> Create();
  ~AudioRecorderCommonWrapperImpl() override;

  // PlatformAudioRecorder:
  void Start() override;
  void Stop() override;
  // Whether the machine is starting, started or restarting.
  bool IsStarted() override;
  int32_t GetCaptureState() override { return static_cast<int32_t>(capture_state_.load()); }
  void SetDataSink(std::weak_ptr<AudioRecorderDataSink> sink) override;
  void SetObserver(std::weak_ptr<AudioRecorderObserver> observer) override;
  // Nothing: the wrapper picks its device itself.
  void SetDeviceInfo(const AudioIODeviceInfo& device) override;
  uint32_t GetHardwareDelayMs() override { return delay_.Get(); }
  // AudioRecorderCommonWrapper:
  void SetStartStopListener(std::weak_ptr<RecorderStartStopListener> listener) override;

  // AudioRecorderDataSink, from the platform recorder:
  void OnCapturedData(int32_t sample_rate, int32_t channels, const void* data, int64_t bytes,
                      uint32_t timestamp_ms, uint64_t identity) override;
  // AudioRecorderObserver, from the platform recorder:
  void OnError(const AudioDeviceResult& result, const std::string& message,
               const AudioIODeviceInfo& device) override;
  void OnInterrupted() override;
  void OnResumed() override;
  void OnStarted(const AudioIODeviceInfo& device) override;
  void OnStopped() override;

  // StateMachineListener:
  void DoStart() override;
  void DoRestart() override;
  void DoStop() override;

  // AudioMicrophoneObserver: only a change of the current microphone matters.
  void OnMicrophoneAdded(const AudioDeviceInfo&) override {}
  void OnMicrophoneRemoved(const AudioDeviceInfo&) override {}
  void OnDefaultMicrophoneChanged(const AudioDeviceInfo&) override {}
  void OnMicrophonePropertiesChanged(const AudioDeviceInfo& from,
                                     const AudioDeviceInfo& to) override;
  void OnMicrophoneHardwareVolumeChanged(const AudioDeviceInfo&, uint32_t) override {}
  void OnMicrophoneHardwareMuteChanged(const AudioDeviceInfo&, bool) override {}
  void OnMicrophoneBoostLevelChanged(const AudioDeviceInfo&, const DeviceBoostInfo&) override {}
  // SystemVolumeTypeListener:
  void OnSystemVolumeTypeChanged(int64_t unused, int32_t type) override;

  // The record the platform recorder runs (or last ran) on.
  AudioIODeviceInfo device() const;
  uint32_t machine_state_for_testing() const { return state_machine_->GetState(); }

 private:
  AudioRecorderCommonWrapperImpl();

  void StartBody(const AudioIODeviceInfo& record);
  void StopBody();
  void RestartBody(const AudioIODeviceInfo& record);
  void DebouncedRestart(const AudioIODeviceInfo& record);
  // Marks the capture starting on `record` and starts `platform` on it.
  void StartPlatform(PlatformAudioRecorder& platform, const AudioIODeviceInfo& record);
  // Stops `platform` and forgets the capture.
  void StopPlatform(PlatformAudioRecorder& platform);
  std::shared_ptr<PlatformAudioRecorder> platform() const;

  std::weak_ptr<AudioRecorderCommonWrapperImpl> weak_self_;
  GuardedWeakPtr<AudioRecorderDataSink> data_sink_;
  GuardedWeakPtr<AudioRecorderObserver> observer_;
  GuardedWeakPtr<RecorderStartStopListener> listener_;
  mutable std::mutex platform_mutex_;
  std::shared_ptr<PlatformAudioRecorder> platform_;
  const std::shared_ptr<GuardedStateMachine> state_machine_;
  std::atomic<int64_t> start_time_us_{0};
  std::atomic<uint32_t> capture_state_{kIdle};
  HardwareDelayCache delay_;
  mutable std::mutex device_mutex_;
  AudioIODeviceInfo device_;
  std::unique_ptr<RestartLimiter> restart_limiter_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_RECORDER_COMMON_WRAPPER_IMPL_H_
