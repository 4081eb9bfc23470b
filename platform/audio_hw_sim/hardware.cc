// The object model of the simulated hardware: objects, properties, faults and
// the harness's changes. Notifications are in hardware_notifications.cc, the
// device IO in hardware_io.cc.
#include "platform/audio_hw_sim/hardware.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/audio_hw_sim/cf_string.h"
#include "platform/audio_hw_sim/system_folder.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/threading/thread.h"

namespace audio_hw_sim {

namespace {

// Each added device takes next_device_id_++ from here. Reset sets the counter back, so ids repeat
// only across a Reset.
constexpr AudioObjectID kFirstDeviceId = 40;
constexpr AudioObjectPropertyScope kGlobal = kAudioObjectPropertyScopeGlobal;
constexpr AudioObjectPropertyScope kInput = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kOutput = kAudioObjectPropertyScopeOutput;
// Buffer sizes a device accepts ('fsiz').
constexpr UInt32 kMaxBufferFrames = 8192;
// The permission write of the virtual device: two float64 values.
constexpr UInt32 kVirtualRateWriteSize = 2 * sizeof(Float64);

// Gives a new property's settable flag when device setup, machine setup or a harness call creates
// it. Every selector not listed starts read-only, such as names, transport, latency and stream
// layout.
bool SettableByDefault(AudioObjectPropertySelector selector) {
  switch (selector) {
    case kAudioHardwarePropertyDefaultInputDevice:
    case kAudioHardwarePropertyDefaultOutputDevice:
    case kAudioDevicePropertyNominalSampleRate:
    case kAudioDevicePropertyBufferFrameSize:
    case kAudioDevicePropertyDataSource:
    case kAudioDevicePropertyMute:
    case kAudioDevicePropertyVolumeScalar:
    case kAudioDevicePropertyVolumeDecibels:
      return true;
    default:
      return false;
  }
}

// Answered from the machine's state rather than a stored value.
bool IsComputed(AudioObjectPropertySelector selector) {
  // ValueLocked builds these from device_order_ and a device's stream lists each time they are
  // read, unless SetRawValue has set raw_override.
  return selector == kAudioHardwarePropertyDevices ||
         selector == kAudioDevicePropertyStreamConfiguration ||
         selector == kAudioDevicePropertyStreamFormat;
}

// ApplyLocked uses this to persist the defaults after a client's write changes one.
bool IsDefaultDevice(AudioObjectID object, AudioObjectPropertySelector selector) {
  return object == kAudioObjectSystemObject &&
         (selector == kAudioHardwarePropertyDefaultInputDevice ||
          selector == kAudioHardwarePropertyDefaultOutputDevice);
}

// Text properties are answered as a string reference rather than as raw bytes.
bool IsText(AudioObjectPropertySelector selector) {
  return selector == kAudioObjectPropertyName || selector == kAudioDevicePropertyDeviceUID;
}

template <typename T>
std::vector<uint8_t> BytesOf(const T& value) {
  // Copies the object representation of a plain value. For example, a UInt32 gives 4 bytes and a
  // Float64 gives 8.
  const auto* begin = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(begin, begin + sizeof(T));
}

template <typename T>
T ValueOf(const std::vector<uint8_t>& bytes, T fallback) {
  // A size mismatch, including an empty stored value, yields the fallback. For instance, a
  // default-device property with no bytes reads as 0, which is kAudioObjectUnknown.
  if (bytes.size() != sizeof(T))
    return fallback;
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

// Builds a list that describes only the channel layout, with zero data sizes and null data
// pointers. For streams {2} on a 64-bit target this gives 8 + 16 = 24 bytes: a count of 1 and one
// buffer of 2 channels.
std::vector<uint8_t> BufferListBytes(const std::vector<UInt32>& streams) {
  const size_t header = offsetof(AudioBufferList, mBuffers);
  std::vector<uint8_t> bytes(header + streams.size() * sizeof(AudioBuffer), 0);
  const UInt32 count = static_cast<UInt32>(streams.size());
  // Copied through memcpy so the count lands at offset 0 without casting the byte buffer to the
  // struct.
  std::memcpy(bytes.data(), &count, sizeof(count));
  for (size_t i = 0; i < streams.size(); ++i) {
    const AudioBuffer buffer{streams[i], 0, nullptr};
    std::memcpy(bytes.data() + header + i * sizeof(AudioBuffer), &buffer, sizeof(buffer));
  }
  return bytes;
}

// With 0 channels, as for a scope without streams, every byte count is 0 while the rate and flags
// are still filled.
AudioStreamBasicDescription FloatFormat(Float64 rate, UInt32 channels) {
  const UInt32 frame_bytes = channels * static_cast<UInt32>(sizeof(float));
  return {rate,
          kAudioFormatLinearPCM,
          kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
          frame_bytes,
          1,
          frame_bytes,
          channels,
          32,
          0};
}

UInt32 TotalChannels(const std::vector<UInt32>& streams) {
  UInt32 total = 0;
  for (UInt32 channels : streams)
    total += channels;
  return total;
}

// Control elements to create for each side with channels. kChannels gives only 1 and 2, so such a
// device has no element-0 control; kMainAndChannels gives all three.
std::vector<AudioObjectPropertyElement> ElementsOf(ControlElements controls) {
  switch (controls) {
    case ControlElements::kNone:
      return {};
    case ControlElements::kMain:
      return {0};
    case ControlElements::kChannels:
      return {1, 2};
    case ControlElements::kMainAndChannels:
      return {0, 1, 2};
  }
  // Reached only for a value outside the enumerators, which then gets no controls.
  return {};
}

}  // namespace

// Fields not set here, such as sample rate, buffer size, volume and latency, keep DeviceConfig's
// own initial values.
DeviceConfig DeviceConfig::Output(std::string name, std::string uid,
                                  std::optional<UInt32> transport, std::vector<UInt32> streams) {
  DeviceConfig config;
  config.name = std::move(name);
  config.uid = std::move(uid);
  config.transport_type = transport;
  config.output_streams = std::move(streams);
  return config;
}

DeviceConfig DeviceConfig::Input(std::string name, std::string uid, std::optional<UInt32> transport,
                                 std::vector<UInt32> streams) {
  // Reuses Output with no output streams, then gives the streams to the input side.
  DeviceConfig config = Output(std::move(name), std::move(uid), transport, {});
  config.input_streams = std::move(streams);
  return config;
}

DeviceConfig DeviceConfig::Duplex(std::string name, std::string uid,
                                  std::optional<UInt32> transport) {
  // One 2-channel output stream and one 1-channel input stream.
  DeviceConfig config = Output(std::move(name), std::move(uid), transport, {2});
  config.input_streams = {1};
  return config;
}

// Created on first use, with thread-safe static initialization, and never deleted. Callbacks
// posted with base::Unretained(this) therefore cannot outlive it.
Hardware& Hardware::Get() {
  static Hardware* const hardware = new Hardware;
  return *hardware;
}

// The environment root is read once here. Reset() with no argument returns to it even after
// Reset(root) switched roots.
Hardware::Hardware()
    : environment_root_(SystemRootFromEnvironment()),
      speaker_recording_(SpeakerRecording::FromEnvironment()),
      root_(environment_root_) {
  // BuildDefaultMachineLocked and the helpers it calls expect lock_ held and take the lock guard
  // so they can let it go while waiting.
  base::AutoLock lock(lock_);
  next_device_id_ = kFirstDeviceId;
  BuildDefaultMachineLocked(lock);
}

Hardware::PropertyKey Hardware::KeyOf(const AudioObjectPropertyAddress& address) {
  return {address.mSelector, address.mScope, address.mElement};
}

// --- Behind the C interface ---

Boolean Hardware::HasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address) {
  base::AutoLock lock(lock_);
  // Counted under kAnySelector when the address is null, so CallCount sees every call.
  CountLocked(Call::kHasProperty, address ? address->mSelector : kAnySelector);
  if (address == nullptr)
    return false;
  // A hidden property answers false here. Fault errors are not consulted for this call.
  const Property* property = FindPropertyLocked(object, KeyOf(*address));
  return property && property->present;
}

OSStatus Hardware::IsPropertySettable(AudioObjectID object,
                                      const AudioObjectPropertyAddress* address,
                                      Boolean* settable) {
  base::AutoLock lock(lock_);
  CountLocked(Call::kIsPropertySettable, address ? address->mSelector : kAnySelector);
  OSStatus status = kAudioHardwareNoError;
  // A null settable pointer fails as an illegal operation. A configured settable_error is returned
  // instead of the flag.
  const Property* property =
      PropertyForCallLocked(object, address, settable, &PropertyFaults::settable_error, &status);
  if (property == nullptr)
    return status;
  *settable = property->settable;
  return kAudioHardwareNoError;
}

OSStatus Hardware::GetPropertyDataSize(AudioObjectID object,
                                       const AudioObjectPropertyAddress* address, UInt32* size) {
  base::AutoLock lock(lock_);
  CountLocked(Call::kGetPropertyDataSize, address ? address->mSelector : kAnySelector);
  OSStatus status = kAudioHardwareNoError;
  const Property* property =
      PropertyForCallLocked(object, address, size, &PropertyFaults::size_error, &status);
  // For text, the size is that of a string reference, not the text length. Otherwise it is the
  // current value's size; for example, three listed devices give 12.
  if (property == nullptr)
    return status;
  *size = property->is_text
              ? static_cast<UInt32>(sizeof(CFStringRef))
              : static_cast<UInt32>(ValueLocked(object, KeyOf(*address), *property).size());
  return kAudioHardwareNoError;
}

OSStatus Hardware::GetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                   UInt32* size, void* data) {
  // Counting and any configured blocking happen before lock_ is taken, so a simulated slow call
  // leaves other calls free to run.
  CountAndBlock(Call::kGetPropertyData, object, address);
  base::AutoLock lock(lock_);
  OSStatus status = kAudioHardwareNoError;
  // A null size or null data pointer is passed on as a null output, which makes the call fail as
  // an illegal operation.
  const Property* property = PropertyForCallLocked(object, address, size && data ? data : nullptr,
                                                   &PropertyFaults::get_error, &status);
  if (property == nullptr)
    return status;
  const PropertyKey key = KeyOf(*address);
  if (property->is_text) {
    if (*size < sizeof(CFStringRef))
      return kAudioHardwareBadPropertySizeError;
    // A null stored text gives a null reference with success status.
    CFStringRef string =
        property->text
            ? CFStringCreateWithCString(nullptr, property->text->c_str(), kCFStringEncodingUTF8)
            : nullptr;
    std::memcpy(data, &string, sizeof(string));
    *size = sizeof(string);
    return kAudioHardwareNoError;
  }
  const std::vector<uint8_t> bytes = ValueLocked(object, key, *property);
  UInt32 count = static_cast<UInt32>(bytes.size());
  // The device list returns as many whole ids as fit. For example, 3 devices (12 bytes) with *size
  // 10 gives 10 / 4 * 4 = 8 bytes, two ids. Other properties, and a list replaced by the harness,
  // need room for the whole value.
  if (key.selector == kAudioHardwarePropertyDevices && !property->raw_override) {
    // As many ids as fit.
    count = std::min<UInt32>(count, *size / sizeof(AudioObjectID) * sizeof(AudioObjectID));
  } else if (*size < count) {
    return kAudioHardwareBadPropertySizeError;
  }
  // An empty value leaves data untouched and reports size 0.
  if (count > 0)
    std::memcpy(data, bytes.data(), count);
  *size = count;
  return kAudioHardwareNoError;
}

