/*
 * Wraps a Core Audio device id with one scope, input or output. Make caches the device's name,
 * UID, data source and transport type, then classifies the device as headset, soundcard,
 * Bluetooth, continuity and so on. Validity is re-queried from the system on each call, so a
 * record can turn invalid after the device disappears. Enumeration builds an input and an output
 * record per system device id. Conversion to AudioDeviceInfo lists moves default devices to the
 * front. Soundcard detection reads two remote configuration lists, or a source installed for
 * tests.
 */
#include "audio/engine2/audio_device2/mac/core_audio_device.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <limits>

#include "audio/engine2/audio_device2/mac/core_audio_properties.h"
#include "tamrel_base/cdn_config/global_cdn_config.h"

namespace tamrel::audio {

namespace {

constexpr AudioObjectPropertyScope kGlobal = kAudioObjectPropertyScopeGlobal;
constexpr AudioObjectPropertyScope kInput = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kOutput = kAudioObjectPropertyScopeOutput;
// Data sources of a jack with something plugged in.
constexpr uint32_t kDataSourceExternalMicrophone = KELVORA_FOUR_CC('e', 'm', 'i', 'c');
constexpr uint32_t kDataSourceHeadphones = KELVORA_FOUR_CC('h', 'd', 'p', 'n');
// Remote configuration lists of external sound cards.
constexpr uint32_t kSoundcardUidListKey = 28;   // "...device.vidpid.whitelist"
constexpr uint32_t kSoundcardNameListKey = 29;  // "...device.name.whitelist"

// Null means the lists come from GlobalCdnConfig; set only by SetSoundcardListSourceForTesting.
std::atomic<SoundcardListSource> g_soundcard_list_source{nullptr};

std::vector<std::string> SoundcardList(uint32_t key_id) {
  const SoundcardListSource source = g_soundcard_list_source.load();
  return source ? source(key_id) : GlobalCdnConfig::Get(key_id);
}

// Changes ASCII A-Z only, independent of locale; other bytes, such as UTF-8 sequences, are kept.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Leading white space, then digits up to the first other character.
AudioObjectID ParseDeviceId(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    ++i;
  uint64_t value = 0;
  size_t digits = 0;
  // The bound check runs after each digit, so value never exceeds the AudioObjectID maximum before
  // the next multiply and cannot overflow uint64. For example, " 12ab" gives 12, while "", "abc"
  // and "-5" give kAudioObjectUnknown.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > std::numeric_limits<AudioObjectID>::max())
      return kAudioObjectUnknown;
  }
  return digits > 0 ? static_cast<AudioObjectID>(value) : kAudioObjectUnknown;
}

AudioDeviceInfo InfoOf(const CoreAudioDevice& device, bool is_default) {
  AudioDeviceInfo info;
  info.id = std::to_string(device.id());
  info.name = device.name();
  // Direction 1 is input and 0 is output, matching FromAudioDeviceInfo.
  info.direction = device.IsInput() ? 1 : 0;
  info.type = device.GetAudioDeviceType();
  info.value = -1;
  info.flag = is_default;
  return info;
}

}  // namespace

CoreAudioDevice::CoreAudioDevice(AudioObjectID id, AudioObjectPropertyScope scope)
    : id_(id), scope_(scope) {}

const CoreAudioDevice& CoreAudioDevice::Invalid() {
  // Heap-allocated and never freed, so the reference stays valid through static destruction.
  static const CoreAudioDevice* const invalid = new CoreAudioDevice();
  return *invalid;
}

CoreAudioDevice CoreAudioDevice::Make(AudioObjectID id, AudioObjectPropertyScope scope) {
  // A device with no channels in this scope yields the invalid record; for example, MakeInput on
  // an output-only device.
  if (!HasDeviceChannels(id, scope))
    return Invalid();
  CoreAudioDevice device(id, scope);
  device.Fill();
  return device;
}

CoreAudioDevice CoreAudioDevice::MakeInput(AudioObjectID id) {
  return Make(id, kInput);
}

