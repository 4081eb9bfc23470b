/*
 * Watches Core Audio for changes to the device list, the default devices, sample rate, mute and
 * data source through property listeners, and polls device volumes on a timer; both are turned
 * into calls on a weakly held observer. Listener callbacks carry a numeric token rather than a
 * pointer. OnPropertiesChanged resolves the token through MonitorTokens, copies the addresses,
 * snapshots the devices when the list changed, and posts DispatchNotification to the audio API
 * dispatch queue, where HandleNotification routes each address. StartDeviceListMonitoring records
 * the baseline that HandleDeviceListChange diffs against; Uninit, which the destructor also runs,
 * removes every listener and stops polling.
 */
#include "audio/engine2/audio_device2/mac/audio_device_event_monitor.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "audio/engine2/audio_device2/audio_device_log.h"
#include "audio/engine2/audio_device2/mac/core_audio_properties.h"
#include "platform/audio_hw_sim/core_audio.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel::audio {

namespace {

// Passed with -1 to ThreadManager::GetDispatchQueue to pick the queue that handles notifications.
constexpr uint32_t kAudioApiBizId = 100;
constexpr AudioObjectPropertyScope kGlobal = kAudioObjectPropertyScopeGlobal;
constexpr AudioObjectPropertyScope kInput = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kOutput = kAudioObjectPropertyScopeOutput;

constexpr AudioObjectPropertyAddress kDeviceListAddress{kAudioHardwarePropertyDevices, kGlobal, 0};
constexpr AudioObjectPropertyAddress kDefaultInputAddress{kAudioHardwarePropertyDefaultInputDevice,
                                                          kGlobal, 0};
constexpr AudioObjectPropertyAddress kDefaultOutputAddress{
    kAudioHardwarePropertyDefaultOutputDevice, kGlobal, 0};
constexpr AudioObjectPropertyAddress kSampleRateAddress{kAudioDevicePropertyNominalSampleRate,
                                                        kGlobal, 0};
constexpr AudioObjectPropertyAddress kInputMuteAddress{kAudioDevicePropertyMute, kInput, 0};
constexpr AudioObjectPropertyAddress kOutputMuteAddress{kAudioDevicePropertyMute, kOutput, 0};
constexpr AudioObjectPropertyAddress kInputDataSourceAddress{kAudioDevicePropertyDataSource, kInput,
                                                             0};
constexpr AudioObjectPropertyAddress kOutputDataSourceAddress{kAudioDevicePropertyDataSource,
                                                              kOutput, 0};

// Monitors by token. A notification's client data is a token, looked up
// here, so one that arrives after its monitor went reads no freed memory.
class MonitorTokens {
 public:
  static MonitorTokens& Get() {
    // Never destroyed, so lookups stay valid even during static destruction.
    static MonitorTokens* const tokens = new MonitorTokens;
    return *tokens;
  }
  uintptr_t Register(std::weak_ptr<AudioDeviceEventMonitor> monitor) {
    std::lock_guard lock(mutex_);
    // Tokens start at 1 and only grow, so 0 means "not registered" and a token is not reused until
    // next_ wraps.
    const uintptr_t token = next_++;
    monitors_[token] = std::move(monitor);
    return token;
  }
  void Unregister(uintptr_t token) {
    std::lock_guard lock(mutex_);
    monitors_.erase(token);
  }
  std::weak_ptr<AudioDeviceEventMonitor> Find(uintptr_t token) {
    std::lock_guard lock(mutex_);
    auto it = monitors_.find(token);
    // An unknown token yields an empty weak pointer, which reads as expired.
    return it == monitors_.end() ? std::weak_ptr<AudioDeviceEventMonitor>() : it->second;
  }

 private:
  std::mutex mutex_;
  uintptr_t next_ = 1;
  std::map<uintptr_t, std::weak_ptr<AudioDeviceEventMonitor>> monitors_;
};

bool SameAddress(const AudioObjectPropertyAddress& a, const AudioObjectPropertyAddress& b) {
  return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}

}  // namespace

// Two listeners match on the same object and the same selector, scope and element;
// AddPropertyListener relies on this to refuse duplicates.
bool PropertyListener::operator==(const PropertyListener& other) const {
  return object == other.object && SameAddress(address, other.address);
}