OSStatus Hardware::SetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                   UInt32 size, const void* data) {
  CountAndBlock(Call::kSetPropertyData, object, address);
  base::AutoLock lock(lock_);
  PropertyKey key{};
  OSStatus status = kAudioHardwareNoError;
  // No fault member is passed, so get/size/settable faults do not apply. A null data pointer fails
  // as an illegal operation. The key is set to the stored key, which may be the global entry a
  // scoped address fell back to.
  Property* property = PropertyForCallLocked(object, address, data, nullptr, &status, &key);
  if (property == nullptr)
    return status;
  // writes only counts while a set_error is configured. With set_error_after 2, the first two
  // writes pass (0 >= 2, 1 >= 2 are false), and the third and every later one return the error.
  if (property->faults.set_error != kAudioHardwareNoError &&
      property->writes++ >= property->faults.set_error_after)
    return property->faults.set_error;
  // Checked after the fault, so a configured set_error wins over these refusals.
  if (!property->settable || property->is_text)
    return kAudioHardwareIllegalOperationError;
  const auto* begin = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> bytes(begin, begin + size);

  Device* device = FindDeviceLocked(object);
  // The virtual device accepts a 16-byte, two-Float64 rate write and only records the pair. It is
  // neither applied nor notified. Any other size falls through to the normal checks against the
  // stored single Float64.
  if (key.selector == kAudioDevicePropertyNominalSampleRate && size == kVirtualRateWriteSize &&
      device && device->is_virtual) {
    Float64 values[2];
    std::memcpy(values, data, sizeof(values));
    device->rate_writes.emplace_back(values[0], values[1]);
    return kAudioHardwareNoError;
  }
  // The write must match the size of the current value; for example, a sample rate needs exactly 8
  // bytes.
  if (size != ValueLocked(object, key, *property).size())
    return kAudioHardwareBadPropertySizeError;
  switch (key.selector) {
    case kAudioHardwarePropertyDefaultInputDevice:
    case kAudioHardwarePropertyDefaultOutputDevice: {
      const AudioObjectPropertyScope scope =
          key.selector == kAudioHardwarePropertyDefaultInputDevice ? kInput : kOutput;
      // The new default must be a plugged device with channels on that side. A zero id reads as
      // unknown and is refused.
      if (!HasChannelsLocked(ValueOf<AudioObjectID>(bytes, 0), scope))
        return kAudioHardwareIllegalOperationError;
      break;
    }
    case kAudioDevicePropertyNominalSampleRate:
      // Written as a negated comparison so NaN is refused along with zero and negative rates.
      if (!(ValueOf<Float64>(bytes, 0) > 0))
        return kAudioHardwareIllegalOperationError;
      break;
    case kAudioDevicePropertyBufferFrameSize: {
      const UInt32 frames = ValueOf<UInt32>(bytes, 0);
      // Accepts 1 through kMaxBufferFrames frames.
      if (frames == 0 || frames > kMaxBufferFrames)
        return kAudioHardwareIllegalOperationError;
      break;
    }
    default:
      break;
  }
  // kIgnore reports success but changes nothing. kApplyLater passes the current notification
  // generation, so a Reset before the delay ends drops the change.
  switch (property->faults.set_mode) {
    case PropertyFaults::SetMode::kApply:
      ApplyLocked(object, key, std::move(bytes));
      break;
    case PropertyFaults::SetMode::kIgnore:
      break;
    case PropertyFaults::SetMode::kApplyLater:
      NotificationThreadLocked()->task_runner()->PostDelayedTask(
          FROM_HERE,
          base::BindOnce(&Hardware::ApplyLater, base::Unretained(this), notification_generation_,
                         object, key, std::move(bytes)),
          property->faults.apply_delay);
      break;
  }
  return kAudioHardwareNoError;
}

