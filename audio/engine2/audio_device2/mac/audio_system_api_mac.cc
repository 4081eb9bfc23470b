/*
 * Serves the Core Audio side of the system audio API. Volume, mute and decibel calls rebuild a
 * CoreAudioDevice from the caller's AudioDeviceInfo each time, so nothing is cached between calls.
 * Device events come back from the AudioDeviceEventMonitor through the observer overrides, which
 * turn raw Core Audio ids into fresh records and forward only those still readable to the weakly
 * held AudioSystemApiObserver. The monitor is made at Create, and start or stop monitoring adds or
 * removes one device from it.
 */
#include "audio/engine2/audio_device2/mac/audio_system_api_mac.h"

#include <string>

#include "audio/engine2/audio_device2/audio_device_log.h"
#include "audio/engine2/audio_device2/mac/core_audio_device.h"
#include "platform/base/strings/string_number_conversions.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

// Divisor of the decibel span: a -40..8 dB range spans 48 dB, so each step is 1 dB.
constexpr float kVolumeDbSteps = 48;
// Share of the span above the minimum used as the default: for -40..8 this gives -40 + 48 * 0.3 =
// -25.6 dB.
constexpr double kDefaultVolumeDbShare = 0.3;

// Builds a record from a bare Core Audio id by passing it through an AudioDeviceInfo with the id
// in decimal, the same form ParseDeviceId reads back.
CoreAudioDevice RecordOf(uint32_t device_id, int32_t direction) {
  AudioDeviceInfo info;
  info.id = std::to_string(device_id);
  info.direction = direction;
  return CoreAudioDevice::FromAudioDeviceInfo(info);
}

// A device that has gone cannot be read any more; its record still says
// which one it was.
AudioDeviceInfo InfoOfGoneDevice(const CoreAudioDevice& device) {
  AudioDeviceInfo info;
  info.id = std::to_string(device.id());
  info.name = device.name();
  info.direction = device.IsInput() ? 1 : 0;
  return info;
}

// Accepts only ids that parse fully as unsigned decimal, so "12x" or "speaker" fail. On failure it
// logs a warning with the id and name, and the caller then skips the device.
bool ParseDeviceId(const AudioDeviceInfo& device, uint64_t* id) {
  if (base::StringToUint64(device.id, id))
    return true;
  LogPrintTaggedOnChange(kAudioDeviceLogWarning, __FILE__, __LINE__, &kAudioDeviceLogTag,
                         "%sInvalid device info id:%s name:%s", "", device.id.c_str(),
                         device.name.c_str());
  return false;
}

}  // namespace

// The object is owned by a shared_ptr before EnsureMonitor runs, because weak_from_this yields an
// empty pointer until then and the monitor would have no observer. It uses new rather than
// make_shared because the constructor is private.
std::shared_ptr<AudioSystemApi> AudioSystemApiMac::Create(
    std::weak_ptr<AudioSystemApiObserver> observer) {
  std::shared_ptr<AudioSystemApiMac> api(new AudioSystemApiMac(std::move(observer)));
  api->EnsureMonitor();
  api->monitor_->StartDeviceListMonitoring();
  return api;
}

AudioSystemApiMac::AudioSystemApiMac(std::weak_ptr<AudioSystemApiObserver> observer)
    : observer_(std::move(observer)) {}

AudioSystemApiMac::~AudioSystemApiMac() {
  // Uninit runs only if a monitor was ever made.
  if (monitor_)
    monitor_->Uninit();
}

// Makes the monitor lazily. It holds this object only weakly, so the API owning the monitor forms
// no reference cycle.
void AudioSystemApiMac::EnsureMonitor() {
  if (!monitor_) {
    monitor_ = std::make_shared<AudioDeviceEventMonitor>(
        std::weak_ptr<AudioDeviceEventMonitorObserver>(weak_from_this()));
  }
}

void AudioSystemApiMac::SetVolume(const AudioDeviceInfo& device, uint32_t volume) {
  CoreAudioDevice::FromAudioDeviceInfo(device).SetVolume(volume);
}

uint32_t AudioSystemApiMac::GetVolume(const AudioDeviceInfo& device) {
  return CoreAudioDevice::FromAudioDeviceInfo(device).GetVolume();
}

void AudioSystemApiMac::SetMute(const AudioDeviceInfo& device, bool mute) {
  CoreAudioDevice::FromAudioDeviceInfo(device).SetMute(mute);
}

bool AudioSystemApiMac::IsMute(const AudioDeviceInfo& device) {
  return CoreAudioDevice::FromAudioDeviceInfo(device).IsMute();
}

void AudioSystemApiMac::SetVolumeDB(const AudioDeviceInfo& device, float db) {
  CoreAudioDevice::FromAudioDeviceInfo(device).SetVolumeDB(db);
}

// An unreadable record, such as a non-numeric id or a direction the device lacks, answers a
// default VolumeDBInfo. A device with no decibel range fills only current_db and leaves the range
// fields at their defaults.
VolumeDBInfo AudioSystemApiMac::GetVolumeDB(const AudioDeviceInfo& device) {
  VolumeDBInfo info;
  const CoreAudioDevice record = CoreAudioDevice::FromAudioDeviceInfo(device);
  if (!record.IsValid())
    return info;
  if (const std::optional<AudioValueRange> range = record.GetVolumeDBRange()) {
    // Worked case: min -40 and max 8 give span 48, step 48 / 48 = 1 and default -40 + 14.4 =
    // -25.6.
    const double span = range->mMaximum - range->mMinimum;
    info.min_db = static_cast<float>(range->mMinimum);
    info.max_db = static_cast<float>(range->mMaximum);
    info.step_db = static_cast<float>(span / kVolumeDbSteps);
    info.default_db = static_cast<float>(range->mMinimum + span * kDefaultVolumeDbShare);
  }
  info.current_db = record.GetVolumeDB();
  return info;
}