CoreAudioDevice CoreAudioDevice::MakeOutput(AudioObjectID id) {
  return Make(id, kOutput);
}

CoreAudioDevice CoreAudioDevice::FromAudioDeviceInfo(const AudioDeviceInfo& info) {
  const AudioObjectID id = ParseDeviceId(info.id);
  switch (info.direction) {
    case 1:
      return MakeInput(id);
    case 0:
      return MakeOutput(id);
    // Any direction other than 0 or 1 gives the invalid record.
    default:
      return Invalid();
  }
}

// Each step that fails ends the fill, leaving the later fields as they are.
void CoreAudioDevice::Fill() {
  if (id_ == kAudioObjectUnknown)
    return;
  if (GetDeviceName(id_, kGlobal, &name_) != noErr)
    return;
  if (GetDeviceUID(id_, &uid_) != noErr)
    return;
  const std::string lower_uid = AsciiLower(uid_);
  // Unlike name and transport type, the data source is read in the record's own scope.
  if (GetDeviceDataSource(id_, scope_, &data_source_) != noErr)
    return;
  // The status is ignored; on failure the transport type keeps its prior value.
  GetDeviceTransportType(id_, kGlobal, &transport_type_);
  is_headset_ = Contains(lower_uid, "headphone") || Contains(lower_uid, "headset") ||
                data_source_ == kDataSourceExternalMicrophone ||
                data_source_ == kDataSourceHeadphones;
  // Cleared so that IsSoundcard computes the answer on first use.
  is_soundcard_ = false;
}

// The derived headset and soundcard flags are not compared.
bool CoreAudioDevice::operator==(const CoreAudioDevice& other) const {
  return id_ == other.id_ && uid_ == other.uid_ && name_ == other.name_ &&
         data_source_ == other.data_source_ && transport_type_ == other.transport_type_ &&
         scope_ == other.scope_;
}

bool CoreAudioDevice::IsInput() const {
  return id_ != kAudioObjectUnknown && scope_ == kInput;
}

bool CoreAudioDevice::IsOutput() const {
  return id_ != kAudioObjectUnknown && scope_ == kOutput;
}

bool CoreAudioDevice::IsValid() const {
  if (!IsInput() && !IsOutput())
    return false;
  std::string name;
  // Queries the system on every call, so every Is and Get method below pays one property read.
  return GetDeviceName(id_, kGlobal, &name) == noErr && !name.empty();
}

bool CoreAudioDevice::IsBuiltIn() const {
  return IsValid() && transport_type_ == kAudioDeviceTransportTypeBuiltIn;
}

bool CoreAudioDevice::IsVirtual() const {
  return IsValid() && transport_type_ == kAudioDeviceTransportTypeVirtual;
}

bool CoreAudioDevice::IsUsb() const {
  return IsValid() && transport_type_ == kAudioDeviceTransportTypeUSB;
}

bool CoreAudioDevice::IsBluetooth() const {
  return IsValid() && (transport_type_ == kAudioDeviceTransportTypeBluetooth ||
                       transport_type_ == kAudioDeviceTransportTypeBluetoothLE);
}

bool CoreAudioDevice::IsHdmi() const {
  return IsValid() && transport_type_ == kAudioDeviceTransportTypeHDMI;
}

bool CoreAudioDevice::IsDisplayPort() const {
  return IsValid() && transport_type_ == kAudioDeviceTransportTypeDisplayPort;
}

bool CoreAudioDevice::IsHeadset() const {
  return IsValid() && is_headset_;
}