// --- Lookups (under lock_) ---

Hardware::Device* Hardware::FindDeviceLocked(AudioObjectID id) {
  // Unplugged devices stay in devices_ but every lookup through here treats them as absent.
  auto it = devices_.find(id);
  return it != devices_.end() && it->second->plugged ? it->second.get() : nullptr;
}

std::map<Hardware::PropertyKey, Hardware::Property>* Hardware::PropertiesLocked(
    AudioObjectID object) {
  // Any id other than the system object resolves only to a plugged device. Anything else gives
  // null, which callers report as a bad object.
  if (object == kAudioObjectSystemObject)
    return &system_properties_;
  Device* device = FindDeviceLocked(object);
  return device ? &device->properties : nullptr;
}

// A scoped address falls back to the global one, as device-wide properties
// answer in every scope.
Hardware::Property* Hardware::FindPropertyLocked(AudioObjectID object, const PropertyKey& key,
                                                 PropertyKey* found_key) {
  std::map<PropertyKey, Property>* properties = PropertiesLocked(object);
  if (properties == nullptr)
    return nullptr;
  auto it = properties->find(key);
  // For example, a missing (Mute, output, 1) retries as (Mute, global, 1). The element is kept.
  if (it == properties->end() && key.scope != kGlobal)
    it = properties->find({key.selector, kGlobal, key.element});
  if (it == properties->end())
    return nullptr;
  // Callers use the stored key so that writes and notifications target the entry that actually
  // answered.
  if (found_key)
    *found_key = it->first;
  return &it->second;
}

Hardware::Property* Hardware::FindPresentPropertyLocked(AudioObjectID object,
                                                        const PropertyKey& key, OSStatus* status,
                                                        PropertyKey* found_key) {
  // Separates an unknown or unplugged object from a property it lacks or hides.
  if (PropertiesLocked(object) == nullptr) {
    *status = kAudioHardwareBadObjectError;
    return nullptr;
  }
  Property* property = FindPropertyLocked(object, key, found_key);
  if (property == nullptr || !property->present) {
    *status = kAudioHardwareUnknownPropertyError;
    return nullptr;
  }
  return property;
}

