// AudioDeviceServiceImpl2: the audio device service over the process-wide
// microphone and speaker managers, the system audio API safe wrapper and the
// default device observer. It owns no device code: operations go to the
// manager of their direction (1 the microphone, every other value the
// speaker) with its current device, and the device events those components
// raise become log lines, audio listener events (registry kind 1, empty name)
// and device status slots.
//
// The service registry (id 4) makes it with MakeAudioDeviceServiceImpl2
// unless a maker is installed in SettableServiceFactory<AudioDeviceService>.
//
// Threads: operations run on the caller's thread; the play route and the
// platform flag are rate-limited and delivered on the SDK main queue; event
// handlers run on the raiser's thread and call listeners there; the player's
// idle run follows the recorder's starts and stops on the SDK main queue.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_SERVICE_IMPL2_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_SERVICE_IMPL2_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/engine2/audio_device2/audio_device_events.h"
#include "audio/engine2/audio_device2/audio_device_managers.h"
#include "audio/engine2/audio_device2/audio_device_observer.h"
#include "audio/engine2/audio_device2/audio_device_service.h"
#include "audio/engine2/audio_device2/audio_system_api.h"
#include "audio/engine2/audio_device2/audio_system_api_safe_wrapper.h"
#include "audio/engine2/audio_records.h"
#include "tamrel_base/frequency_limiter.h"

