// The microphone manager: the speaker manager's twin for input devices. It
// keeps the list of input devices, chooses the current microphone with its
// selector, passes the device, volume and boost events of inputs to its
// observers, keeps the safe wrapper on the current microphone, forwards
// volume, gain and boost operations, and owns the recorder common wrapper.
// It observes no other manager.
//
// Threads as the speaker manager's.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_RECORDER_MANAGER_IMPL_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_RECORDER_MANAGER_IMPL_H_

#include <memory>
#include <mutex>
#include <optional>

#include "audio/engine2/audio_device2/audio_device_manager_base.h"
#include "audio/engine2/audio_device2/audio_device_managers.h"

namespace tamrel::audio {

class AudioRecorderManagerImpl final
    : public AudioDeviceManagerBase<AudioRecorderManager, AudioMicrophoneObserver> {
 public:
  // A manager that will run on `api` (the process-wide safe wrapper when
  // null), with its weak self reference set.
  static std::shared_ptr<AudioRecorderManagerImpl> Create(
      std::shared_ptr<AudioSystemApiSafeWrapper> api = nullptr);
  ~AudioRecorderManagerImpl() override;

  // AudioRecorderManager:
  void Init() override;
  std::shared_ptr<AudioRecorderCommonWrapper> GetRecorder() override;
  // The device's own side.
  void SetMute(const AudioDeviceInfo& device, bool mute) override;
  bool IsMute(const AudioDeviceInfo& device) override;
  void SetVolume(const AudioDeviceInfo& device, uint32_t volume) override;
  uint32_t GetVolume(const AudioDeviceInfo& device) override;
  void SetVolumeDB(const AudioDeviceInfo& device, float db) override;
  VolumeDBInfo GetVolumeDB(const AudioDeviceInfo& device) override;
  // The system's, whatever device is passed.
  void SetHardwareGainEnabled(const AudioDeviceInfo& device, bool enabled) override;
  bool GetHardwareGainEnabled(const AudioDeviceInfo& device) override;
  void SetDeviceBoostLevel(const AudioDeviceInfo& device, std::optional<int32_t> step,
                           float level) override;
  DeviceBoostInfo GetDeviceBoostInfo(const AudioDeviceInfo& device) override;

  // AudioSystemApiObserver, besides the device events: a volume or mute
  // event without a device is ignored.
  void OnVolumeChanged(const std::optional<AudioDeviceInfo>& device, int32_t volume) override;
  void OnMuteChanged(const std::optional<AudioDeviceInfo>& device, bool mute) override;
  void OnDeviceBoostInfoChanged(const AudioDeviceInfo& device,
                                const DeviceBoostInfo& boost) override;

 private:
  explicit AudioRecorderManagerImpl(std::shared_ptr<AudioSystemApiSafeWrapper> api);

  std::weak_ptr<AudioRecorderManagerImpl> weak_self_;
  std::mutex recorder_mutex_;
  std::shared_ptr<AudioRecorderCommonWrapper> recorder_;  // made by Init
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_RECORDER_MANAGER_IMPL_H_