Hardware::Property* Hardware::PropertyForCallLocked(AudioObjectID object,
                                                    const AudioObjectPropertyAddress* address,
                                                    const void* out,
                                                    OSStatus PropertyFaults::*fault,
                                                    OSStatus* status, PropertyKey* found_key) {
  // Rejected before any lookup. The member pointer picks which fault field applies to this call; a
  // null member pointer skips faults.
  if (address == nullptr || out == nullptr) {
    *status = kAudioHardwareIllegalOperationError;
    return nullptr;
  }
  Property* property = FindPresentPropertyLocked(object, KeyOf(*address), status, found_key);
  // A fault applies only once the property is found and present.
  if (property && fault && property->faults.*fault != kAudioHardwareNoError) {
    *status = property->faults.*fault;
    return nullptr;
  }
  return property;
}

Hardware::Property* Hardware::HarnessPropertyLocked(AudioObjectID object, const PropertyKey& key,
                                                    PropertyKey* found_key) {
  std::map<PropertyKey, Property>* properties = PropertiesLocked(object);
  if (properties == nullptr)
    return nullptr;
  // An existing entry, including a global one a scoped address falls back to, is reused. Otherwise
  // a new entry is made under the exact key given.
  if (Property* property = FindPropertyLocked(object, key, found_key))
    return property;
  if (found_key)
    *found_key = key;
  Property& property = (*properties)[key];
  property.settable = SettableByDefault(key.selector);
  property.is_text = IsText(key.selector);
  return &property;
}

std::vector<uint8_t> Hardware::ValueLocked(AudioObjectID object, const PropertyKey& key,
                                           const Property& property) {
  // Plain properties and harness overrides return the stored bytes.
  if (property.raw_override || !IsComputed(key.selector))
    return property.value;
  if (key.selector == kAudioHardwarePropertyDevices) {
    // Only plugged devices are in device_order_. For example, [40, 41] gives 8 bytes in that
    // order.
    const auto* begin = reinterpret_cast<const uint8_t*>(device_order_.data());
    return std::vector<uint8_t>(begin, begin + device_order_.size() * sizeof(AudioObjectID));
  }
  Device* device = FindDeviceLocked(object);
  // Stream properties of the system object or of an unplugged device are empty.
  if (device == nullptr)
    return {};
  const std::vector<UInt32> none;
  // The global scope maps to no streams. The layout is then a zero-buffer list (header only), and
  // the format has 0 channels.
  const std::vector<UInt32>& streams = key.scope == kInput    ? device->input_streams
                                       : key.scope == kOutput ? device->output_streams
                                                              : none;
  if (key.selector == kAudioDevicePropertyStreamConfiguration)
    return BufferListBytes(streams);
  // The format follows the first stream only. Streams {2, 1} give a 2-channel float format at the
  // current nominal rate.
  return BytesOf(FloatFormat(RateLocked(device), streams.empty() ? 0 : streams.front()));
}

Float64 Hardware::RateLocked(Device* device) {
  const Property* property =
      FindPropertyLocked(device->id, {kAudioDevicePropertyNominalSampleRate, kGlobal, 0});
  // A missing rate, or one of the wrong size, reads as 0.
  return property ? ValueOf<Float64>(property->value, 0) : 0;
}

UInt32 Hardware::BufferFramesLocked(Device* device) {
  const Property* property =
      FindPropertyLocked(device->id, {kAudioDevicePropertyBufferFrameSize, kGlobal, 0});
  return property ? ValueOf<UInt32>(property->value, 0) : 0;
}

bool Hardware::HasChannelsLocked(AudioObjectID id, AudioObjectPropertyScope scope) {
  Device* device = FindDeviceLocked(id);
  if (device == nullptr)
    return false;
  // Any scope other than input checks the output streams. An unknown or unplugged device has no
  // channels.
  return TotalChannels(scope == kInput ? device->input_streams : device->output_streams) > 0;
}

// --- Changes (under lock_) ---

void Hardware::ApplyLocked(AudioObjectID object, const PropertyKey& key,
                           std::vector<uint8_t> bytes) {
  std::map<PropertyKey, Property>* properties = PropertiesLocked(object);
  if (properties == nullptr)
    return;
  // Looks up the exact key. Callers pass the key found earlier, so no scope fallback is needed
  // here.
  auto it = properties->find(key);
  // An unchanged value neither notifies nor persists, so repeated equal writes stay silent.
  if (it == properties->end() || it->second.value == bytes)
    return;
  it->second.value = std::move(bytes);
  NotifyLocked(object, key);
  if (IsDefaultDevice(object, key.selector))
    StoreDefaultsLocked();
}

void Hardware::ApplyLater(uint64_t generation, AudioObjectID object, PropertyKey key,
                          std::vector<uint8_t> bytes) {
  base::AutoLock lock(lock_);
  // A Reset since posting raised the generation, so a change that outlived its machine is dropped.
  if (generation == notification_generation_)
    ApplyLocked(object, key, std::move(bytes));
}

AudioObjectID Hardware::DefaultDeviceLocked(AudioObjectPropertySelector selector) {
  auto it = system_properties_.find({selector, kGlobal, 0});
  // A wrong-sized value also reads as unknown through the ValueOf fallback.
  return it == system_properties_.end() ? kAudioObjectUnknown
                                        : ValueOf<AudioObjectID>(it->second.value, 0);
}

void Hardware::SetDefaultLocked(AudioObjectPropertySelector selector, AudioObjectID device,
                                bool notify) {
  // The entry is created when absent.
  Property& property = system_properties_[{selector, kGlobal, 0}];
  std::vector<uint8_t> bytes = BytesOf(device);
  if (property.value == bytes)
    return;
  property.value = std::move(bytes);
  if (notify)
    NotifyLocked(kAudioObjectSystemObject, {selector, kGlobal, 0});
  // Runs even when notify is false. StoreDefaultsLocked itself skips during loading.
  StoreDefaultsLocked();
}

