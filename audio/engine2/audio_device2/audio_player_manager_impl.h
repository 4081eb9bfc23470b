// The speaker manager: the process's list of output devices as the system
// audio API reports them, the current speaker its selector chooses, the
// device and volume events passed to its observers, the safe wrapper kept on
// the current speaker, and the player common wrapper it owns.
//
// Threads: the system audio API's events and the configuration's changes
// come on the SDK main queue, where the owner calls Init; observers are
// called on the caller's thread, outside any lock. Every operation may be
// called from any thread (the selector is locked).
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_PLAYER_MANAGER_IMPL_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_PLAYER_MANAGER_IMPL_H_

#include <memory>
#include <mutex>
#include <optional>

#include "audio/engine2/audio_device2/audio_device_manager_base.h"
#include "audio/engine2/audio_device2/audio_device_managers.h"

namespace tamrel::audio {

class AudioPlayerManagerImpl final
    : public AudioDeviceManagerBase<AudioPlayerManager, AudioSpeakerObserver>,
      public AudioMicrophoneObserver {
 public:
  // A manager that will run on `api` (the process-wide safe wrapper when
  // null), with its weak self reference set.
  static std::shared_ptr<AudioPlayerManagerImpl> Create(
      std::shared_ptr<AudioSystemApiSafeWrapper> api = nullptr);
  ~AudioPlayerManagerImpl() override;

  // AudioPlayerManager:
  void Init() override;
  std::shared_ptr<AudioPlayerCommonWrapper> GetPlayer() override;
  // The output side's, whatever device is passed.
  void SetMute(const AudioDeviceInfo& device, bool mute) override;
  bool IsMute(const AudioDeviceInfo& device) override;
  void SetVolume(const AudioDeviceInfo& device, uint32_t volume) override;
  uint32_t GetVolume(const AudioDeviceInfo& device) override;
  void SetApplicationPlayVolume(const AudioDeviceInfo& device, uint32_t volume) override;
  uint32_t GetApplicationPlayVolume(const AudioDeviceInfo& device) override;
  void SetApplicationPlayMuteState(const AudioDeviceInfo& device, bool mute) override;
  bool GetApplicationPlayMuteState(const AudioDeviceInfo& device) override;

  // AudioSystemApiObserver, besides the device events: an event without a
  // device reaches the observers as the empty speaker record.
  void OnVolumeChanged(const std::optional<AudioDeviceInfo>& device, int32_t volume) override;
  void OnMuteChanged(const std::optional<AudioDeviceInfo>& device, bool mute) override;
  void OnApplicationVolumeChanged(const AudioDeviceInfo& device, uint32_t volume,
                                  bool mute) override;

  // AudioMicrophoneObserver: no rule of the selector looks at the microphone.
  void OnMicrophoneAdded(const AudioDeviceInfo&) override {}
  void OnMicrophoneRemoved(const AudioDeviceInfo&) override {}
  void OnDefaultMicrophoneChanged(const AudioDeviceInfo&) override {}
  void OnMicrophonePropertiesChanged(const AudioDeviceInfo&, const AudioDeviceInfo&) override {}
  void OnMicrophoneHardwareVolumeChanged(const AudioDeviceInfo&, uint32_t) override {}
  void OnMicrophoneHardwareMuteChanged(const AudioDeviceInfo&, bool) override {}
  void OnMicrophoneBoostLevelChanged(const AudioDeviceInfo&, const DeviceBoostInfo&) override {}

 private:
  explicit AudioPlayerManagerImpl(std::shared_ptr<AudioSystemApiSafeWrapper> api);

  std::weak_ptr<AudioPlayerManagerImpl> weak_self_;
  std::mutex player_mutex_;
  std::shared_ptr<AudioPlayerCommonWrapper> player_;  // made by Init
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_PLAYER_MANAGER_IMPL_H_