bool CoreAudioDevice::IsSoundcard() const {
  if (!IsValid())
    return false;
  // Only a positive answer is cached, so a negative one re-reads both lists on each call.
  if (is_soundcard_)
    return true;
  // Headsets and virtual devices are never soundcards, whatever the lists hold.
  if (IsHeadset() || IsVirtual())
    return false;
  const std::vector<std::string> uid_list = SoundcardList(kSoundcardUidListKey);
  const std::vector<std::string> name_list = SoundcardList(kSoundcardNameListKey);
  is_soundcard_ = false;
  if (uid_list.empty() && name_list.empty())
    return false;
  // An empty entry matches every device.
  const std::string lower_uid = AsciiLower(uid_);
  const std::string lower_name = AsciiLower(name_);
  for (const auto& [list, text] :
       {std::pair{&uid_list, &lower_uid}, std::pair{&name_list, &lower_name}}) {
    for (const std::string& entry : *list) {
      // Matching is case-insensitive substring search, so an entry matches any UID or name
      // containing it.
      if (Contains(*text, AsciiLower(entry))) {
        is_soundcard_ = true;
        return true;
      }
    }
  }
  return false;
}

bool CoreAudioDevice::IsContinuityDevice() const {
  if (!IsValid())
    return false;
  switch (transport_type_) {
    case kAudioDeviceTransportTypeContinuityCapture:
    case kAudioDeviceTransportTypeContinuityCaptureWired:
    case kAudioDeviceTransportTypeContinuityCaptureWireless:
      return true;
    // A USB device counts as continuity when its UID mentions an iPhone or iPad.
    case kAudioDeviceTransportTypeUSB: {
      const std::string lower_uid = AsciiLower(uid_);
      return Contains(lower_uid, "iphone") || Contains(lower_uid, "ipad");
    }
    default:
      return false;
  }
}

bool CoreAudioDevice::IsDefault() const {
  if (!IsValid())
    return false;
  // If the default query fails, default_id stays 0, which equals kAudioObjectUnknown and so never
  // equals a valid id.
  uint32_t default_id = 0;
  if (IsInput())
    GetDefaultInputDevice(&default_id);
  else
    GetDefaultOutputDevice(&default_id);
  return default_id == id_;
}

// The order sets precedence: a Bluetooth device with a headset data source reports Bluetooth, and
// a listed USB card reports soundcard rather than USB.
AudioDeviceType CoreAudioDevice::GetAudioDeviceType() const {
  if (IsVirtual())
    return kAudioDeviceTypeVirtual;
  if (IsBluetooth())
    return kAudioDeviceTypeBluetoothHfp;
  if (IsHeadset())
    return kAudioDeviceType3Point5mm;
  if (IsSoundcard())
    return kAudioDeviceTypeSoundcard;
  if (IsUsb())
    return kAudioDeviceTypeUsb;
  if (IsBuiltIn())
    return kAudioDeviceTypeLabBuiltIn;
  if (IsHdmi())
    return kAudioDeviceTypeHdmi;
  if (IsDisplayPort())
    return kAudioDeviceTypeDisplayPort;
  return kAudioDeviceTypeUnknown;
}

uint32_t CoreAudioDevice::GetVolume() const {
  float scalar = 0;
  if (!IsValid() || GetDeviceVolume(id_, scope_, &scalar) != noErr)
    return 0;
  // A negative scalar from a faulty device counts as silence, not as a
  // wrapped-around maximum.
  if (!(scalar > 0))
    return 0;
  // For example, 0.456 gives 456 per mille and (456 + 5) / 10 = 46; a scalar above 1 clamps to
  // 1000 and so to 100. The check above also rejects NaN.
  const int64_t per_mille = static_cast<int64_t>(std::min(scalar, 1.0f) * 1000);
  return static_cast<uint32_t>(std::min<int64_t>((per_mille + 5) / 10, 100));
}

void CoreAudioDevice::SetVolume(uint32_t volume) const {
  // Maps percent to a scalar, for example 50 to 0.5.
  if (IsValid())
    SetDeviceVolume(id_, scope_, static_cast<float>(volume) * 0.01f);
}

float CoreAudioDevice::GetVolumeDB() const {
  float db = 0;
  if (!IsValid() || GetDeviceVolumeDb(id_, scope_, &db) != noErr)
    return 0.0f;
  return db;
}