// Only fills a side whose default is unknown. The first device added with output channels
// therefore becomes the default output until something else is chosen.
void Hardware::TakeFreeDefaultsLocked(AudioObjectID device, bool notify) {
  if (HasChannelsLocked(device, kInput) &&
      DefaultDeviceLocked(kAudioHardwarePropertyDefaultInputDevice) == kAudioObjectUnknown)
    SetDefaultLocked(kAudioHardwarePropertyDefaultInputDevice, device, notify);
  if (HasChannelsLocked(device, kOutput) &&
      DefaultDeviceLocked(kAudioHardwarePropertyDefaultOutputDevice) == kAudioObjectUnknown)
    SetDefaultLocked(kAudioHardwarePropertyDefaultOutputDevice, device, notify);
}

// The replacement is the first device in list order, other than this one, with channels on that
// side, or unknown if none. Listeners are always told.
void Hardware::MoveDefaultsAwayLocked(AudioObjectID device) {
  for (auto [selector, scope] : {std::pair{kAudioHardwarePropertyDefaultInputDevice, kInput},
                                 std::pair{kAudioHardwarePropertyDefaultOutputDevice, kOutput}}) {
    if (DefaultDeviceLocked(selector) != device)
      continue;
    AudioObjectID next = kAudioObjectUnknown;
    for (AudioObjectID candidate : device_order_) {
      if (candidate != device && HasChannelsLocked(candidate, scope)) {
        next = candidate;
        break;
      }
    }
    SetDefaultLocked(selector, next, /*notify=*/true);
  }
}

// Builds the system properties and a speaker and a microphone, which take the free defaults in
// that order. It then reconciles the plugin folder and finally restores stored defaults by UID.
// loading_ keeps all of this from being written back to storage.
void Hardware::BuildDefaultMachineLocked(base::AutoLock& held) {
  // Nothing the machine does while it is made is a user's choice to store.
  loading_ = true;
  // Forces FollowPluginFolderLocked to treat any plugin device as missing and add a fresh one.
  plugin_device_ = kAudioObjectUnknown;
  for (auto selector : {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultInputDevice,
                        kAudioHardwarePropertyDefaultOutputDevice}) {
    Property& property = system_properties_[{selector, kGlobal, 0}];
    property.settable = SettableByDefault(selector);
    // The device list keeps no bytes; ValueLocked computes it.
    if (selector != kAudioHardwarePropertyDevices)
      property.value = BytesOf(kAudioObjectUnknown);
  }
  DeviceConfig speakers = DeviceConfig::Output("Simulated Speakers", "SimulatedSpeakers:0",
                                               kAudioDeviceTransportTypeBuiltIn);
  speakers.output_data_source = kDataSourceInternalSpeaker;
  DeviceConfig microphone = DeviceConfig::Input("Simulated Microphone", "SimulatedMicrophone:0",
                                                kAudioDeviceTransportTypeBuiltIn);
  microphone.input_data_source = kDataSourceInternalMicrophone;
  AddDeviceLocked(speakers, /*notify_list=*/false, /*notify_defaults=*/false);
  AddDeviceLocked(microphone, /*notify_list=*/false, /*notify_defaults=*/false);
  FollowPluginFolderLocked(held);
  const StoredDefaults stored = ReadStoredDefaults(root_);
  for (auto [uid, selector, scope] :
       {std::tuple{&stored.input_uid, kAudioHardwarePropertyDefaultInputDevice, kInput},
        std::tuple{&stored.output_uid, kAudioHardwarePropertyDefaultOutputDevice, kOutput}}) {
    // A device the machine lacks leaves its own default.
    for (AudioObjectID id : device_order_) {
      // A stored UID wins only when it names a plugged device with channels on that side. An empty
      // UID is never matched.
      if (!uid->empty() && *uid == UidLocked(id) && HasChannelsLocked(id, scope)) {
        SetDefaultLocked(selector, id, /*notify=*/false);
        break;
      }
    }
  }
  loading_ = false;
}

// Keeps the plugin device in step with the bundle. With the bundle and no device it adds one; with
// the bundle and an unplugged device it plugs that device back; without the bundle it unplugs the
// device. It returns whether anything changed. No list notification is sent, so callers send their
// own.
bool Hardware::FollowPluginFolderLocked(base::AutoLock& held) {
  const bool bundle = HasPluginBundle(root_);
  auto it = devices_.find(plugin_device_);
  Device* device = it == devices_.end() ? nullptr : it->second.get();
  if (bundle && device == nullptr) {
    plugin_device_ = AddDeviceLocked(VirtualDeviceConfig(), /*notify_list=*/false,
                                     /*notify_defaults=*/!loading_);
    return true;
  }
  if (bundle && !device->plugged) {
    PlugLocked(device, /*notify_list=*/false);
    return true;
  }
  if (!bundle && device && device->plugged) {
    UnplugLocked(device, held, /*notify_list=*/false);
    return true;
  }
  return false;
}

void Hardware::StoreDefaultsLocked() {
  // Without a root there is nowhere to store.
  if (loading_ || root_.empty())
    return;
  // A side without a device keeps what was stored, as a machine keeps the
  // user's choice until another device is chosen.
  StoredDefaults defaults = ReadStoredDefaults(root_);
  const StoredDefaults before = defaults;
  // A side is updated only when its default is a plugged device. Storage is written only when a
  // UID changed.
  for (auto [uid, selector] :
       {std::pair{&defaults.input_uid, kAudioHardwarePropertyDefaultInputDevice},
        std::pair{&defaults.output_uid, kAudioHardwarePropertyDefaultOutputDevice}}) {
    const AudioObjectID device = DefaultDeviceLocked(selector);
    if (FindDeviceLocked(device))
      *uid = UidLocked(device);
  }
  if (defaults != before)
    WriteStoredDefaults(root_, defaults);
}

