/*
 * Funnels every change of one direction's selection through Change: under mutex_ the selector's
 * device is read, the change is applied, and the device is read again. If the device differs, the
 * change is logged and handed to the safe wrapper, then passed to the manager's notifier, all
 * outside the lock. Add and remove events first refresh the selector's list from the system audio
 * API, fetched before locking; a default change does not. The HDMI switch is read from the
 * configuration center at InitSelection and again at each key change.
 */
#include "audio/engine2/audio_device2/audio_device_manager_core.h"

#include <utility>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_device2/audio_device_log.h"
#include "audio/engine2/audio_device2/mac/audio_system_api_mac.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

// The empty text fills each format's leading "%s", so callers pass only the device fields.
#define MANAGER_LOG(format, ...)                                                            \
  LogPrintTaggedOnChange(kAudioDeviceLogInfo, __FILE__, __LINE__, &kAudioDeviceLogTag, format, \
                         "", ##__VA_ARGS__)

}  // namespace

std::string AudioDeviceManagerCore::HdmiKey() {
  return AudioConfigKeys::GetDesktopKeys()[AudioConfigKeys::kDisableHdmiAudioDevice];
}

// HDMI counts as disabled only when the key yields a value and that value is nonzero; a missing
// value leaves HDMI devices selectable.
bool AudioDeviceManagerCore::HdmiDisabled() {
  const ConfigValue<int64_t> key = ConfigCenter::GetInstance()->GetInt(HdmiKey(), true, 0);
  return key.value.has_value() && *key.value != 0;
}

AudioDeviceManagerCore::AudioDeviceManagerCore(std::shared_ptr<AudioSystemApiSafeWrapper> api,
                                               std::unique_ptr<AudioDeviceSelector> selector,
                                               const Texts& texts, int32_t direction)
    : direction_(direction), texts_(texts), api_(std::move(api)), selector_(std::move(selector)) {}

void AudioDeviceManagerCore::InitSelection() {
  // Key and list are fetched before locking, so neither the configuration center nor the system
  // API is called while mutex_ is held.
  const bool disable = HdmiDisabled();
  const std::vector<AudioDeviceInfo> devices = DeviceList();
  std::lock_guard<std::mutex> lock(mutex_);
  // The exclusions go in before Init, so Init's first filter already leaves out virtual devices
  // and, when disabled, HDMI ones.
  selector_->SetDisableHdmi(disable);
  selector_->Init(devices);
}

// Returns a copy taken under the lock, because the selector's reference points at a field that
// other threads' events overwrite.
AudioDeviceInfo AudioDeviceManagerCore::CurrentDevice() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return selector_->GetSelectedDevice();
}

std::vector<AudioDeviceInfo> AudioDeviceManagerCore::DeviceList() const {
  return GetDeviceList(direction_);
}

void AudioDeviceManagerCore::SetExpectedDevice(const AudioDeviceInfo& device,
                                               const ChangeNotifier& notify) {
  MANAGER_LOG(texts_.set_expected, device.name.c_str());
  // Logged before the change, so the line appears even when the device is already the current one.
  Change([&device](AudioDeviceSelector& selector) { selector.SetExpectedDevice(device); }, notify);
}

void AudioDeviceManagerCore::OnDeviceAdded(const AudioDeviceInfo& device,
                                           const ChangeNotifier& notify) {
  MANAGER_LOG(texts_.added, device.name.c_str(), device.id.c_str());
  // The refreshed list goes into the selector before the event, so a replacement for a removed
  // current device is chosen only from devices still reported.
  const std::vector<AudioDeviceInfo> devices = DeviceList();
  Change(
      [&](AudioDeviceSelector& selector) {
        selector.UpdateDeviceList(devices);
        selector.OnDeviceAdded(device);
      },
      notify);
}

void AudioDeviceManagerCore::OnDeviceRemoved(const AudioDeviceInfo& device,
                                             const ChangeNotifier& notify) {
  MANAGER_LOG(texts_.removed, device.name.c_str(), device.id.c_str());
  const std::vector<AudioDeviceInfo> devices = DeviceList();
  Change(
      [&](AudioDeviceSelector& selector) {
        selector.UpdateDeviceList(devices);
        selector.OnDeviceRemoved(device);
      },
      notify);
}

void AudioDeviceManagerCore::OnDefaultDeviceChanged(const AudioDeviceInfo& device,
                                                    const ChangeNotifier& notify) {
  MANAGER_LOG(texts_.default_changed, device.name.c_str(), device.id.c_str());
  // The list is not asked again.
  Change([&device](AudioDeviceSelector& selector) { selector.OnDefaultDeviceChanged(device); },
         notify);
}

void AudioDeviceManagerCore::OnHdmiKeyChanged(const ChangeNotifier& notify) {
  // Read outside the lock; SetDisableHdmi then reselects from scratch, discarding any expected
  // device set before.
  const bool disable = HdmiDisabled();
  Change([disable](AudioDeviceSelector& selector) { selector.SetDisableHdmi(disable); }, notify);
}

// Example: A is current and A is removed, so the selector picks B; from=A and to=B differ, so the
// change is logged, the wrapper hears of B, and observers get (A, B) if A is of this direction.
void AudioDeviceManagerCore::Change(const std::function<void(AudioDeviceSelector&)>& change,
                                    const ChangeNotifier& notify) {
  AudioDeviceInfo from;
  AudioDeviceInfo to;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    from = selector_->GetSelectedDevice();
    change(*selector_);
    to = selector_->GetSelectedDevice();
  }
  // An event that leaves the selection as it was produces no log line and no callbacks.
  if (IsSameDevice(from, to))
    return;
  MANAGER_LOG(texts_.changed, from.name.c_str(), to.name.c_str());
  // Both callbacks run after the lock is released; std::mutex is not recursive, so a callback
  // calling back into CurrentDevice would otherwise deadlock.
  api_->OnCurrentDeviceChanged(to);
  // A change away from a record of the other direction is not told.
  if (from.direction == direction_)
    notify(from, to);
}

}  // namespace tamrel::audio
