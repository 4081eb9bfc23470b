// The plain value records and enumerations that the audio engine, the device
// layer, the DSP extension and the background-music (BGM) service exchange,
// and the fixed texts every log line uses for them. Values only: nothing here
// locks, owns a thread or reaches a platform. Any thread.
#ifndef AUDIO_ENGINE2_AUDIO_RECORDS_H_
#define AUDIO_ENGINE2_AUDIO_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tamrel::audio {

enum AudioRoute : int32_t {
  kAudioRouteUnknown = -1,
  kAudioRouteSpeakerPhone = 0,
  kAudioRouteEarPhone = 1,
  kAudioRouteWiredHeadset = 2,
  kAudioRouteBluetoothHeadset = 3,
  kAudioRouteSoundCard = 4,
};

enum AudioDeviceType : int32_t {
  kAudioDeviceTypeUnknown = 0,
  kAudioDeviceTypeLabBuiltIn = 1,
  kAudioDeviceType3Point5mm = 2,
  kAudioDeviceTypeBluetoothHfp = 3,
  kAudioDeviceTypeBluetoothA2dp = 4,
  kAudioDeviceTypeCameraBuiltInMic = 5,
  kAudioDeviceTypeUsb = 6,
  kAudioDeviceTypeSoundcard = 7,
  kAudioDeviceTypeVirtual = 8,
  kAudioDeviceTypeHdmi = 9,
  kAudioDeviceTypeDisplayPort = 10,
  kAudioDeviceTypeCustomIo = 11,
  kAudioDeviceTypeOther = 12,
};

enum AudioIOSourceType : int32_t {
  kAudioIOSourceRecorder = 0,
  kAudioIOSourceLoopbackRecorder = 1,
  kAudioIOSourcePlayer = 2,
  kAudioIOSourceAppRecorder = 3,
};

enum AinsStyle : int32_t {
  kAinsStyleNull = 0,
  kAinsStyleSuperNoiseReduction = 1,
  kAinsStyleVoiceProtection = 2,
  kAinsStyleMusicProtection = 3,
  kAinsStyleFarFieldReduction = 4,
  kAinsStyleAsrFriendly = 5,
  kAinsStyleMeeting = 6,
};

enum AudioApiType : int32_t {
  kAudioApiUnspecified = -1,
  kAudioApiAndroidJava = 0,
  kAudioApiOpenSLES = 1,
  kAudioApiAAudio = 2,
};

enum BgmActiveChannel : int32_t {
  kBgmChannelDefault = 0,
  kBgmChannelLeft = 1,
  kBgmChannelRight = 2,
  kBgmChannelMix = 3,
};

enum BgmCacheCleanMode : int32_t {
  kBgmCacheCleanByLRU = 0,
  kBgmCacheNonClean = 1,
};

enum BgmErrorCode : int32_t {
  kBgmOk = 0,
  kBgmOpenFailed = -4001,
  kBgmDecodeFailed = -4002,
  kBgmNumberOverLimit = -4003,
  kBgmPreloadUnderWrongState = -4004,
};

// Name texts; a value outside a table gives the table's fallback ("InvalidType",
// "UnknownSource", "AinsStyle Invalid", "Unspecified") or an empty text.
std::string AudioRouteToString(AudioRoute route);
std::string AudioDeviceTypeToString(AudioDeviceType type);
std::string AudioIOSourceTypeToString(AudioIOSourceType source);
std::string AinsStyleToString(AinsStyle style);
std::string AudioApiTypeToString(AudioApiType type);
std::string BgmActiveChannelToString(BgmActiveChannel channel);
std::string BgmCacheCleanModeToString(BgmCacheCleanMode mode);
std::string BgmErrorCodeToString(BgmErrorCode code);

// The device situation the capture preprocessor and the DSP extension choose
// their processing by. Trivially copyable.
struct AudioDeviceStatus {
  static constexpr size_t kDeviceIdSize = 200;

  // Stores at most kDeviceIdSize - 1 bytes of `id`, always terminated.
  void SetCaptureDeviceId(std::string_view id);
  // The id up to its terminator (or the whole array when it has none).
  std::string_view capture_device_id_text() const;
  // Every field equal, the device id compared as text.
  bool operator==(const AudioDeviceStatus& other) const;

