// The audio device service, the one process-wide façade over the audio
// devices, reached through the service registry under id 4: the current
// microphone and speaker, their volume and mute, the microphone's decibel
// volume and boost, the application play volume, the system volume type and
// play route, and the recorder and player the audio IO service drives.
//
// Directions: 1 is the microphone side, every other value the speaker side.
// Operations run on the caller's thread and report no errors: setters are
// one-way, getters answer what the device managers answer.
//
// The registry makes the service with MakeAudioDeviceServiceImpl2, over the
// library's speaker and microphone managers, unless a test installed a maker
// through SettableServiceFactory<AudioDeviceService>, which then wins.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_SERVICE_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_SERVICE_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "audio/engine2/audio_device2/audio_system_api.h"
#include "audio/engine2/audio_device2/platform_audio_player.h"
#include "audio/engine2/audio_device2/platform_audio_recorder.h"
#include "audio/engine2/audio_records.h"
#include "tamrel_base/service_registry.h"

namespace tamrel {

class AudioDeviceService {
 public:
  virtual ~AudioDeviceService() = default;

  // The service itself; it is always owned by a std::shared_ptr.
  virtual std::shared_ptr<AudioDeviceService> shared_from_this() = 0;
  virtual void Init() = 0;
  // Brings the volume type, play route, platform flag, real parameter,
  // capture direction and device status back to their defaults.
  virtual void Reset() = 0;
  virtual void SetMicrophoneHardwareGainEnabled(bool enabled) = 0;
  virtual bool GetMicrophoneHardwareGainEnabled() = 0;
  // A SystemVolumeType: -1 invalid, 0 auto, 1 media, 2 VOIP, 99 VOIP while
  // capturing, 100 VOIP while playing and capturing.
  virtual void SetSystemVolumeType(int32_t type) = 0;
  // An AudioRoute.
  virtual void SetPlayRoute(int32_t route) = 0;
  virtual int32_t GetPlayRoute() = 0;
  virtual void SetPlatformFlag(bool flag) = 0;
  virtual void SetRealParameter(double value) = 0;
  virtual void ReservedOperation1() = 0;
  virtual void ReservedOperation2() = 0;
  virtual int32_t GetReservedValue() = 0;
  virtual void SetAudioCaptureDirection(int32_t direction) = 0;
  virtual void SetPlayRouteEx(int32_t route) = 0;
  virtual void ReservedOperation3() = 0;
  // Asks the manager of the device's direction to make it current.
  virtual void SetCurrentDevice(const audio::AudioDeviceInfo& device) = 0;
  virtual audio::AudioDeviceInfo GetCurrentDevice(int32_t direction) = 0;
  // 0..100, on the current device of the direction.
  virtual void SetDeviceVolume(int32_t direction, uint32_t volume) = 0;
  virtual uint32_t GetDeviceVolume(int32_t direction) = 0;
  virtual void SetDeviceMute(int32_t direction, bool mute) = 0;
  virtual bool IsDeviceMute(int32_t direction) = 0;
  virtual void SetMicrophoneVolumeDB(float db) = 0;
  virtual audio::VolumeDBInfo GetMicrophoneVolumeDB() = 0;
  virtual void SetApplicationPlayVolume(uint32_t volume) = 0;
  virtual uint32_t GetApplicationPlayVolume() = 0;
  virtual void SetApplicationPlayMuteState(bool mute) = 0;
  virtual bool GetApplicationPlayMuteState() = 0;
  virtual void SetDeviceBoostLevel(std::optional<int32_t> step, float level) = 0;
  virtual audio::DeviceBoostInfo GetDeviceBoostInfo() = 0;
  // A fresh record for the AudioIOSourceType: the current microphone for 0
  // (Recorder), the current speaker for every other source.
  virtual audio::AudioIODeviceInfo GetCurrentIODeviceInfo(int32_t source) = 0;
  virtual std::shared_ptr<audio::PlatformAudioRecorder> GetRecorder() = 0;
  virtual std::shared_ptr<audio::PlatformAudioPlayer> GetPlayer() = 0;
};

// A new, not yet initialised service over the current device managers, with
// its self reference set. Any thread.
std::shared_ptr<AudioDeviceService> MakeAudioDeviceServiceImpl2();

template <>
struct ServiceFactory<AudioDeviceService> {
  static std::shared_ptr<AudioDeviceService> Make() {
    if (std::shared_ptr<AudioDeviceService> service =
            SettableServiceFactory<AudioDeviceService>::Make())
      return service;
    return MakeAudioDeviceServiceImpl2();
  }
};

}  // namespace tamrel

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_SERVICE_H_
