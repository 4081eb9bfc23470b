// The part of the speaker and the microphone manager that only differs in
// types: observers of the side, the core of its direction, the safe wrapper
// it registers with, the device events passed on and the change of the
// current device told. `Interface` is AudioPlayerManager or
// AudioRecorderManager, `Observer` the side's observer interface.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_MANAGER_BASE_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_MANAGER_BASE_H_

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "audio/engine2/audio_device2/audio_device_log.h"
#include "audio/engine2/audio_device2/audio_device_manager_core.h"
#include "audio/engine2/audio_device2/audio_device_observer_list.h"
#include "audio/engine2/audio_device2/audio_system_api.h"
#include "audio/engine2/audio_device2/audio_system_api_safe_wrapper.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/config_center/config_observer.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

template <typename Interface, typename Observer>
class AudioDeviceManagerBase : public Interface,
                               public ConfigObserver,
                               public AudioSystemApiObserver {
 public:
  // What the side's observers hear of its device events.
  struct ObserverCalls {
    void (Observer::*added)(const AudioDeviceInfo&);
    void (Observer::*removed)(const AudioDeviceInfo&);
    void (Observer::*default_changed)(const AudioDeviceInfo&);
    void (Observer::*properties_changed)(const AudioDeviceInfo&, const AudioDeviceInfo&);
  };

  ~AudioDeviceManagerBase() override {
    if (attached_)
      core_.api()->RemoveDeviceObserver(this);
  }

  void AddObserver(std::weak_ptr<Observer> observer) override { observers_.Add(observer); }
  void RemoveObserver(std::weak_ptr<Observer> observer) override { observers_.Remove(observer); }
  std::vector<AudioDeviceInfo> GetDeviceList() override { return core_.DeviceList(); }
  void SetExpectedDevice(const AudioDeviceInfo& device) override {
    core_.SetExpectedDevice(device, NotifyPropertiesChanged());
  }
  AudioDeviceInfo GetCurrentDevice() override { return core_.CurrentDevice(); }

  // AudioSystemApiObserver: device events of the side.
  void OnDeviceAdded(const AudioDeviceInfo& device) override {
    if (!IsOfSide(device))
      return;
    Tell(calls_.added, device);
    core_.OnDeviceAdded(device, NotifyPropertiesChanged());
  }
  void OnDeviceRemoved(const AudioDeviceInfo& device) override {
    if (!IsOfSide(device))
      return;
    Tell(calls_.removed, device);
    core_.OnDeviceRemoved(device, NotifyPropertiesChanged());
  }
  void OnDefaultDeviceChanged(const AudioDeviceInfo& device) override {
    if (!IsOfSide(device))
      return;
    Tell(calls_.default_changed, device);
    core_.OnDefaultDeviceChanged(device, NotifyPropertiesChanged());
  }

  // ConfigObserver: the HDMI key, the only one observed.
  void OnConfigChanged(const std::string&) override {
    core_.OnHdmiKeyChanged(NotifyPropertiesChanged());
  }

 protected:
  AudioDeviceManagerBase(std::shared_ptr<AudioSystemApiSafeWrapper> api,
                         std::unique_ptr<AudioDeviceSelector> selector,
                         const AudioDeviceManagerCore::Texts& texts, int32_t direction,
                         const ObserverCalls& calls)
      : core_(api ? std::move(api) : AudioSystemApiSafeWrapper::GetInstance(),
              std::move(selector), texts, direction),
        calls_(calls) {}

  // Init's steps: the selection; then the safe wrapper hears of events and
  // of the current device; then the HDMI key is observed.
  void InitSelection() { core_.InitSelection(); }
  void AttachApi() {
    core_.api()->AddDeviceObserver(this);
    attached_ = true;
    core_.api()->OnCurrentDeviceChanged(core_.CurrentDevice());
  }
  static void ObserveHdmiKey(std::weak_ptr<ConfigObserver> self) {
    ConfigCenter::GetInstance()->AddObserver(AudioDeviceManagerCore::HdmiKey(), std::move(self));
  }
  static void LogInitialized(const char* format) {
    LogPrintTaggedOnChange(kAudioDeviceLogInfo, __FILE__, __LINE__, &kAudioDeviceLogTag, format,
                           "");
  }

  bool IsOfSide(const AudioDeviceInfo& device) const {
    return device.direction == core_.direction();
  }
  template <typename... Args>
  void Tell(void (Observer::*call)(Args...), const std::decay_t<Args>&... args) {
    observers_.Notify([&](Observer& observer) { (observer.*call)(args...); });
  }
  const std::shared_ptr<AudioSystemApiSafeWrapper>& api() const { return core_.api(); }

 private:
  AudioDeviceManagerCore::ChangeNotifier NotifyPropertiesChanged() {
    return [this](const AudioDeviceInfo& from, const AudioDeviceInfo& to) {
      Tell(calls_.properties_changed, from, to);
    };
  }

  std::atomic<bool> attached_{false};
  DeviceObserverList<Observer> observers_;
  AudioDeviceManagerCore core_;
  const ObserverCalls calls_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_MANAGER_BASE_H_
