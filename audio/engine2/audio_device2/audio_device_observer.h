// The hook through which the device layer tells the platform when the player
// and the recorder run and which system volume type it wants, and learns the
// volume type in force. This platform has nothing to do there: the default
// hook ignores every call and knows no volume type. Callers use it
// unconditionally, so it always exists. Any thread.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_OBSERVER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_OBSERVER_H_

#include <cstdint>
#include <memory>

namespace tamrel::audio {

class SystemVolumeTypeListener {
 public:
  // `type` is a SystemVolumeType; the first argument carries nothing here.
  virtual void OnSystemVolumeTypeChanged(int64_t unused, int32_t type) = 0;
  virtual ~SystemVolumeTypeListener() = default;
};

class AudioDeviceObserver {
 public:
  virtual ~AudioDeviceObserver() = default;

  virtual void SetListener(std::weak_ptr<SystemVolumeTypeListener> /*listener*/) {}
  // The SystemVolumeType in force; -1 (invalid) when unknown.
  virtual int32_t GetSystemVolumeType() { return -1; }
  virtual void SetSystemVolumeType(int32_t /*type*/) {}
  virtual void OnRecorderRunning(bool /*running*/) {}
  virtual void OnPlayerRunning(bool /*running*/) {}
  // The device service's platform flag, as 1 or 0.
  virtual void OnPlatformFlag(uint32_t /*value*/) {}
};

// The process-wide default hook, made on first use and never destroyed.
AudioDeviceObserver* GetDefaultDeviceObserver();
// Tests: GetDefaultDeviceObserver answers `observer` (not owned) from now on;
// null gives back the default hook.
void SetDefaultDeviceObserverForTesting(AudioDeviceObserver* observer);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_OBSERVER_H_