std::string PropertyListener::ToString() const {
  return "PropertyListener device=" + std::to_string(object) +
         " property=" + std::to_string(address.mSelector);
}

AudioDeviceEventMonitor::AudioDeviceEventMonitor(
    std::weak_ptr<AudioDeviceEventMonitorObserver> observer)
    : observer_(std::move(observer)) {}

AudioDeviceEventMonitor::~AudioDeviceEventMonitor() {
  Uninit();
  // The token is unregistered after Uninit, so any callback that races the removal resolves to
  // nothing rather than to this object.
  if (token_ != 0)
    MonitorTokens::Get().Unregister(token_);
}

// The token is created on first use. weak_from_this only resolves when the monitor is owned by a
// shared_ptr; otherwise the registered pointer is empty and every callback is ignored.
void* AudioDeviceEventMonitor::ClientData() {
  if (token_ == 0)
    token_ = MonitorTokens::Get().Register(weak_from_this());
  return reinterpret_cast<void*>(token_);
}

void AudioDeviceEventMonitor::StartDeviceListMonitoring() {
  // The baseline is taken first so later device-list notifications have something to diff against;
  // the three listeners sit on the system object.
  devices_ = EnumerateAllDevices();
  for (const AudioObjectPropertyAddress& address :
       {kDeviceListAddress, kDefaultInputAddress, kDefaultOutputAddress})
    AddPropertyListener({kAudioObjectSystemObject, address});
}

void AudioDeviceEventMonitor::AddDevice(uint32_t id, int32_t direction) {
  for (const PropertyListener& listener : DeviceListeners(id, direction))
    AddPropertyListener(listener);
  // The volume watch starts the poll timer if it is not already running.
  WatchVolume(id, direction);
}

void AudioDeviceEventMonitor::RemoveDevice(uint32_t id, int32_t direction) {
  for (const PropertyListener& listener : DeviceListeners(id, direction))
    RemovePropertyListener(listener);
  DropVolumeWatch(id, direction);
}

std::vector<PropertyListener> AudioDeviceEventMonitor::DeviceListeners(uint32_t id,
                                                                       int32_t direction) {
  // An unknown id gets no listeners, only one warning for each of the three kinds.
  if (id == kAudioObjectUnknown) {
    // One warning for each kind of listener the device would have had.
    for (int kind = 0; kind < 3; ++kind) {
      LogPrintTaggedOnChange(kAudioDeviceLogWarning, __FILE__, __LINE__, &kAudioDeviceLogTag,
                             "%sInvalid device. ", "");
    }
    return {};
  }
  // Direction 0 is output and 1 is input; any other value gets only the sample-rate listener.
  switch (direction) {
    case 0:
      // The sample-rate listener is identical for both directions of one device, so adding the
      // second direction finds it present and skips it.
      return {{id, kSampleRateAddress}, {id, kOutputMuteAddress}, {id, kOutputDataSourceAddress}};
    case 1:
      return {{id, kSampleRateAddress}, {id, kInputMuteAddress}, {id, kInputDataSourceAddress}};
    default:
      return {{id, kSampleRateAddress}};
  }
}

void AudioDeviceEventMonitor::Uninit() {
  for (const PropertyListener& listener : listeners_) {
    AudioObjectRemovePropertyListener(listener.object, &listener.address, &OnPropertiesChanged,
                                      ClientData());
  }
  // The list is cleared whatever each removal returned.
  listeners_.clear();
  volume_timer_.Stop();
  volume_watches_.clear();
}

void AudioDeviceEventMonitor::AddPropertyListener(const PropertyListener& listener) {
  if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) {
    LogPrintTaggedOnChange(kAudioDeviceLogWarning, __FILE__, __LINE__, &kAudioDeviceLogTag,
                           "%sExist listener. %s", "", listener.ToString().c_str());
    // A duplicate is only logged and never registered with the system a second time.
    return;
  }
  const OSStatus status = AudioObjectAddPropertyListener(listener.object, &listener.address,
                                                         &OnPropertiesChanged, ClientData());
  if (status != noErr) {
    LogPrintTaggedOnChange(kAudioDeviceLogWarning, __FILE__, __LINE__, &kAudioDeviceLogTag,
                           "%sFailed to add property listener. %s code=%ld", "",
                           listener.ToString().c_str(), static_cast<long>(status));
    // On failure the listener is not recorded, so Uninit will not try to remove it.
    return;
  }
  listeners_.push_back(listener);
}