  bool is_playing = false;
  bool is_capturing = false;
  char capture_device_id[kDeviceIdSize] = {};
  int32_t capture_device_type = kAudioDeviceTypeUnknown;
  int32_t playout_device_type = kAudioDeviceTypeUnknown;
  bool is_VOIP_mode = false;
  bool is_chorus_mode_enabled = false;
  bool is_bgm_playing = false;
  int32_t music_detect_result = 0;  // MusicDetectResult
  int32_t current_ains_style = kAinsStyleNull;
  int32_t play_route = kAudioRouteUnknown;
  int32_t capture_api_type = kAudioApiUnspecified;
  int32_t playout_api_type = kAudioApiUnspecified;
};

// One device or route. The empty record stands for no device.
struct AudioDeviceInfo {
  bool operator==(const AudioDeviceInfo& other) const = default;

  std::string id;
  std::string name;
  int32_t direction = 0;  // 1 capture (microphone); anything else playout
  int32_t type = kAudioDeviceTypeUnknown;
  int32_t value = -1;  // a route record's AudioRoute
  bool flag = false;   // the system default device
};

// All six fields equal.
bool IsSameDevice(const AudioDeviceInfo& a, const AudioDeviceInfo& b);

// The device serving one IO endpoint.
struct AudioIODeviceInfo {
  bool operator==(const AudioIODeviceInfo& other) const = default;

  int32_t source = kAudioIOSourceRecorder;  // AudioIOSourceType
  int32_t sample_rate = 0;                  // 0: the device's own rate
  int32_t channels = 0;                     // 0: the device's own count
  int32_t reserved = 99;
  AudioDeviceInfo device;
  int32_t volume_type = -1;  // SystemVolumeType in effect
  int32_t last_reserved = -1;
};

// Outcome of a device call: code 0 is success, otherwise the system's error.
struct AudioDeviceResult {
  AudioDeviceResult() = default;
  AudioDeviceResult(int64_t code, std::string message)
      : code(code), message(std::move(message)) {}

  int64_t code = 0;
  std::string message;
};

// An event for the event reporter; the text always starts "AudioDevice:".
struct AudioDeviceEventMessage {
  explicit AudioDeviceEventMessage(const std::string& text);
  AudioDeviceEventMessage(const std::string& text, std::string detail);

  std::string text;
  std::string detail;
};

// How the BGM service plays one source.
struct BgmPlayParams {
  std::string path;
  int32_t loop_count = 0;
  int32_t cache_clean_mode = kBgmCacheCleanByLRU;
  int32_t param = 5000;  // the BGM service's own
  int64_t start_time_ms = 0;
  int64_t end_time_ms = 0;
  bool enable_seek_precisely = false;
  bool publish = true;
  bool flag = true;  // the BGM service's own
  int64_t bgm_id = 0;
};

// What a background-music play cost, sent with its end. Zero on
// construction, copied as a block.
struct BgmExtraInfo {
  int32_t load_time_ms = 0;
  double decoded_kib = 0.0;
  double decode_rate_kib_per_s = 0.0;
  int64_t played_ms = 0;
  int64_t block_ms = 0;
};

std::string AudioDeviceStatusToString(const AudioDeviceStatus& status);
std::string BgmPlayParamsToString(const BgmPlayParams& params);
std::string AudioIODeviceInfoToString(const AudioIODeviceInfo& info);
// Empty for code 0, whatever the message.
std::string AudioDeviceResultToString(const AudioDeviceResult& result);
std::string AudioDeviceEventMessageToString(const AudioDeviceEventMessage& message);

// The route as a device record: id the route in decimal, name its text,
// direction 0, type 0, value the route, not the default.
AudioDeviceInfo MakeAudioRouteInfo(AudioRoute route);

bool IsValidAecLevel(int32_t level);  // 0, 40, 60, 80, 100, 120
bool IsValidAnsLevel(int32_t level);  // 0, 10, 20, 40, 60, 80, 100, 120
bool IsValidAgcLevel(int32_t level);  // 0, 100, 120
// Wired headset, Bluetooth headset or sound card.
bool IsExternalPlayRoute(AudioRoute route);
bool IsSpeakerPhoneRoute(AudioRoute route);
// Whether the sound-card path uses fixed 3A levels; never on this platform.
bool UsesFixedDspLevels();

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_RECORDS_H_