// Makes the monitor if it is missing, then adds the device only when its id parses.
void AudioSystemApiMac::StartDeviceMonitoring(const AudioDeviceInfo& device) {
  EnsureMonitor();
  uint64_t id = 0;
  if (ParseDeviceId(device, &id))
    monitor_->AddDevice(static_cast<uint32_t>(id), device.direction);
}

void AudioSystemApiMac::StopDeviceMonitoring(const AudioDeviceInfo& device) {
  // Unlike start, stopping never makes a monitor and only warns when there is none.
  if (!monitor_) {
    LogPrintTaggedOnChange(kAudioDeviceLogWarning, __FILE__, __LINE__, &kAudioDeviceLogTag,
                           "%sDevice event monitor is null", "");
    return;
  }
  uint64_t id = 0;
  if (ParseDeviceId(device, &id))
    monitor_->RemoveDevice(static_cast<uint32_t>(id), device.direction);
}

// A gone observer drops the event. Otherwise each converted record is sent in list order.
void AudioSystemApiMac::OnDevicesAdded(const std::vector<CoreAudioDevice>& devices) {
  auto observer = observer_.lock();
  if (!observer)
    return;
  for (const AudioDeviceInfo& info : ToAudioDeviceInfoList(devices))
    observer->OnDeviceAdded(info);
}

void AudioSystemApiMac::OnDevicesRemoved(const std::vector<CoreAudioDevice>& devices) {
  auto observer = observer_.lock();
  if (!observer)
    return;
  // Gone devices convert to empty records, in their order among the
  // non-default ones; name them by what their records remember.
  std::vector<AudioDeviceInfo> gone;
  for (const CoreAudioDevice& device : devices) {
    if ((device.IsInput() || device.IsOutput()) && !device.IsValid())
      gone.push_back(InfoOfGoneDevice(device));
  }
  auto next_gone = gone.begin();
  for (AudioDeviceInfo& info : ToAudioDeviceInfoList(devices)) {
    if (info.id.empty() && next_gone != gone.end())
      info = *next_gone++;
    observer->OnDeviceRemoved(info);
  }
}

// The event names no direction, so the input side (1) is tried before the output side (0), and
// each readable side is reported with its own sample rate.
void AudioSystemApiMac::OnSampleRateChanged(uint32_t device_id) {
  auto observer = observer_.lock();
  if (!observer)
    return;
  for (int32_t direction : {1, 0}) {
    const CoreAudioDevice record = RecordOf(device_id, direction);
    if (record.IsValid())
      observer->OnSampleRateChanged(ToAudioDeviceInfo(record), record.GetSampleRate());
  }
}

void AudioSystemApiMac::OnMuteChanged(uint32_t device_id, int32_t direction) {
  auto observer = observer_.lock();
  // Only directions 0 and 1 pass. Any other direction raises nothing.
  if (!observer || (direction != 0 && direction != 1))
    return;
  const CoreAudioDevice record = RecordOf(device_id, direction);
  if (record.IsValid())
    observer->OnMuteChanged(ToAudioDeviceInfo(record), record.IsMute());
}

// There is no direction check here. A direction that is neither 0 nor 1 yields an unreadable
// record, so nothing is raised.
void AudioSystemApiMac::OnVolumeChanged(uint32_t device_id, int32_t direction, uint32_t volume) {
  auto observer = observer_.lock();
  if (!observer)
    return;
  const CoreAudioDevice record = RecordOf(device_id, direction);
  if (record.IsValid())
    observer->OnVolumeChanged(ToAudioDeviceInfo(record), static_cast<int32_t>(volume));
}

void AudioSystemApiMac::OnDefaultOutputChanged(uint32_t device_id) {
  auto observer = observer_.lock();
  if (!observer)
    return;
  const CoreAudioDevice record = CoreAudioDevice::MakeOutput(device_id);
  if (record.IsValid())
    observer->OnDefaultDeviceChanged(ToAudioDeviceInfo(record));
}

void AudioSystemApiMac::OnDefaultInputChanged(uint32_t device_id) {
  auto observer = observer_.lock();
  if (!observer)
    return;
  const CoreAudioDevice record = CoreAudioDevice::MakeInput(device_id);
  // A continuity device never becomes the reported default input, though the output path has no
  // such filter.
  if (record.IsValid() && !record.IsContinuityDevice())
    observer->OnDefaultDeviceChanged(ToAudioDeviceInfo(record));
}

// Reads the device list anew on every call. Directions other than 1 and 0 answer an empty list
// without touching Core Audio.
std::vector<AudioDeviceInfo> GetDeviceList(int32_t direction) {
  switch (direction) {
    case 1:
      return ToAudioDeviceInfoList(EnumerateInputDevices());
    case 0:
      return ToAudioDeviceInfoList(EnumerateOutputDevices());
    default:
      return {};
  }
}

}  // namespace tamrel::audio