void AudioDeviceEventMonitor::RemovePropertyListener(const PropertyListener& listener) {
  const OSStatus status = AudioObjectRemovePropertyListener(listener.object, &listener.address,
                                                            &OnPropertiesChanged, ClientData());
  if (status != noErr) {
    LogPrintTaggedOnChange(kAudioDeviceLogWarning, __FILE__, __LINE__, &kAudioDeviceLogTag,
                           "%sFailed to remove property listener. %s code=%ld", "",
                           listener.ToString().c_str(), static_cast<long>(status));
    // On failure the record stays, so Uninit attempts the removal again.
    return;
  }
  // This removes every equal entry; there is at most one, since AddPropertyListener refuses
  // duplicates.
  std::erase(listeners_, listener);
}

void AudioDeviceEventMonitor::WatchVolume(uint32_t id, int32_t direction) {
  // One watch per device and direction; the current volume is read once as the baseline, so
  // polling reports only later changes.
  const bool watched = std::any_of(
      volume_watches_.begin(), volume_watches_.end(),
      [&](const VolumeWatchEntry& e) { return e.device_id == id && e.direction == direction; });
  if (!watched) {
    // Direction 1 watches the input; every other value watches the output.
    CoreAudioDevice device =
        direction == 1 ? CoreAudioDevice::MakeInput(id) : CoreAudioDevice::MakeOutput(id);
    const uint32_t volume = device.GetVolume();
    volume_watches_.push_back({id, direction, std::move(device), volume});
  }
  EnsurePolling();
}

void AudioDeviceEventMonitor::DropVolumeWatch(uint32_t id, int32_t direction) {
  std::erase_if(volume_watches_, [&](const VolumeWatchEntry& e) {
    return e.device_id == id && e.direction == direction;
  });
  // The timer stops with the last watch, and EnsurePolling starts it again for the next one.
  if (volume_watches_.empty())
    volume_timer_.Stop();
}

void AudioDeviceEventMonitor::EnsurePolling() {
  if (volume_timer_.IsRunning())
    return;
  // The timer belongs to the monitor and stops with it, so it may hold the
  // monitor unretained.
  volume_timer_.Start(
      FROM_HERE, base::TimeDelta::FromMilliseconds(kVolumePollIntervalMs),
      base::BindRepeating(&AudioDeviceEventMonitor::PollVolumes, base::Unretained(this)));
}

void AudioDeviceEventMonitor::PollVolumes() {
  // Changed entries are collected as copies and reported after the loop, so observer calls never
  // run while volume_watches_ is being iterated.
  std::vector<VolumeWatchEntry> changed;
  for (VolumeWatchEntry& entry : volume_watches_) {
    const uint32_t volume = entry.device.GetVolume();
    if (volume != entry.last_volume) {
      entry.last_volume = volume;
      changed.push_back(entry);
    }
  }
  // If the observer is gone, the new volumes are still stored, so that change is never reported
  // later.
  if (auto observer = observer_.lock()) {
    for (const VolumeWatchEntry& entry : changed)
      observer->OnVolumeChanged(entry.device_id, entry.direction, entry.last_volume);
  }
}

OSStatus AudioDeviceEventMonitor::OnPropertiesChanged(AudioObjectID object, UInt32 count,
                                                      const AudioObjectPropertyAddress* addresses,
                                                      void* client_data) {
  // A null or unknown token is answered with noErr and ignored.
  if (client_data == nullptr)
    return noErr;
  std::weak_ptr<AudioDeviceEventMonitor> monitor =
      MonitorTokens::Get().Find(reinterpret_cast<uintptr_t>(client_data));
  if (monitor.expired())
    return noErr;
  // The posted task outlives this call, so the addresses are copied into it.
  std::vector<AudioObjectPropertyAddress> copied(addresses, addresses + count);
  const bool list_changed =
      std::any_of(copied.begin(), copied.end(), [](const AudioObjectPropertyAddress& a) {
        // The snapshot is taken once, however many list or data-source addresses arrive together.
        return a.mSelector == kAudioHardwarePropertyDevices ||
               a.mSelector == kAudioDevicePropertyDataSource;
      });
  // Taken here, so that the queued handling compares against the devices as
  // they were when the change was announced.
  std::vector<CoreAudioDevice> snapshot;
  if (list_changed)
    snapshot = EnumerateAllDevices();
  // The monitor travels as a weak pointer, so DispatchNotification skips a monitor destroyed
  // before the task runs.
  ThreadManager::GetDispatchQueue(kAudioApiBizId, -1)
      ->RunOrPostTask(FROM_HERE, base::BindOnce(&AudioDeviceEventMonitor::DispatchNotification,
                                                std::move(monitor), object, std::move(copied),
                                                std::move(snapshot)));
  return noErr;
}