void CoreAudioDevice::SetVolumeDB(float db) const {
  if (IsValid())
    SetDeviceVolumeDb(id_, scope_, db);
}

std::optional<AudioValueRange> CoreAudioDevice::GetVolumeDBRange() const {
  AudioValueRange range{};
  if (!IsValid() || GetDeviceVolumeRangeDb(id_, scope_, &range) != noErr)
    return std::nullopt;
  return range;
}

bool CoreAudioDevice::IsMute() const {
  uint32_t mute = 0;
  return IsValid() && GetDeviceMute(id_, scope_, &mute) == noErr && mute != 0;
}

void CoreAudioDevice::SetMute(bool mute) const {
  if (IsValid())
    SetDeviceMute(id_, scope_, mute ? 1 : 0);
}

uint32_t CoreAudioDevice::GetSampleRate() const {
  double rate = 0;
  // NaN or non-positive rates give 0; rates above the uint32 range clamp to its maximum.
  if (!IsValid() || GetDeviceNominalSampleRate(id_, kGlobal, &rate) != noErr || !(rate > 0))
    return 0;
  return static_cast<uint32_t>(
      std::min(rate, static_cast<double>(std::numeric_limits<uint32_t>::max())));
}

namespace {

// Both records of every device, each kept by `keep_input` / `keep_output`.
std::vector<CoreAudioDevice> Enumerate(bool inputs, bool outputs) {
  std::vector<uint32_t> ids;
  if (GetAllDevices(&ids) != noErr)
    return {};
  std::vector<CoreAudioDevice> devices;
  for (uint32_t id : ids) {
    // Continuity devices are dropped from inputs only; their output records are kept.
    if (inputs) {
      CoreAudioDevice input = CoreAudioDevice::MakeInput(id);
      if (input.IsValid() && !input.IsContinuityDevice())
        devices.push_back(std::move(input));
    }
    if (outputs) {
      CoreAudioDevice output = CoreAudioDevice::MakeOutput(id);
      if (output.IsValid())
        devices.push_back(std::move(output));
    }
  }
  return devices;
}

}  // namespace

std::vector<CoreAudioDevice> EnumerateAllDevices() {
  return Enumerate(true, true);
}

std::vector<CoreAudioDevice> EnumerateInputDevices() {
  return Enumerate(true, false);
}

std::vector<CoreAudioDevice> EnumerateOutputDevices() {
  return Enumerate(false, true);
}

AudioDeviceInfo ToAudioDeviceInfo(const CoreAudioDevice& device) {
  if (!device.IsValid())
    return AudioDeviceInfo();
  return InfoOf(device, device.IsDefault());
}

std::vector<AudioDeviceInfo> ToAudioDeviceInfoList(const std::vector<CoreAudioDevice>& devices) {
  // The defaults are read once per list rather than once per device. A failed read leaves 0, which
  // matches no valid id.
  uint32_t default_input = 0;
  uint32_t default_output = 0;
  GetDefaultInputDevice(&default_input);
  GetDefaultOutputDevice(&default_output);
  std::vector<AudioDeviceInfo> infos;
  for (const CoreAudioDevice& device : devices) {
    // Records in neither scope are skipped, while invalid input or output records appear as empty
    // entries.
    if (!device.IsInput() && !device.IsOutput())
      continue;
    if (!device.IsValid()) {
      infos.push_back(AudioDeviceInfo());
      continue;
    }
    const uint32_t default_id = device.IsInput() ? default_input : default_output;
    AudioDeviceInfo info = InfoOf(device, device.id() == default_id);
    // Each default goes to the front, so with inputs A and then output B both default, the list
    // starts B, A.
    if (info.flag)
      infos.insert(infos.begin(), std::move(info));
    else
      infos.push_back(std::move(info));
  }
  return infos;
}

void SetSoundcardListSourceForTesting(SoundcardListSource source) {
  // Passing nullptr returns to the remote configuration lists.
  g_soundcard_list_source.store(source);
}

}  // namespace tamrel::audio
