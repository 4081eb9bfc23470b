/*
 * Checks the audio engine's value records: each name table's texts and fallbacks, the log texts
 * built from whole records, the route record, the level and route predicates, and how records
 * compare and copy. Every case compares against fixed expected texts, so any change to a name
 * table or a log format has to be made here as well.
 */
#include "audio/engine2/audio_records.h"

#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace tamrel::audio {
namespace {

// Each case pairs a produced text with its expected one. The lambdas cast plain ints, so values
// outside every enumeration, such as route 5 or error -4000, reach the name functions and exercise
// their fallbacks.
TEST(AudioRecordsTest, NameTablesGiveTheirTextsAndFallbacks) {
  struct Case {
    std::string text;
    std::string expected;
  };
  auto route = [](int v) { return AudioRouteToString(static_cast<AudioRoute>(v)); };
  auto device = [](int v) { return AudioDeviceTypeToString(static_cast<AudioDeviceType>(v)); };
  auto source = [](int v) { return AudioIOSourceTypeToString(static_cast<AudioIOSourceType>(v)); };
  auto ains = [](int v) { return AinsStyleToString(static_cast<AinsStyle>(v)); };
  auto api = [](int v) { return AudioApiTypeToString(static_cast<AudioApiType>(v)); };
  auto channel = [](int v) { return BgmActiveChannelToString(static_cast<BgmActiveChannel>(v)); };
  auto clean = [](int v) { return BgmCacheCleanModeToString(static_cast<BgmCacheCleanMode>(v)); };
  auto bgm = [](int v) { return BgmErrorCodeToString(static_cast<BgmErrorCode>(v)); };
  // The fallback differs per table. Routes give InvalidType, sources UnknownSource, AINS styles
  // AinsStyle Invalid, and API types Unspecified; -1 is itself kAudioApiUnspecified. Device types,
  // BGM channels, clean modes and BGM error codes give an empty text.
  const Case kCases[] = {
      {route(-1), "kUnknown"},
      {route(0), "kSpeakerPhone"},
      {route(4), "kSoundCard"},
      {route(5), "InvalidType"},
      {route(-2), "InvalidType"},
      {device(0), "Unknown"},
      {device(2), "3Point5mm"},
      {device(11), "Custom IO"},
      {device(12), "Other"},
      {device(13), ""},
      {device(-1), ""},
      {source(0), "Recorder"},
      {source(3), "AppRecorder"},
      {source(4), "UnknownSource"},
      {ains(0), "kNull"},
      {ains(6), "kMeeting"},
      {ains(7), "AinsStyle Invalid"},
      {api(0), "AndroidJava"},
      {api(2), "AAudio"},
      {api(-1), "Unspecified"},
      {api(3), "Unspecified"},
      {channel(3), "Mix"},
      {channel(4), ""},
      {clean(1), "NonClean"},
      {clean(2), ""},
      {bgm(0), "OK"},
      {bgm(-4001), "OpenFailed"},
      {bgm(-4002), "DecodeFailed"},
      {bgm(-4003), "NumberOverLimit"},
      {bgm(-4004), "PreloadUnderWrongState"},
      {bgm(-4000), ""},
      {bgm(-4005), ""},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.text, c.expected);
}

TEST(AudioRecordsTest, RecordTexts) {
  // The default record prints every field in declaration order. The empty device id prints as
  // nothing after the equals sign, and music_detect_result 0 prints as kUndetermined.
  EXPECT_EQ(AudioDeviceStatusToString(AudioDeviceStatus()),
            "AudioDeviceStatus: is_playing = 0, is_capturing = 0, capture_device_id = , "
            "capture_device_type = Unknown, playout_device_type = Unknown, is_VOIP_mode = 0, "
            "is_chorus_mode_enabled = 0, is_bgm_playing = 0, music_detect_result = "
            "kUndetermined, current_ains_style = kNull, play_route = kUnknown, "
            "capture_api_type = Unspecified, playout_api_type = Unspecified");
  AudioDeviceStatus status;
  status.is_capturing = true;
  status.SetCaptureDeviceId("73");
  status.capture_device_type = kAudioDeviceTypeUsb;
  status.play_route = kAudioRouteWiredHeadset;
  // The status text names this plain int as well: 1 prints as kMusic.
  status.music_detect_result = 1;
  const std::string text = AudioDeviceStatusToString(status);
  // Matching a substring rather than the whole text pins only the changed fields and their
  // neighbours.
  EXPECT_NE(text.find("is_capturing = 1, capture_device_id = 73, capture_device_type = Usb"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("music_detect_result = kMusic"), std::string::npos) << text;
  EXPECT_NE(text.find("play_route = kWiredHeadset"), std::string::npos) << text;

  // A zero code gives an empty text even when a message is set. A nonzero code gives the message,
  // then the code after "with system error:", then a period and a space.
  EXPECT_EQ(AudioDeviceResultToString(AudioDeviceResult(0, "fine")), "");
  EXPECT_EQ(AudioDeviceResultToString(AudioDeviceResult(-10875, "start failed")),
            "start failed with system error:-10875. ");
  // The event text gains the AudioDevice: prefix. The detail is appended with no separator, so its
  // own leading space is all that divides the two.
  EXPECT_EQ(AudioDeviceEventMessageToString(AudioDeviceEventMessage("player interrupted")),
            "AudioDevice:player interrupted");
  EXPECT_EQ(AudioDeviceEventMessageToString(AudioDeviceEventMessage("x", " detail")),
            "AudioDevice:x detail");

  AudioIODeviceInfo player;
  player.source = kAudioIOSourcePlayer;
  player.device.id = "42";
  player.device.name = "Built-in Output";
  player.device.type = kAudioDeviceTypeLabBuiltIn;
  // With rate, channels and volume type at their defaults, only the source, name, id and type
  // appear, in that order.
  EXPECT_EQ(AudioIODeviceInfoToString(player),
            "Player,DeviceName:Built-in Output,DeviceId:42,DeviceType:LabBuiltIn");

  BgmPlayParams params;
  params.path = "/a.mp3";
  params.loop_count = 2;
  params.publish = false;
  params.end_time_ms = 9000;
  // The BGM text lists path, loop count, publish, clean mode, start, end and the seek flag in that
  // order. Param, flag and bgm_id do not appear.
  EXPECT_EQ(BgmPlayParamsToString(params),
            "path:/a.mp3 loop_count:2 publish:0 cache_clean_mode:CleanByLRU start_time_ms:0 "
            "end_time_ms:9000 enable_seek_precisely:0");
}

TEST(AudioRecordsTest, RouteRecordsAndPredicates) {
  // Route 7 lies outside the table but still makes a record. The id is the decimal number, the
  // name is the route table's fallback, and value keeps the raw 7.
  const AudioDeviceInfo route = MakeAudioRouteInfo(static_cast<AudioRoute>(7));
  EXPECT_EQ(route.id, "7");
  EXPECT_EQ(route.name, "InvalidType");
  EXPECT_EQ(route.direction, 0);
  EXPECT_EQ(route.type, 0);
  EXPECT_EQ(route.value, 7);
  EXPECT_FALSE(route.flag);
  EXPECT_EQ(MakeAudioRouteInfo(kAudioRouteEarPhone).name, "kEarPhone");

  struct Case {
    bool (*predicate)(int32_t);
    int32_t level;
    bool valid;
  };
  // Each level predicate has its own set. 10 is valid for ANS but not AEC, 20 is likewise valid
  // for ANS but not AEC, 60 is not an AGC level, and a negative level is in none.
  const Case kLevels[] = {
      {IsValidAnsLevel, 10, true},  {IsValidAecLevel, 10, false}, {IsValidAgcLevel, 60, false},
      {IsValidAecLevel, 40, true},  {IsValidAecLevel, 120, true}, {IsValidAecLevel, 20, false},
      {IsValidAnsLevel, 20, true},  {IsValidAnsLevel, 30, false}, {IsValidAgcLevel, 100, true},
      {IsValidAgcLevel, 0, true},   {IsValidAgcLevel, 40, false}, {IsValidAnsLevel, -1, false},
  };
  for (const Case& c : kLevels)
    EXPECT_EQ(c.predicate(c.level), c.valid) << c.level;

  // Sweeps one value past each end of the route enumeration. External routes are exactly 2 to 4
  // and the speaker phone exactly 0, so unknown -1 and invalid 5 are neither.
  for (int r = -1; r <= 5; ++r) {
    const auto as_route = static_cast<AudioRoute>(r);
    EXPECT_EQ(IsExternalPlayRoute(as_route), r >= 2 && r <= 4) << r;
    EXPECT_EQ(IsSpeakerPhoneRoute(as_route), r == 0) << r;
  }
  EXPECT_FALSE(UsesFixedDspLevels());
}

TEST(AudioRecordsTest, EqualityAndCopies) {
  // Aggregate order follows the fields: id, name, direction 1 (capture), type, value -1 and the
  // default flag set.
  AudioDeviceInfo a{"1", "Mic", 1, kAudioDeviceTypeUsb, -1, true};
  AudioDeviceInfo b = a;
  EXPECT_TRUE(IsSameDevice(a, b));
  b.flag = false;
  // IsSameDevice also compares the default flag and the route value, not only the id and name.
  EXPECT_FALSE(IsSameDevice(a, b));
  b = a;
  b.value = 3;
  EXPECT_FALSE(IsSameDevice(a, b));

  // Adding a std::string or any other non-trivial member to the status record would make this fail
  // at compile time.
  static_assert(std::is_trivially_copyable_v<AudioDeviceStatus>);
  AudioDeviceStatus s1;
  AudioDeviceStatus s2;
  s1.SetCaptureDeviceId("abc");
  s2.SetCaptureDeviceId("abc");
  s2.capture_device_id[10] = 'z';  // past the terminator: not part of the text
  EXPECT_TRUE(s1 == s2);
  s2.SetCaptureDeviceId("abd");
  // One differing character inside the text makes the records unequal.
  EXPECT_FALSE(s1 == s2);
  // An over-long id is cut and stays terminated.
  s1.SetCaptureDeviceId(std::string(500, 'q'));
  // With kDeviceIdSize 200, a 500-byte id keeps 199 bytes and the last array byte holds the
  // terminator.
  EXPECT_EQ(s1.capture_device_id_text(), std::string(199, 'q'));

  AudioIODeviceInfo io;
  EXPECT_EQ(io.reserved, 99);
  EXPECT_EQ(io.volume_type, -1);
  AudioIODeviceInfo other = io;
  EXPECT_TRUE(io == other);
  // Equality reaches into the nested device record, so changing only its name makes the copies
  // differ.
  other.device.name = "x";
  EXPECT_FALSE(io == other);

  const BgmPlayParams params;
  // The BGM defaults are param 5000 with publish and flag both on.
  EXPECT_EQ(params.param, 5000);
  EXPECT_TRUE(params.publish);
  EXPECT_TRUE(params.flag);
}

}  // namespace
}  // namespace tamrel::audio
