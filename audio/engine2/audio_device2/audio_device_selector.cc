/*
 * Chooses one direction's current device from three pieces of state: all reported devices, the
 * candidates left after the excluded types are removed, and the selected record. A full
 * reselection happens at Init and on every HDMI switch change: the flagged system default among
 * the candidates, else the first candidate, else the first device overall. Add, remove and default
 * events adjust the selection step by step. Add and default events consult the switch strategy,
 * which is read from the configuration center at each event.
 */
#include "audio/engine2/audio_device2/audio_device_selector.h"

#include <algorithm>
#include <string>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_device2/audio_device_log.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

constexpr int64_t kStrategyKeep = 0;
constexpr int64_t kStrategyDefault = 2;

// Only 1 and 2 follow a new default; 0 and every other value keep the selection.
bool IsFollowingStrategy(int64_t strategy) {
  return strategy == 1 || strategy == 2;
}

}  // namespace

AudioDeviceSelector::AudioDeviceSelector(const Config& config)
    : config_(config), selected_(EmptyRecord()) {}

// The empty record still carries the direction, so the manager core tells observers about a change
// away from it.
AudioDeviceInfo AudioDeviceSelector::EmptyRecord() const {
  AudioDeviceInfo empty;
  empty.direction = config_.direction;
  return empty;
}

bool AudioDeviceSelector::IsExcluded(const AudioDeviceInfo& device) const {
  return std::find(excluded_types_.begin(), excluded_types_.end(), device.type) !=
         excluded_types_.end();
}

// A missing value falls back to the default, so an unset key behaves as strategy 2.
int64_t AudioDeviceSelector::SwitchStrategy() const {
  const ConfigValue<int64_t> strategy = ConfigCenter::GetInstance()->GetInt(
      AudioConfigKeys::GetDesktopKeys()[config_.switch_strategy_key], true, kStrategyDefault);
  return strategy.value.value_or(kStrategyDefault);
}

// Candidates keep the system's list order, so "first candidate" means the first one the system
// reported.
void AudioDeviceSelector::Filter() {
  candidates_.clear();
  for (const AudioDeviceInfo& device : all_devices_) {
    if (!IsExcluded(device))
      candidates_.push_back(device);
  }
}

// An empty list leaves the selection untouched. Example: the list is [HDMI (flagged), USB] and
// HDMI is disabled; the candidates are [USB], none of them is flagged, so USB is selected.
void AudioDeviceSelector::SelectFromScratch() {
  if (all_devices_.empty())
    return;
  // When every device is excluded, the first device is selected anyway, even though it is
  // excluded.
  if (candidates_.empty()) {
    selected_ = all_devices_.front();
    return;
  }
  auto system_default = std::find_if(candidates_.begin(), candidates_.end(),
                                     [](const AudioDeviceInfo& device) { return device.flag; });
  selected_ = system_default != candidates_.end() ? *system_default : candidates_.front();
}

void AudioDeviceSelector::Init(const std::vector<AudioDeviceInfo>& devices) {
  // Later calls are ignored; lists after the first arrive through UpdateDeviceList.
  if (initialized_)
    return;
  initialized_ = true;
  all_devices_ = devices;
  Filter();
  SelectFromScratch();
  std::string line = config_.list_title;
  for (const AudioDeviceInfo& device : all_devices_) {
    // Each device appears as [name, id, default flag 1 or 0, type text].
    line += "[" + device.name + ", " + device.id + ", " + (device.flag ? "1" : "0") + ", " +
            AudioDeviceTypeToString(static_cast<AudioDeviceType>(device.type)) + "] ";
  }
  LogPrintOnChange(kAudioDeviceLogInfo, __FILE__, __LINE__, "%s", line.c_str());
}

// There is no reselection here, even if the selected device is missing from the new list.
void AudioDeviceSelector::UpdateDeviceList(const std::vector<AudioDeviceInfo>& devices) {
  all_devices_ = devices;
  Filter();
}

void AudioDeviceSelector::SetExpectedDevice(const AudioDeviceInfo& device) {
  selected_ = device;
}

void AudioDeviceSelector::OnDeviceAdded(const AudioDeviceInfo& device) {
  // With nothing selected (empty id), the new device is taken whatever its type or the strategy.
  if (selected_.id.empty()) {
    selected_ = device;
    return;
  }
  // Example: with strategy 3, a newly added non-excluded device becomes current; with strategy 0
  // it does not.
  if (IsExcluded(device) || SwitchStrategy() == kStrategyKeep)
    return;
  selected_ = device;
}

void AudioDeviceSelector::OnDeviceRemoved(const AudioDeviceInfo& device) {
  // Only removal of the selected device, matched by id, changes anything.
  if (device.id != selected_.id)
    return;
  // The caller refreshes the list first, so an empty list means no device of this direction is
  // left.
  if (all_devices_.empty()) {
    selected_ = EmptyRecord();
    return;
  }
  if (candidates_.empty()) {
    selected_ = all_devices_.front();
    return;
  }
  auto other = [&device](const AudioDeviceInfo& candidate) { return candidate.id != device.id; };
  // The removed device is skipped explicitly, because the refreshed list may still report it.
  auto system_default = std::find_if(
      candidates_.begin(), candidates_.end(),
      [&](const AudioDeviceInfo& candidate) { return candidate.flag && other(candidate); });
  if (system_default != candidates_.end()) {
    selected_ = *system_default;
    return;
  }
  auto first_other = std::find_if(candidates_.begin(), candidates_.end(), other);
  // Nothing else left: no device, of this direction.
  selected_ = first_other != candidates_.end() ? *first_other : EmptyRecord();
}

void AudioDeviceSelector::OnDefaultDeviceChanged(const AudioDeviceInfo& device) {
  // Follows the new default only under strategy 1 or 2 and only when the device is not excluded.
  if (!IsFollowingStrategy(SwitchStrategy()) || IsExcluded(device))
    return;
  selected_ = device;
}

void AudioDeviceSelector::SetDisableHdmi(bool disable) {
  // Virtual devices are always excluded; HDMI and DisplayPort devices are excluded only when
  // disable is true.
  excluded_types_.clear();
  if (disable)
    excluded_types_ = {kAudioDeviceTypeHdmi, kAudioDeviceTypeDisplayPort};
  excluded_types_.push_back(kAudioDeviceTypeVirtual);
  Filter();
  SelectFromScratch();
  // hdmi_line receives the empty text, then "true" or "false".
  LogPrintTaggedOnChange(kAudioDeviceLogInfo, __FILE__, __LINE__, &kAudioDeviceLogTag,
                         config_.hdmi_line, "", disable ? "true" : "false");
}

// Speakers use direction 0 and microphones use direction 1, each with its own strategy key and log
// texts.
AudioSpeakerSelector::AudioSpeakerSelector()
    : AudioDeviceSelector({0, AudioConfigKeys::kSpeakerSwitchStrategy, "current speaker list: ",
                           "%sdisable hdmi speaker: %s"}) {}

AudioMicrophoneSelector::AudioMicrophoneSelector()
    : AudioDeviceSelector({1, AudioConfigKeys::kMicrophoneSwitchStrategy,
                           "current micphone list: ", "%sdisable hdmi microphone: %s"}) {}

}  // namespace tamrel::audio
