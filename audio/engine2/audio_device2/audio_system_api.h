// AudioSystemApi: the one interface through which device volume, mute,
// decibel volume and the operating system's device events are reached, and
// AudioSystemApiObserver, through which those events leave it. Devices are
// named by AudioDeviceInfo: the id text is the system's device id, direction
// 1 the input side and anything else the output side.
//
// The only implementation is AudioSystemApiMac (mac/audio_system_api_mac.h);
// the safe wrapper (audio_system_api_safe_wrapper.h) is its one user and
// moves its calls and events to the right threads.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_SYSTEM_API_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_SYSTEM_API_H_

#include <cstdint>
#include <optional>

#include "audio/engine2/audio_records.h"

namespace tamrel::audio {

// Decibel volume of a device; -1.0 where unknown.
struct VolumeDBInfo {
  bool operator==(const VolumeDBInfo& other) const = default;

  float current_db = -1.0f;
  float min_db = -1.0f;
  float max_db = -1.0f;
  float step_db = -1.0f;
  float default_db = -1.0f;
};

// Input boost of a device; the levels are -1.0 where unknown.
struct DeviceBoostInfo {
  bool operator==(const DeviceBoostInfo& other) const = default;

  float current_level = -1.0f;
  float min_level = -1.0f;
  float max_level = -1.0f;
  float step_level = -1.0f;
  bool valid = false;
};

// Events of the audio system. Every operation does nothing unless overridden.
class AudioSystemApiObserver {
 public:
  // The device is present whenever the system audio API raises these two.
  virtual void OnVolumeChanged(const std::optional<AudioDeviceInfo>& /*device*/,
                               int32_t /*volume*/) {}
  virtual void OnMuteChanged(const std::optional<AudioDeviceInfo>& /*device*/, bool /*mute*/) {}
  virtual void OnAudioRouteChanged(int32_t /*previous_route*/, int32_t /*new_route*/) {}
  virtual void OnVolumeTypeChanged(int32_t /*volume_type*/) {}
  virtual void OnDeviceAdded(const AudioDeviceInfo& /*device*/) {}
  virtual void OnDeviceRemoved(const AudioDeviceInfo& /*device*/) {}
  virtual void OnDefaultDeviceChanged(const AudioDeviceInfo& /*device*/) {}
  virtual void OnApplicationVolumeChanged(const AudioDeviceInfo& /*device*/, uint32_t /*volume*/,
                                          bool /*mute*/) {}
  virtual void OnDeviceBoostInfoChanged(const AudioDeviceInfo& /*device*/,
                                        const DeviceBoostInfo& /*boost*/) {}
  virtual void OnSampleRateChanged(const AudioDeviceInfo& /*device*/, uint32_t /*sample_rate*/) {}
  virtual ~AudioSystemApiObserver() = default;
};

class AudioSystemApi {
 public:
  virtual ~AudioSystemApi() = default;

  virtual void Init() = 0;
  virtual void SetHardwareGainEnabled(const AudioDeviceInfo& device, bool enabled) = 0;
  virtual bool GetHardwareGainEnabled(const AudioDeviceInfo& device) = 0;
  // 0..100.
  virtual void SetVolume(const AudioDeviceInfo& device, uint32_t volume) = 0;
  virtual uint32_t GetVolume(const AudioDeviceInfo& device) = 0;
  virtual void SetMute(const AudioDeviceInfo& device, bool mute) = 0;
  virtual bool IsMute(const AudioDeviceInfo& device) = 0;
  virtual void SetVolumeDB(const AudioDeviceInfo& device, float db) = 0;
  virtual VolumeDBInfo GetVolumeDB(const AudioDeviceInfo& device) = 0;
  virtual void SetDeviceBoostLevel(const AudioDeviceInfo& device, std::optional<int32_t> step,
                                   float level) = 0;
  virtual DeviceBoostInfo GetDeviceBoostInfo(const AudioDeviceInfo& device) = 0;
  virtual void SetApplicationPlayVolume(const AudioDeviceInfo& device, uint32_t volume) = 0;
  virtual uint32_t GetApplicationPlayVolume(const AudioDeviceInfo& device) = 0;
  virtual void SetApplicationPlayMuteState(const AudioDeviceInfo& device, bool mute) = 0;
  virtual bool GetApplicationPlayMuteState(const AudioDeviceInfo& device) = 0;
  // Start or stop listening to the device's own events.
  virtual void StartDeviceMonitoring(const AudioDeviceInfo& device) = 0;
  virtual void StopDeviceMonitoring(const AudioDeviceInfo& device) = 0;
  // Forwarded from the device service; without effect on this platform.
  virtual void SetPlatformFlag(bool flag) = 0;
  virtual void SetPlayRoute(int32_t route) = 0;
  virtual void SetRealParameter(double value) = 0;
  virtual void SetAudioCaptureDirection(int32_t direction) = 0;
  virtual void SetPlayRouteEx(int32_t route) = 0;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_SYSTEM_API_H_
