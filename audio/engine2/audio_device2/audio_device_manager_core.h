// What the speaker and the microphone manager do alike for their direction:
// the selector behind a lock, the device list of the system audio API, the
// HDMI switch from the configuration, the log lines of the device events,
// and the change of the current device told to the safe wrapper and then,
// through the manager's callback, to its observers.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_MANAGER_CORE_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_MANAGER_CORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine2/audio_device2/audio_device_selector.h"
#include "audio/engine2/audio_device2/audio_system_api_safe_wrapper.h"
#include "audio/engine2/audio_records.h"

namespace tamrel::audio {

class AudioDeviceManagerCore {
 public:
  // Log formats, each "%s" first (an empty text), then the device name and,
  // for the events, its id; `changed` takes the old and the new name.
  struct Texts {
    const char* set_expected;
    const char* added;
    const char* removed;
    const char* default_changed;
    const char* changed;
  };
  // Tells the observers that the current device went from `from` to `to`.
  using ChangeNotifier =
      std::function<void(const AudioDeviceInfo& from, const AudioDeviceInfo& to)>;

  // The HDMI switch's key.
  static std::string HdmiKey();

  // `api` hears of every change of the current device.
  AudioDeviceManagerCore(std::shared_ptr<AudioSystemApiSafeWrapper> api,
                         std::unique_ptr<AudioDeviceSelector> selector, const Texts& texts,
                         int32_t direction);

  int32_t direction() const { return direction_; }
  // The HDMI switch and the selector's first list.
  void InitSelection();
  const std::shared_ptr<AudioSystemApiSafeWrapper>& api() const { return api_; }
  AudioDeviceInfo CurrentDevice() const;
  // Asked of the system audio API afresh.
  std::vector<AudioDeviceInfo> DeviceList() const;

  void SetExpectedDevice(const AudioDeviceInfo& device, const ChangeNotifier& notify);
  void OnDeviceAdded(const AudioDeviceInfo& device, const ChangeNotifier& notify);
  void OnDeviceRemoved(const AudioDeviceInfo& device, const ChangeNotifier& notify);
  void OnDefaultDeviceChanged(const AudioDeviceInfo& device, const ChangeNotifier& notify);
  // The HDMI key changed: the selection starts from scratch.
  void OnHdmiKeyChanged(const ChangeNotifier& notify);

 private:
  static bool HdmiDisabled();
  // Runs `change` on the selector and tells a change of the current device.
  void Change(const std::function<void(AudioDeviceSelector&)>& change,
              const ChangeNotifier& notify);

  const int32_t direction_;
  const Texts texts_;
  const std::shared_ptr<AudioSystemApiSafeWrapper> api_;
  mutable std::mutex mutex_;
  const std::unique_ptr<AudioDeviceSelector> selector_;  // under mutex_
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_MANAGER_CORE_H_
