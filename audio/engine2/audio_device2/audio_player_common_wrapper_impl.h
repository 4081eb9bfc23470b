// The player common wrapper: the one player through which the process plays
// on the current speaker. The audio IO service sees a platform player; behind
// it the wrapper owns the real platform player while it runs, starts, stops
// and restarts it through a state machine on the "tamrel_audio_api" queue,
// restarts it on the new device when the current speaker or the system
// volume type changes (200 ms debounce), passes playout requests through,
// reports the first played frame and the platform's events, and can keep
// playout running without a start request (idle run).
//
// Threads: Start, Stop and SetObserver come from the owner's threads (the
// audio IO service's callers), EnableIdleRun, the debounced restart and the
// machine's completions from the SDK main queue; the machine is locked
// together with the start request and idle run it decides on. The bodies
// that touch the platform player run on "tamrel_audio_api"; data requests
// come on the platform player's audio thread; events reach the observer on
// the SDK main queue. Held by shared pointer only (a wrapper
// without a shared owner ends the process when used).
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_PLAYER_COMMON_WRAPPER_IMPL_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_PLAYER_COMMON_WRAPPER_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio/engine2/audio_device2/audio_common_wrapper_support.h"
#include "audio/engine2/audio_device2/audio_device_managers.h"
#include "audio/engine2/audio_device2/audio_device_observer.h"
#include "audio/engine2/audio_device2/platform_audio_player.h"
#include "tamrel_base/state_machine/state_machine.h"

namespace tamrel::audio {

class AudioPlayerCommonWrapperImpl final : public AudioPlayerCommonWrapper,
                                           public AudioPlayerDataSource,
                                           public AudioPlayerObserver,
                                           public AudioSpeakerObserver,
                                           public SystemVolumeTypeListener,
                                           public StateMachineListener {
 public:
  // A wrapper with its weak self reference set.
  static std::shared_ptr<AudioPlayerCommonWrapperImpl> Create();
  ~AudioPlayerCommonWrapperImpl() override;

  // PlatformAudioPlayer:
  void Start() override;
  void Stop() override;
  // The owner's start request, whatever idle run does.
  bool IsStarted() override { return started_.load(); }
  void SetDataSource(std::weak_ptr<AudioPlayerDataSource> source) override;
  void SetObserver(std::weak_ptr<AudioPlayerObserver> observer) override;
  // Nothing: the wrapper picks its device itself.
  void SetDeviceInfo(const AudioIODeviceInfo& device) override;
  uint32_t GetHardwareDelayMs() override { return delay_.Get(); }
  // AudioPlayerCommonWrapper:
  void EnableIdleRun(bool enable) override;

  // AudioPlayerDataSource, from the platform player:
  void OnPlayoutDataRequest(int32_t sample_rate, int32_t channels, void* buffer, int64_t bytes,
                            uint64_t identity, bool async_allowed) override;
  // AudioPlayerObserver, from the platform player:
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

  // AudioSpeakerObserver: only a change of the current speaker matters.
  void OnSpeakerAdded(const AudioDeviceInfo&) override {}
  void OnSpeakerRemoved(const AudioDeviceInfo&) override {}
  void OnDefaultSpeakerChanged(const AudioDeviceInfo&) override {}
  void OnSpeakerPropertiesChanged(const AudioDeviceInfo& from, const AudioDeviceInfo& to) override;
  void OnSpeakerHardwareVolumeChanged(const AudioDeviceInfo&, uint32_t) override {}
  void OnSpeakerHardwareMuteChanged(const AudioDeviceInfo&, bool) override {}
  void OnApplicationVolumeChanged(const AudioDeviceInfo&, uint32_t, bool) override {}
  // SystemVolumeTypeListener:
  void OnSystemVolumeTypeChanged(int64_t unused, int32_t type) override;

  // The record the platform player runs (or last ran) on.
  AudioIODeviceInfo device() const;
  uint32_t machine_state_for_testing() const { return state_machine_->GetState(); }

 private:
  AudioPlayerCommonWrapperImpl();

  void StartBody(const AudioIODeviceInfo& record);
  void StopBody();
  void RestartBody(const AudioIODeviceInfo& record);
  void DebouncedRestart(const AudioIODeviceInfo& record);
  // Hands the platform player this wrapper and the record, and starts it.
  void StartPlatform(PlatformAudioPlayer& platform, const AudioIODeviceInfo& record);
  std::shared_ptr<PlatformAudioPlayer> platform() const;

  std::weak_ptr<AudioPlayerCommonWrapperImpl> weak_self_;
  GuardedWeakPtr<AudioPlayerDataSource> data_source_;
  GuardedWeakPtr<AudioPlayerObserver> observer_;
  // Set and released by the bodies; the audio thread reads it under the lock.
  mutable std::mutex platform_mutex_;
  std::shared_ptr<PlatformAudioPlayer> platform_;
  const std::shared_ptr<GuardedStateMachine> state_machine_;
  // Written under the machine's lock; the audio thread and IsStarted read
  // started without it.
  std::atomic<bool> started_{false};
  std::atomic<bool> idle_run_{false};
  std::atomic<int64_t> start_time_us_{0};
  std::atomic<bool> waiting_for_first_frame_{false};
  HardwareDelayCache delay_;
  mutable std::mutex device_mutex_;
  AudioIODeviceInfo device_;
  std::unique_ptr<RestartLimiter> restart_limiter_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_PLAYER_COMMON_WRAPPER_IMPL_H_
