/*
 * Turns audio enum values into display names, through small value-to-text tables that are searched
 * linearly. From those names it builds log strings for device status, BGM play parameters, device
 * info, results and event messages. It also handles the fixed-size capture device id buffer, and
 * defines equality of device status and of device info. A route-to-device-info helper and checks
 * on AEC, ANS and AGC levels and on play routes complete it.
 */
#include "audio/engine2/audio_records.h"

#include <algorithm>
#include <cstring>

#include "audio/engine2/audio_common_types.h"

namespace tamrel::audio {

namespace {

struct NameEntry {
  int32_t value;
  const char* text;
};

// Returns the first entry whose value matches. A value missing from the table gives the fallback,
// which defaults to an empty string. So unknown device types, BGM channels, cache modes and error
// codes come out as empty names.
template <size_t N>
std::string FindName(const NameEntry (&table)[N], int32_t value, const char* fallback = "") {
  for (const NameEntry& entry : table) {
    if (entry.value == value)
      return entry.text;
  }
  return fallback;
}

constexpr NameEntry kRouteNames[] = {
    {kAudioRouteUnknown, "kUnknown"},         {kAudioRouteSpeakerPhone, "kSpeakerPhone"},
    {kAudioRouteEarPhone, "kEarPhone"},       {kAudioRouteWiredHeadset, "kWiredHeadset"},
    {kAudioRouteBluetoothHeadset, "kBluetoothHeadset"}, {kAudioRouteSoundCard, "kSoundCard"},
};

constexpr NameEntry kDeviceTypeNames[] = {
    {kAudioDeviceTypeUnknown, "Unknown"},
    {kAudioDeviceTypeLabBuiltIn, "LabBuiltIn"},
    {kAudioDeviceType3Point5mm, "3Point5mm"},
    {kAudioDeviceTypeBluetoothHfp, "BluetoothHfp"},
    {kAudioDeviceTypeBluetoothA2dp, "BluetoothA2dp"},
    {kAudioDeviceTypeCameraBuiltInMic, "CameraBuiltInMic"},
    {kAudioDeviceTypeUsb, "Usb"},
    {kAudioDeviceTypeSoundcard, "Soundcard"},
    {kAudioDeviceTypeVirtual, "Virtual"},
    {kAudioDeviceTypeHdmi, "HDMI"},
    {kAudioDeviceTypeDisplayPort, "DisplayPort"},
    {kAudioDeviceTypeCustomIo, "Custom IO"},
    {kAudioDeviceTypeOther, "Other"},
};

constexpr NameEntry kSourceNames[] = {
    {kAudioIOSourceRecorder, "Recorder"},
    {kAudioIOSourceLoopbackRecorder, "LoopbackRecorder"},
    {kAudioIOSourcePlayer, "Player"},
    {kAudioIOSourceAppRecorder, "AppRecorder"},
};

constexpr NameEntry kAinsStyleNames[] = {
    {kAinsStyleNull, "kNull"},
    {kAinsStyleSuperNoiseReduction, "kSuperNoiseReduction"},
    {kAinsStyleVoiceProtection, "kVoiceProtection"},
    {kAinsStyleMusicProtection, "kMusicProtection"},
    {kAinsStyleFarFieldReduction, "kFarFieldReduction"},
    {kAinsStyleAsrFriendly, "kAsrFriendly"},
    {kAinsStyleMeeting, "kMeeting"},
};

constexpr NameEntry kApiTypeNames[] = {
    {kAudioApiAndroidJava, "AndroidJava"},
    {kAudioApiOpenSLES, "OpenSLES"},
    {kAudioApiAAudio, "AAudio"},
};

constexpr NameEntry kBgmChannelNames[] = {
    {kBgmChannelDefault, "Default"},
    {kBgmChannelLeft, "Left"},
    {kBgmChannelRight, "Right"},
    {kBgmChannelMix, "Mix"},
};

constexpr NameEntry kBgmCacheCleanModeNames[] = {
    {kBgmCacheCleanByLRU, "CleanByLRU"},
    {kBgmCacheNonClean, "NonClean"},
};

constexpr NameEntry kBgmErrorNames[] = {
    {kBgmOk, "OK"},
    {kBgmOpenFailed, "OpenFailed"},
    {kBgmDecodeFailed, "DecodeFailed"},
    {kBgmNumberOverLimit, "NumberOverLimit"},
    {kBgmPreloadUnderWrongState, "PreloadUnderWrongState"},
};

// Every event message text starts with this prefix.
constexpr char kEventPrefix[] = "AudioDevice:";

// Booleans print as "1" or "0" in the log strings.
const char* Flag(bool value) {
  return value ? "1" : "0";
}

}  // namespace

// Routes missing from the table are named "InvalidType".
std::string AudioRouteToString(AudioRoute route) {
  return FindName(kRouteNames, route, "InvalidType");
}

std::string AudioDeviceTypeToString(AudioDeviceType type) {
  return FindName(kDeviceTypeNames, type);
}

std::string AudioIOSourceTypeToString(AudioIOSourceType source) {
  return FindName(kSourceNames, source, "UnknownSource");
}

std::string AinsStyleToString(AinsStyle style) {
  return FindName(kAinsStyleNames, style, "AinsStyle Invalid");
}

std::string AudioApiTypeToString(AudioApiType type) {
  return FindName(kApiTypeNames, type, "Unspecified");
}

std::string BgmActiveChannelToString(BgmActiveChannel channel) {
  return FindName(kBgmChannelNames, channel);
}

std::string BgmCacheCleanModeToString(BgmCacheCleanMode mode) {
  return FindName(kBgmCacheCleanModeNames, mode);
}

std::string BgmErrorCodeToString(BgmErrorCode code) {
  return FindName(kBgmErrorNames, code);
}

void AudioDeviceStatus::SetCaptureDeviceId(std::string_view id) {
  // At most kDeviceIdSize - 1 bytes are kept, so a longer id is cut and the buffer always ends
  // with at least one zero byte.
  const size_t count = std::min(id.size(), kDeviceIdSize - 1);
  std::memcpy(capture_device_id, id.data(), count);
  // Zeroing the whole rest of the buffer, not just one terminator, leaves no bytes behind from an
  // earlier, longer id.
  std::memset(capture_device_id + count, 0, kDeviceIdSize - count);
}

std::string_view AudioDeviceStatus::capture_device_id_text() const {
  // strnlen stops at the buffer size, so the view ends at the first zero byte or at the end of the
  // buffer.
  return std::string_view(capture_device_id, strnlen(capture_device_id, kDeviceIdSize));
}

bool AudioDeviceStatus::operator==(const AudioDeviceStatus& other) const {
  // The device id is compared as text up to its terminator, not as the whole fixed buffer.
  return is_playing == other.is_playing && is_capturing == other.is_capturing &&
         capture_device_id_text() == other.capture_device_id_text() &&
         capture_device_type == other.capture_device_type &&
         playout_device_type == other.playout_device_type && is_VOIP_mode == other.is_VOIP_mode &&
         is_chorus_mode_enabled == other.is_chorus_mode_enabled &&
         is_bgm_playing == other.is_bgm_playing &&
         music_detect_result == other.music_detect_result &&
         current_ains_style == other.current_ains_style && play_route == other.play_route &&
         capture_api_type == other.capture_api_type && playout_api_type == other.playout_api_type;
}

bool IsSameDevice(const AudioDeviceInfo& a, const AudioDeviceInfo& b) {
  return a == b;
}

// For example, the text "Started" becomes "AudioDevice:Started".
AudioDeviceEventMessage::AudioDeviceEventMessage(const std::string& text)
    : text(kEventPrefix + text) {}

AudioDeviceEventMessage::AudioDeviceEventMessage(const std::string& text, std::string detail)
    : text(kEventPrefix + text), detail(std::move(detail)) {}

// Each numeric field is cast to its enum and named, so an unknown value shows as that table's
// fallback: "InvalidType" for the route, or an empty string for a device type.
std::string AudioDeviceStatusToString(const AudioDeviceStatus& status) {
  std::string out = "AudioDeviceStatus:";
  out += " is_playing = ";
  out += Flag(status.is_playing);
  out += ", is_capturing = ";
  out += Flag(status.is_capturing);
  out += ", capture_device_id = ";
  out += status.capture_device_id_text();
  out += ", capture_device_type = ";
  out += AudioDeviceTypeToString(static_cast<AudioDeviceType>(status.capture_device_type));
  out += ", playout_device_type = ";
  out += AudioDeviceTypeToString(static_cast<AudioDeviceType>(status.playout_device_type));
  out += ", is_VOIP_mode = ";
  out += Flag(status.is_VOIP_mode);
  out += ", is_chorus_mode_enabled = ";
  out += Flag(status.is_chorus_mode_enabled);
  out += ", is_bgm_playing = ";
  out += Flag(status.is_bgm_playing);
  out += ", music_detect_result = ";
  out += MusicDetectResultToString(status.music_detect_result);
  out += ", current_ains_style = ";
  out += AinsStyleToString(static_cast<AinsStyle>(status.current_ains_style));
  out += ", play_route = ";
  out += AudioRouteToString(static_cast<AudioRoute>(status.play_route));
  out += ", capture_api_type = ";
  out += AudioApiTypeToString(static_cast<AudioApiType>(status.capture_api_type));
  out += ", playout_api_type = ";
  out += AudioApiTypeToString(static_cast<AudioApiType>(status.playout_api_type));
  return out;
}

std::string BgmPlayParamsToString(const BgmPlayParams& params) {
  // Fields are joined with spaces as "name:value", with flags as 1 or 0 and the cache mode by
  // name.
  return "path:" + params.path + " loop_count:" + std::to_string(params.loop_count) +
         " publish:" + Flag(params.publish) + " cache_clean_mode:" +
         BgmCacheCleanModeToString(static_cast<BgmCacheCleanMode>(params.cache_clean_mode)) +
         " start_time_ms:" + std::to_string(params.start_time_ms) +
         " end_time_ms:" + std::to_string(params.end_time_ms) +
         " enable_seek_precisely:" + Flag(params.enable_seek_precisely);
}

std::string AudioIODeviceInfoToString(const AudioIODeviceInfo& info) {
  // Gives the source name, then the device name, id and type, each after a comma-separated label.
  return AudioIOSourceTypeToString(static_cast<AudioIOSourceType>(info.source)) +
         ",DeviceName:" + info.device.name + ",DeviceId:" + info.device.id + ",DeviceType:" +
         AudioDeviceTypeToString(static_cast<AudioDeviceType>(info.device.type));
}

std::string AudioDeviceResultToString(const AudioDeviceResult& result) {
  // Code 0 gives an empty string. Otherwise, code 5 with message "open" gives "open with system
  // error:5. ", ending in a space.
  if (result.code == 0)
    return std::string();
  return result.message + " with system error:" + std::to_string(result.code) + ". ";
}

std::string AudioDeviceEventMessageToString(const AudioDeviceEventMessage& message) {
  return message.text + message.detail;
}

// Describes a route as a device: its id is the route's number in decimal and its name is the
// route's name. The type is unknown, the direction 0, and the route itself is kept in value.
AudioDeviceInfo MakeAudioRouteInfo(AudioRoute route) {
  AudioDeviceInfo info;
  info.id = std::to_string(route);
  info.name = AudioRouteToString(route);
  info.direction = 0;
  info.type = kAudioDeviceTypeUnknown;
  info.value = route;
  info.flag = false;
  return info;
}

// Only these six exact values pass; any other, such as 50, is rejected.
bool IsValidAecLevel(int32_t level) {
  return level == 0 || level == 40 || level == 60 || level == 80 || level == 100 ||
         level == 120;
}

// Eight values are accepted here, including 10 and 20, which the AEC check rejects.
bool IsValidAnsLevel(int32_t level) {
  return level == 0 || level == 10 || level == 20 || level == 40 || level == 60 || level == 80 ||
         level == 100 || level == 120;
}

// Only 0, 100 and 120 are accepted.
bool IsValidAgcLevel(int32_t level) {
  return level == 0 || level == 100 || level == 120;
}

// Wired headset, Bluetooth headset and sound card count as external routes; speaker phone, ear
// phone and unknown do not.
bool IsExternalPlayRoute(AudioRoute route) {
  return route == kAudioRouteWiredHeadset || route == kAudioRouteBluetoothHeadset ||
         route == kAudioRouteSoundCard;
}

bool IsSpeakerPhoneRoute(AudioRoute route) {
  return route == kAudioRouteSpeakerPhone;
}

// Returns false unconditionally.
bool UsesFixedDspLevels() {
  return false;
}

}  // namespace tamrel::audio