std::string Hardware::UidLocked(AudioObjectID device) {
  const Property* property = FindDeviceLocked(device)
                                 ? FindPropertyLocked(device, {kAudioDevicePropertyDeviceUID, kGlobal, 0})
                                 : nullptr;
  // Empty for an unknown or unplugged device, or for a null UID text.
  return property && property->text ? *property->text : std::string();
}

AudioObjectID Hardware::AddDeviceLocked(const DeviceConfig& config, bool notify_list,
                                        bool notify_defaults) {
  auto device = std::make_unique<Device>();
  device->id = next_device_id_++;
  device->serial = next_device_serial_++;
  device->input_streams = config.input_streams;
  device->output_streams = config.output_streams;
  auto& properties = device->properties;
  // Sets settable from the selector's default and stores the value, replacing any earlier entry
  // under the same key.
  auto add = [&](AudioObjectPropertySelector selector, AudioObjectPropertyScope scope,
                 AudioObjectPropertyElement element, std::vector<uint8_t> value) {
    Property& property = properties[{selector, scope, element}];
    property.settable = SettableByDefault(selector);
    property.value = std::move(value);
  };
  // Name and UID are always created as text from the config.
  for (auto [selector, text] : {std::pair{kAudioObjectPropertyName, &config.name},
                                std::pair{kAudioDevicePropertyDeviceUID, &config.uid}}) {
    Property& property = properties[{selector, kGlobal, 0}];
    property.is_text = true;
    property.text = *text;
  }
  if (config.transport_type)
    add(kAudioDevicePropertyTransportType, kGlobal, 0, BytesOf(*config.transport_type));
  add(kAudioDevicePropertyNominalSampleRate, kGlobal, 0, BytesOf(config.sample_rate));
  add(kAudioDevicePropertyBufferFrameSize, kGlobal, 0, BytesOf(config.buffer_frames));
  // Linear in the range. For example, a range of -60 to 0 dB at volume 0.5 gives -60 + 0.5 * 60 =
  // -30 dB.
  const Float32 volume_db = static_cast<Float32>(
      config.volume_range_db.mMinimum +
      config.volume * (config.volume_range_db.mMaximum - config.volume_range_db.mMinimum));
  struct Side {
    AudioObjectPropertyScope scope;
    const std::vector<UInt32>* streams;
    std::optional<UInt32> data_source;
    UInt32 latency;
  };
  for (const Side& side :
       {Side{kInput, &config.input_streams, config.input_data_source, config.input_latency_frames},
        Side{kOutput, &config.output_streams, config.output_data_source,
             config.output_latency_frames}}) {
    // Every device answers a stream layout on both sides, even an empty one. Format, latency and
    // controls exist only on a side with channels.
    add(kAudioDevicePropertyStreamConfiguration, side.scope, 0, {});
    if (side.data_source)
      add(kAudioDevicePropertyDataSource, side.scope, 0, BytesOf(*side.data_source));
    if (TotalChannels(*side.streams) == 0)
      continue;
    add(kAudioDevicePropertyStreamFormat, side.scope, 0, {});
    add(kAudioDevicePropertyLatency, side.scope, 0, BytesOf(side.latency));
    for (AudioObjectPropertyElement element : ElementsOf(config.controls)) {
      add(kAudioDevicePropertyMute, side.scope, element, BytesOf(UInt32{0}));
      add(kAudioDevicePropertyVolumeScalar, side.scope, element, BytesOf(config.volume));
      add(kAudioDevicePropertyVolumeDecibels, side.scope, element, BytesOf(volume_db));
      add(kAudioDevicePropertyVolumeRangeDecibels, side.scope, element,
          BytesOf(config.volume_range_db));
    }
  }
  // Recognized by name alone. Its input becomes loopback rather than the default input kind.
  device->is_virtual = config.name == kVirtualDeviceName;
  if (device->is_virtual)
    device->input.kind = InputSource::Kind::kLoopback;

  const AudioObjectID id = device->id;
  devices_[id] = std::move(device);
  // New devices go to the end of the list order. Defaults are taken only after the device is
  // listed and reachable.
  device_order_.push_back(id);
  if (notify_list)
    NotifyLocked(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kGlobal, 0});
  TakeFreeDefaultsLocked(id, notify_defaults);
  return id;
}

void Hardware::CountLocked(Call call, AudioObjectPropertySelector selector) {
  // Counts per call and selector, and separately per calling thread.
  ++call_counts_[{call, selector}];
  ++thread_call_counts_[base::PlatformThread::CurrentId()];
}

void Hardware::CountAndBlock(Call call, AudioObjectID object,
                             const AudioObjectPropertyAddress* address) {
  // The block length and sleep function are read under the lock, and sleeping happens after it is
  // released. A property that is missing or hidden never blocks.
  base::TimeDelta block;
  std::function<void(base::TimeDelta)> sleep;
  {
    base::AutoLock lock(lock_);
    CountLocked(call, address ? address->mSelector : kAnySelector);
    const Property* property = address ? FindPropertyLocked(object, KeyOf(*address)) : nullptr;
    if (property && property->present)
      block = call == Call::kSetPropertyData ? property->faults.write_block
                                             : property->faults.read_block;
    sleep = sleep_;
  }
  // A zero or negative block skips sleeping.
  if (!block.is_positive())
    return;
  if (sleep)
    sleep(block);
  else
    base::PlatformThread::Sleep(block);
}

// --- Harness: the machine ---

void Hardware::Reset() {
  Reset(environment_root_);
}