void AudioDeviceEventMonitor::DispatchNotification(
    std::weak_ptr<AudioDeviceEventMonitor> monitor, AudioObjectID object,
    std::vector<AudioObjectPropertyAddress> addresses, std::vector<CoreAudioDevice> snapshot) {
  if (auto alive = monitor.lock())
    alive->HandleNotification(object, addresses, snapshot);
}

void AudioDeviceEventMonitor::HandleNotification(
    AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& addresses,
    const std::vector<CoreAudioDevice>& snapshot) {
  // Each address triggers its own handler. A device-list and a data-source address arriving
  // together diff twice against the same snapshot; the second pass finds devices_ already equal to
  // it and reports nothing.
  for (const AudioObjectPropertyAddress& address : addresses) {
    switch (address.mSelector) {
      case kAudioHardwarePropertyDefaultInputDevice:
        HandleDefaultInputChange();
        break;
      case kAudioHardwarePropertyDefaultOutputDevice:
        HandleDefaultOutputChange();
        break;
      case kAudioHardwarePropertyDevices:
      case kAudioDevicePropertyDataSource:
        HandleDeviceListChange(snapshot);
        break;
      case kAudioDevicePropertyMute:
        if (auto observer = observer_.lock())
          observer->OnMuteChanged(object, address.mScope == kOutput ? 0 : 1);
        break;
      case kAudioDevicePropertyNominalSampleRate:
        if (auto observer = observer_.lock())
          observer->OnSampleRateChanged(object);
        break;
      default:
        break;
    }
  }
}

void AudioDeviceEventMonitor::HandleDefaultInputChange() {
  uint32_t id = 0;
  // On failure no change is reported and the observer keeps its previous default.
  const OSStatus status = GetDefaultInputDevice(&id);
  if (status != noErr) {
    LogPrintTaggedOnChange(kAudioDeviceLogWarning, __FILE__, __LINE__, &kAudioDeviceLogTag,
                           "%sHandleDefaultInputChange get device id failed. code=%ld", "",
                           static_cast<long>(status));
    return;
  }
  if (auto observer = observer_.lock())
    observer->OnDefaultInputChanged(id);
}

void AudioDeviceEventMonitor::HandleDefaultOutputChange() {
  uint32_t id = 0;
  const OSStatus status = GetDefaultOutputDevice(&id);
  if (status != noErr) {
    LogPrintTaggedOnChange(kAudioDeviceLogWarning, __FILE__, __LINE__, &kAudioDeviceLogTag,
                           "%sHandleDefaultOutputChange get device id failed. code=%ld", "",
                           static_cast<long>(status));
    return;
  }
  if (auto observer = observer_.lock())
    observer->OnDefaultOutputChanged(id);
}

// Removed before added; the data source is part of a record's identity, so a
// jack that changes source reads as one record removed and another added.
void AudioDeviceEventMonitor::HandleDeviceListChange(const std::vector<CoreAudioDevice>& snapshot) {
  // Each stored record removes one match from the snapshot copy; what remains is added, and stored
  // records without a match are removed. E.g. stored {A,B} and snapshot {B,C} give removed {A} and
  // added {C}.
  std::vector<CoreAudioDevice> added = snapshot;
  std::vector<CoreAudioDevice> removed;
  for (const CoreAudioDevice& stored : devices_) {
    auto it = std::find(added.begin(), added.end(), stored);
    if (it != added.end())
      added.erase(it);
    else
      removed.push_back(stored);
  }
  // The baseline moves even when the observer is gone, so the next diff starts from this list.
  devices_ = snapshot;
  auto observer = observer_.lock();
  if (!observer)
    return;
  if (!removed.empty())
    observer->OnDevicesRemoved(removed);
  if (!added.empty())
    observer->OnDevicesAdded(added);
}

}  // namespace tamrel::audio