namespace tamrel::audio {

class AudioDeviceServiceImpl2 final : public AudioDeviceService,
                                      public AudioMicrophoneObserver,
                                      public AudioSpeakerObserver,
                                      public SystemVolumeTypeListener,
                                      public RecorderStartStopListener {
 public:
  static constexpr int64_t kPlayRouteIntervalMs = 200;
  static constexpr int64_t kPlatformFlagIntervalMs = 500;

  // A service with its self reference set, over the process-wide managers.
  // Init has not run yet.
  static std::shared_ptr<AudioDeviceServiceImpl2> Create();

  ~AudioDeviceServiceImpl2() override;
  AudioDeviceServiceImpl2(const AudioDeviceServiceImpl2&) = delete;
  AudioDeviceServiceImpl2& operator=(const AudioDeviceServiceImpl2&) = delete;

  // AudioDeviceService:
  std::shared_ptr<AudioDeviceService> shared_from_this() override;
  void Init() override;
  void Reset() override;
  void SetMicrophoneHardwareGainEnabled(bool enabled) override;
  bool GetMicrophoneHardwareGainEnabled() override;
  void SetSystemVolumeType(int32_t type) override;
  void SetPlayRoute(int32_t route) override;
  int32_t GetPlayRoute() override { return kAudioRouteUnknown; }
  void SetPlatformFlag(bool flag) override;
  void SetRealParameter(double value) override;
  // Reserved; nothing to do on this platform.
  void ReservedOperation1() override {}
  void ReservedOperation2() override {}
  int32_t GetReservedValue() override { return 2; }
  void SetAudioCaptureDirection(int32_t direction) override;
  void SetPlayRouteEx(int32_t route) override;
  void ReservedOperation3() override {}
  void SetCurrentDevice(const AudioDeviceInfo& device) override;
  AudioDeviceInfo GetCurrentDevice(int32_t direction) override;
  void SetDeviceVolume(int32_t direction, uint32_t volume) override;
  uint32_t GetDeviceVolume(int32_t direction) override;
  void SetDeviceMute(int32_t direction, bool mute) override;
  bool IsDeviceMute(int32_t direction) override;
  void SetMicrophoneVolumeDB(float db) override;
  VolumeDBInfo GetMicrophoneVolumeDB() override;
  void SetApplicationPlayVolume(uint32_t volume) override;
  uint32_t GetApplicationPlayVolume() override;
  void SetApplicationPlayMuteState(bool mute) override;
  bool GetApplicationPlayMuteState() override;
  void SetDeviceBoostLevel(std::optional<int32_t> step, float level) override;
  DeviceBoostInfo GetDeviceBoostInfo() override;
  AudioIODeviceInfo GetCurrentIODeviceInfo(int32_t source) override;
  std::shared_ptr<PlatformAudioRecorder> GetRecorder() override;
  std::shared_ptr<PlatformAudioPlayer> GetPlayer() override;

  // AudioMicrophoneObserver:
  void OnMicrophoneAdded(const AudioDeviceInfo& device) override;
  void OnMicrophoneRemoved(const AudioDeviceInfo& device) override;
  void OnDefaultMicrophoneChanged(const AudioDeviceInfo& device) override;
  void OnMicrophonePropertiesChanged(const AudioDeviceInfo& from,
                                     const AudioDeviceInfo& to) override;
  void OnMicrophoneHardwareVolumeChanged(const AudioDeviceInfo& device, uint32_t volume) override;
  void OnMicrophoneHardwareMuteChanged(const AudioDeviceInfo& device, bool mute) override;
  void OnMicrophoneBoostLevelChanged(const AudioDeviceInfo& device,
                                     const DeviceBoostInfo& info) override;

  // AudioSpeakerObserver:
  void OnSpeakerAdded(const AudioDeviceInfo& device) override;
  void OnSpeakerRemoved(const AudioDeviceInfo& device) override;
  void OnDefaultSpeakerChanged(const AudioDeviceInfo& device) override;
  void OnSpeakerPropertiesChanged(const AudioDeviceInfo& from, const AudioDeviceInfo& to) override;
  void OnSpeakerHardwareVolumeChanged(const AudioDeviceInfo& device, uint32_t volume) override;
  void OnSpeakerHardwareMuteChanged(const AudioDeviceInfo& device, bool mute) override;
  void OnApplicationVolumeChanged(const AudioDeviceInfo& device, uint32_t volume,
                                  bool mute) override;

  // The system audio API's events, reached through the safe wrapper.
  void OnAudioRouteChanged(int32_t previous_route, int32_t new_route);
  void OnVolumeTypeChanged(int32_t volume_type);

  // SystemVolumeTypeListener:
  void OnSystemVolumeTypeChanged(int64_t unused, int32_t type) override;

  // RecorderStartStopListener: the player idles while the microphone records.
  // Called on the recorder owner's thread; the player wrapper and the device
  // status are reached on the SDK main queue.
  void OnRecorderStart() override;
  void OnRecorderStop() override;

 private:
  // Takes the safe wrapper's events apart from the speaker manager's: both
  // interfaces name an application volume change, and only the manager's
  // counts here.
  class SystemApiEvents final : public AudioSystemApiObserver {
   public:
    explicit SystemApiEvents(AudioDeviceServiceImpl2* service) : service_(service) {}
    void OnAudioRouteChanged(int32_t previous_route, int32_t new_route) override {
      service_->OnAudioRouteChanged(previous_route, new_route);
    }
    void OnVolumeTypeChanged(int32_t volume_type) override {
      service_->OnVolumeTypeChanged(volume_type);
    }

   private:
    AudioDeviceServiceImpl2* const service_;
  };

  AudioDeviceServiceImpl2(std::shared_ptr<AudioRecorderManager> microphones,
                          std::shared_ptr<AudioPlayerManager> speakers);

  // The strong self; ends the process when the service is not shared-owned.
  std::shared_ptr<AudioDeviceServiceImpl2> Self();
  std::shared_ptr<AudioSystemApiSafeWrapper> ApiWrapper();
  void DeliverPlayRoute(int32_t route);
  void DeliverPlatformFlag(bool flag);

  // The device and its side's device list into the status set of its
  // direction (1 capture, 0 playout, others nothing).
  static void UpdateDeviceStatus(const AudioDeviceInfo& device);
  void ResetDeviceStatus();
  void ReportDevicePropertiesChanged(const AudioIODeviceInfo& previous,
                                     const AudioIODeviceInfo& current);
  // Applies `change` to `info` (recorder_info_ or player_info_) and reports
  // the record before and after, equal or not.
  template <typename Change>
  void ChangeIODeviceInfo(AudioIODeviceInfo AudioDeviceServiceImpl2::*info, Change change);
  void ReportDeviceListChange(uint32_t event_id, const char* action, const char* side,
                              const AudioDeviceInfo& device);

  const std::shared_ptr<AudioRecorderManager> microphones_;
  const std::shared_ptr<AudioPlayerManager> speakers_;
  SystemApiEvents system_api_events_{this};
  std::weak_ptr<AudioDeviceServiceImpl2> self_;

  std::mutex mutex_;  // guards the members below
  AudioIODeviceInfo recorder_info_;
  AudioIODeviceInfo player_info_;
  std::shared_ptr<AudioSystemApiSafeWrapper> api_wrapper_;

  // Held while a limiter is made, called or dropped, so that Reset cannot
  // drop one under a caller.
  std::mutex limiters_mutex_;
  std::unique_ptr<FrequencyLimiter<int32_t>> route_limiter_;
  std::unique_ptr<FrequencyLimiter<bool>> flag_limiter_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_SERVICE_IMPL2_H_
