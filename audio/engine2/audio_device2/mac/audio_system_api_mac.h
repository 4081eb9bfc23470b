// AudioSystemApiMac: the system audio API over Core Audio. Device operations
// build a CoreAudioDevice from the AudioDeviceInfo; events come from its
// AudioDeviceEventMonitor and leave through the AudioSystemApiObserver.
//
// Threads: make it, call its setters and the monitoring operations, and
// destroy it on the "tamrel_audio_api" queue (business id 100), where its
// monitor lives and its events are raised. The getters hold no state and may
// be called from any thread. Audio system failures never reach the caller:
// getters answer their fallbacks, setters do nothing.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_SYSTEM_API_MAC_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_SYSTEM_API_MAC_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/engine2/audio_device2/audio_system_api.h"
#include "audio/engine2/audio_device2/mac/audio_device_event_monitor.h"

namespace tamrel::audio {

class AudioSystemApiMac final : public AudioSystemApi,
                                public AudioDeviceEventMonitorObserver,
                                public std::enable_shared_from_this<AudioSystemApiMac> {
 public:
  // Makes the API with its monitor, which starts watching the device list
  // and the default devices. The caller calls Init next.
  static std::shared_ptr<AudioSystemApi> Create(std::weak_ptr<AudioSystemApiObserver> observer);
  // Removes every listener and stops the volume poll.
  ~AudioSystemApiMac() override;

  // AudioSystemApi.
  void Init() override {}
  void SetHardwareGainEnabled(const AudioDeviceInfo&, bool) override {}
  bool GetHardwareGainEnabled(const AudioDeviceInfo&) override { return true; }
  void SetVolume(const AudioDeviceInfo& device, uint32_t volume) override;
  uint32_t GetVolume(const AudioDeviceInfo& device) override;
  void SetMute(const AudioDeviceInfo& device, bool mute) override;
  bool IsMute(const AudioDeviceInfo& device) override;
  void SetVolumeDB(const AudioDeviceInfo& device, float db) override;
  // Step (max - min) / 48 and default min + 0.3 (max - min) of the device's
  // decibel range.
  VolumeDBInfo GetVolumeDB(const AudioDeviceInfo& device) override;
  void SetDeviceBoostLevel(const AudioDeviceInfo&, std::optional<int32_t>, float) override {}
  DeviceBoostInfo GetDeviceBoostInfo(const AudioDeviceInfo&) override { return {}; }
  void SetApplicationPlayVolume(const AudioDeviceInfo&, uint32_t) override {}
  uint32_t GetApplicationPlayVolume(const AudioDeviceInfo&) override { return 100; }
  void SetApplicationPlayMuteState(const AudioDeviceInfo&, bool) override {}
  bool GetApplicationPlayMuteState(const AudioDeviceInfo&) override { return false; }
  void StartDeviceMonitoring(const AudioDeviceInfo& device) override;
  void StopDeviceMonitoring(const AudioDeviceInfo& device) override;
  void SetPlatformFlag(bool) override {}
  void SetPlayRoute(int32_t) override {}
  void SetRealParameter(double) override {}
  void SetAudioCaptureDirection(int32_t) override {}
  void SetPlayRouteEx(int32_t) override {}

  // AudioDeviceEventMonitorObserver.
  void OnDevicesAdded(const std::vector<CoreAudioDevice>& devices) override;
  void OnDevicesRemoved(const std::vector<CoreAudioDevice>& devices) override;
  void OnSampleRateChanged(uint32_t device_id) override;
  void OnMuteChanged(uint32_t device_id, int32_t direction) override;
  void OnVolumeChanged(uint32_t device_id, int32_t direction, uint32_t volume) override;
  void OnDefaultOutputChanged(uint32_t device_id) override;
  void OnDefaultInputChanged(uint32_t device_id) override;

  // For tests.
  AudioDeviceEventMonitor* monitor() const { return monitor_.get(); }

 private:
  explicit AudioSystemApiMac(std::weak_ptr<AudioSystemApiObserver> observer);
  void EnsureMonitor();

  std::weak_ptr<AudioSystemApiObserver> observer_;
  std::shared_ptr<AudioDeviceEventMonitor> monitor_;
};

// The devices of one direction (1 input, 0 output; any other: none), the
// system default first. Reads Core Audio on the caller's thread.
std::vector<AudioDeviceInfo> GetDeviceList(int32_t direction);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_SYSTEM_API_MAC_H_