void Hardware::Reset(const std::string& root) {
  // Threads taken out of devices and units end up here so they are destroyed outside the lock.
  std::vector<std::unique_ptr<base::Thread>> clocks;
  {
    base::AutoLock lock(lock_);
    root_ = root;
    // IO users are stopped and units and devices removed before the system properties are cleared
    // and the machine is rebuilt.
    StopOtherApplicationsLocked(lock);
    mix_readers_.clear();
    RemoveAllUnitsLocked(lock, &clocks);
    RemoveAllDevicesLocked(lock, &clocks);
    system_properties_.clear();
    next_device_id_ = kFirstDeviceId;
    // Invalidates pending delayed applies.
    ++notification_generation_;
    late_delivery_ = false;
    paused_ = false;
    held_.clear();
    coalescing_depth_ = 0;
    gathered_.clear();
    call_counts_.clear();
    thread_call_counts_.clear();
    sleep_ = nullptr;
    units_made_ = 0;
    unit_faults_ = UnitFaults();
    unit_calls_.clear();
    unit_call_counts_.clear();
    BuildDefaultMachineLocked(lock);
  }
  // Joined without the lock: a cycle may be waiting for it.
  clocks.clear();
}

// Both defaults become unknown without notification. plugin_device_ keeps its old id, which no
// longer exists, so the next folder check adds a new plugin device.
void Hardware::RemoveAllDevices() {
  std::vector<std::unique_ptr<base::Thread>> clocks;
  {
    base::AutoLock lock(lock_);
    RemoveAllDevicesLocked(lock, &clocks);
    SetDefaultLocked(kAudioHardwarePropertyDefaultInputDevice, kAudioObjectUnknown, false);
    SetDefaultLocked(kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectUnknown, false);
  }
  clocks.clear();
}

void Hardware::RemoveAllDevicesLocked(base::AutoLock& held,
                                      std::vector<std::unique_ptr<base::Thread>>* clocks) {
  // Every device's IO is stopped before any clock is taken, in two passes over the map.
  for (auto& [id, device] : devices_)
    StopDeviceIOLocked(device.get(), held);
  for (auto& [id, device] : devices_) {
    if (device->clock)
      clocks->push_back(std::move(device->clock));
  }
  devices_.clear();
  device_order_.clear();
  io_procs_.clear();
}

AudioObjectID Hardware::AddDevice(const DeviceConfig& config) {
  base::AutoLock lock(lock_);
  return AddDeviceLocked(config, /*notify_list=*/true, /*notify_defaults=*/true);
}

// Starts as duplex and then widens input to one 2-channel stream, so it has 2 in and 2 out.
DeviceConfig Hardware::VirtualDeviceConfig() {
  DeviceConfig config = DeviceConfig::Duplex(kVirtualDeviceName, "PEMZAudioDevice_UID",
                                             kAudioDeviceTransportTypeVirtual);
  config.input_streams = {2};
  return config;
}

AudioObjectID Hardware::AddVirtualDevice() {
  return AddDevice(VirtualDeviceConfig());
}

// Fails for an unknown id and for a device already unplugged.
bool Hardware::UnplugDevice(AudioObjectID id) {
  base::AutoLock lock(lock_);
  Device* device = FindDeviceLocked(id);
  if (device == nullptr)
    return false;
  UnplugLocked(device, lock, /*notify_list=*/true);
  return true;
}

bool Hardware::PlugDevice(AudioObjectID id) {
  base::AutoLock lock(lock_);
  // Searches devices_ directly, because FindDeviceLocked hides unplugged devices.
  auto it = devices_.find(id);
  if (it == devices_.end() || it->second->plugged)
    return false;
  PlugLocked(it->second.get(), /*notify_list=*/true);
  return true;
}

// IO stops and the device leaves the list before defaults move, so the replacement search cannot
// pick it.
void Hardware::UnplugLocked(Device* device, base::AutoLock& held, bool notify_list) {
  const AudioObjectID id = device->id;
  StopDeviceIOLocked(device, held);
  device->plugged = false;
  device_order_.erase(std::find(device_order_.begin(), device_order_.end(), id));
  if (notify_list)
    NotifyLocked(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kGlobal, 0});
  MoveDefaultsAwayLocked(id);
}

// A replugged device goes to the end of the order and only takes defaults that are unknown. It
// does not reclaim a default it lost.
void Hardware::PlugLocked(Device* device, bool notify_list) {
  device->plugged = true;
  device_order_.push_back(device->id);
  if (notify_list)
    NotifyLocked(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kGlobal, 0});
  TakeFreeDefaultsLocked(device->id, /*notify=*/true);
}

void Hardware::RestartAudioService() {
  base::AutoLock lock(lock_);
  // The daemon's IO goes with it. Each entry is looked up again after a
  // wait, as the lock is let go while a cycle ends.
  auto for_each_entry = [](auto& entries, auto action) {
    std::vector<typename std::decay_t<decltype(entries)>::key_type> keys;
    for (const auto& entry : entries)
      keys.push_back(entry.first);
    for (const auto& key : keys) {
      auto it = entries.find(key);
      if (it != entries.end())
        action(it->second.get());
    }
  };
  // Marking every IO procedure stopped first means no new cycle starts while devices are waited
  // on.
  for (auto& [key, proc] : io_procs_)
    proc.running = false;
  for_each_entry(devices_, [&](Device* device) { WaitForCycleEndLocked(device, lock); });
  for_each_entry(units_, [&](Unit* unit) { StopUnitLocked(unit, lock); });
  FollowPluginFolderLocked(lock);
  // Sent even when the plugin folder brought no change.
  NotifyLocked(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kGlobal, 0});
}

std::string Hardware::SystemRoot() {
  base::AutoLock lock(lock_);
  return root_;
}

bool Hardware::SetDeviceOrder(const std::vector<AudioObjectID>& devices) {
  base::AutoLock lock(lock_);
  // Only reorders. For example, [41, 40] is accepted for a list of 40 and 41, while [40] alone is
  // refused.
  if (!std::is_permutation(devices.begin(), devices.end(), device_order_.begin(),
                           device_order_.end()))
    return false;
  device_order_ = devices;
  return true;
}

