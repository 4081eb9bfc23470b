// The device selectors of the speaker and the microphone manager: from the
// system's device list (default device first) they choose the current device
// of one direction, follow devices added and removed and the default device
// changing as the direction's switch strategy says, and leave out virtual
// devices always and HDMI and DisplayPort devices while the HDMI switch is
// on. One class serves both directions; they differ only in the direction,
// the strategy key and their log texts.
//
// Not locked: the owning manager keeps its selector to one sequence.
//
// Switch strategy (a desktop configuration key, default 2):
//   0      a new device: keep the selection; a new default: keep it
//   1, 2   a new device: select it;          a new default: follow it
//   other  a new device: select it;          a new default: keep the selection
// (an excluded device is never selected by either rule).
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_SELECTOR_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_SELECTOR_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/engine2/audio_records.h"

namespace tamrel::audio {

class AudioDeviceSelector {
 public:
  struct Config {
    int32_t direction;
    size_t switch_strategy_key;  // an index of AudioConfigKeys::GetDesktopKeys
    const char* list_title;      // starts the device list line
    const char* hdmi_line;       // "%s...: %s", an empty text and "true" or "false"
  };

  explicit AudioDeviceSelector(const Config& config);
  virtual ~AudioDeviceSelector() = default;

  // The first call only: takes the list, selects from scratch, logs it.
  void Init(const std::vector<AudioDeviceInfo>& devices);
  // Takes the list; the selection stays.
  void UpdateDeviceList(const std::vector<AudioDeviceInfo>& devices);
  const AudioDeviceInfo& GetSelectedDevice() const { return selected_; }
  // Selects `device` whatever it is.
  void SetExpectedDevice(const AudioDeviceInfo& device);
  void OnDeviceAdded(const AudioDeviceInfo& device);
  void OnDeviceRemoved(const AudioDeviceInfo& device);
  void OnDefaultDeviceChanged(const AudioDeviceInfo& device);
  // Excludes HDMI and DisplayPort devices or not, and selects from scratch.
  void SetDisableHdmi(bool disable);

 private:
  // No device, of this direction.
  AudioDeviceInfo EmptyRecord() const;
  bool IsExcluded(const AudioDeviceInfo& device) const;
  int64_t SwitchStrategy() const;
  void Filter();
  void SelectFromScratch();

  const Config config_;
  bool initialized_ = false;
  AudioDeviceInfo selected_;
  std::vector<int32_t> excluded_types_;
  std::vector<AudioDeviceInfo> candidates_;
  std::vector<AudioDeviceInfo> all_devices_;
};

class AudioSpeakerSelector final : public AudioDeviceSelector {
 public:
  AudioSpeakerSelector();
};

class AudioMicrophoneSelector final : public AudioDeviceSelector {
 public:
  AudioMicrophoneSelector();
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_SELECTOR_H_