// --- Harness: a user's changes ---

bool Hardware::SetDefaultDevice(AudioObjectPropertyScope scope, AudioObjectID device) {
  base::AutoLock lock(lock_);
  // Refuses devices that are unknown, unplugged or without channels on that side. Any scope other
  // than input selects the output default.
  if (!HasChannelsLocked(device, scope))
    return false;
  SetDefaultLocked(scope == kInput ? kAudioHardwarePropertyDefaultInputDevice
                                   : kAudioHardwarePropertyDefaultOutputDevice,
                   device, /*notify=*/true);
  return true;
}

bool Hardware::SetDataSource(AudioObjectID device, AudioObjectPropertyScope scope, UInt32 source) {
  return SetValue(device, {kAudioDevicePropertyDataSource, scope, 0}, source, /*notify=*/true);
}

bool Hardware::SetMute(AudioObjectID device, AudioObjectPropertyScope scope,
                       AudioObjectPropertyElement element, bool mute) {
  return SetValue(device, {kAudioDevicePropertyMute, scope, element}, UInt32{mute},
                  /*notify=*/true);
}

bool Hardware::SetSampleRate(AudioObjectID device, Float64 rate) {
  return SetValue(device, {kAudioDevicePropertyNominalSampleRate, kGlobal, 0}, rate,
                  /*notify=*/true);
}

bool Hardware::SetVolume(AudioObjectID device, AudioObjectPropertyScope scope,
                         AudioObjectPropertyElement element, Float32 volume) {
  return SetValue(device, {kAudioDevicePropertyVolumeScalar, scope, element}, volume);
}

// --- Harness: any property ---

bool Hardware::SetRawValue(AudioObjectID object, const AudioObjectPropertyAddress& address,
                           std::vector<uint8_t> bytes, bool notify) {
  base::AutoLock lock(lock_);
  // The key becomes the stored one, so a scoped address that falls back to a global entry also
  // notifies under the global key.
  PropertyKey key = KeyOf(address);
  Property* property = HarnessPropertyLocked(object, key, &key);
  if (property == nullptr)
    return false;
  property->present = true;
  // Set only for computed selectors, making ValueLocked return these bytes; for other selectors
  // the flag is cleared.
  property->raw_override = IsComputed(key.selector);
  property->value = std::move(bytes);
  if (notify)
    NotifyLocked(object, key);
  return true;
}

bool Hardware::SetString(AudioObjectID object, const AudioObjectPropertyAddress& address,
                         std::optional<std::string> text) {
  base::AutoLock lock(lock_);
  // An empty optional makes GetPropertyData hand out a null reference.
  Property* property = HarnessPropertyLocked(object, KeyOf(address), nullptr);
  if (property == nullptr)
    return false;
  property->present = true;
  property->is_text = true;
  property->text = std::move(text);
  return true;
}

bool Hardware::SetPropertyPresent(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                  bool present) {
  base::AutoLock lock(lock_);
  // A hidden property keeps its entry and value. The C calls report it as unknown, and HasProperty
  // reports false.
  Property* property = HarnessPropertyLocked(object, KeyOf(address), nullptr);
  if (property)
    property->present = present;
  return property != nullptr;
}

bool Hardware::SetPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                   bool settable) {
  base::AutoLock lock(lock_);
  Property* property = HarnessPropertyLocked(object, KeyOf(address), nullptr);
  if (property)
    property->settable = settable;
  return property != nullptr;
}

bool Hardware::SetPropertyFaults(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 const PropertyFaults& faults) {
  base::AutoLock lock(lock_);
  Property* property = HarnessPropertyLocked(object, KeyOf(address), nullptr);
  if (property) {
    property->faults = faults;
    // The write counter restarts so that set_error_after counts from the new faults.
    property->writes = 0;
  }
  return property != nullptr;
}

std::vector<uint8_t> Hardware::RawValue(AudioObjectID object,
                                        const AudioObjectPropertyAddress& address) {
  base::AutoLock lock(lock_);
  const PropertyKey key = KeyOf(address);
  const Property* property = FindPropertyLocked(object, key);
  // Hidden or missing properties give no bytes. Text comes back as its characters without a
  // terminator, and null text gives no bytes.
  if (property == nullptr || !property->present)
    return {};
  if (property->is_text) {
    const std::string text = property->text.value_or("");
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  return ValueLocked(object, key, *property);
}

std::vector<std::pair<Float64, Float64>> Hardware::NominalRateWrites(AudioObjectID id) {
  base::AutoLock lock(lock_);
  // Reads devices_ directly, so an unplugged device's recorded writes are still returned.
  auto it = devices_.find(id);
  return it == devices_.end() ? std::vector<std::pair<Float64, Float64>>()
                              : it->second->rate_writes;
}

// --- Harness: counters and blocking ---

int64_t Hardware::CallCount(Call call, AudioObjectPropertySelector selector) {
  base::AutoLock lock(lock_);
  int64_t count = 0;
  for (const auto& [key, value] : call_counts_) {
    // kAnySelector sums every selector for the call, including calls that were counted with a null
    // address.
    if (key.first == call && (selector == kAnySelector || key.second == selector))
      count += value;
  }
  return count;
}

int64_t Hardware::CallsOnThread(base::PlatformThreadId thread) {
  base::AutoLock lock(lock_);
  auto it = thread_call_counts_.find(thread);
  return it == thread_call_counts_.end() ? 0 : it->second;
}

void Hardware::ResetCallCounts() {
  base::AutoLock lock(lock_);
  call_counts_.clear();
  thread_call_counts_.clear();
}

void Hardware::SetSleepFunction(std::function<void(base::TimeDelta)> sleep) {
  base::AutoLock lock(lock_);
  sleep_ = std::move(sleep);
}

}  // namespace audio_hw_sim
