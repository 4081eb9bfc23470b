/*
 * Tests the scene detection decider against the key store of the base fixture, setting the app
 * scene through the internals hook. The tests check the device-type mask, a table of mode results
 * over the four keys and the scene, and that a log line is written only when the mode changes.
 */
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_asd_decider.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_internals.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_test_support.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using audio::AudioConfigKeys;
using audio::AudioDeviceStatus;

// Only the capture type is set; the decider reads no other status field.
AudioDeviceStatus CaptureOn(int32_t capture_device_type) {
  AudioDeviceStatus status;
  status.capture_device_type = capture_device_type;
  return status;
}

size_t CountAsdLines(const test::ScopedLogSinkCapture& capture) {
  return test::CountLinesContaining(capture, "asd mode changed to");
}

class RuvoAsdDeciderTest : public test::RuvoDspKeysTest {
 protected:
  // The decider reads keys from the fixture's center, so a SetKey shows up on the next Update.
  RuvoAsdDecider decider_{&center_};
};

// The adaptive-bitrate flag bit that each capture device type answers to.
TEST_F(RuvoAsdDeciderTest, AdaptiveBitrateTestFollowsTheMaskOfTheCaptureDevice) {
  struct Case {
    int32_t type;
    int64_t bit;  // 0: no bit asks for detection
  };
  // Types 0 and 8 to 13 have no bit, so no flag value turns detection on for them.
  const Case kCases[] = {
      {0, 0}, {1, 2}, {2, 1}, {3, 4}, {4, 4}, {5, 2},  {6, 8},
      {7, 8}, {8, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 0}, {13, 0},
  };
  for (const Case& c : kCases) {
    for (int32_t app_scene : {0, 3}) {
      RuvoDspInternals::SetAppScene(decider_, app_scene);
      // Flag 15 holds every bit, so each type that has a bit passes at scene 3.
      for (int64_t flag : {1, 2, 4, 8, 15}) {
        SetKey(AudioConfigKeys::kAdaptiveBitrateFlagByMusicDetecting, flag);
        const bool expected = app_scene == 3 && (flag & c.bit) != 0;
        EXPECT_EQ(decider_.Update(CaptureOn(c.type)), expected ? 1 : 0)
            << "type " << c.type << " flag " << flag << " scene " << app_scene;
        EXPECT_EQ(decider_.NeedsMusicDetectForBitrate(), expected);
      }
    }
  }
}

TEST_F(RuvoAsdDeciderTest, ModeTableOverTheKeysAndTheAppScene) {
  struct Case {
    std::optional<int64_t> bitrate_flag;
    std::optional<int64_t> dsp_version;
    std::optional<int64_t> smart_flag;
    std::optional<int64_t> adaptive_ans;
    int32_t capture_type;
    int32_t app_scene;
    uint8_t mode;
  };
  const std::nullopt_t kNone = std::nullopt;
  // Each row sets or clears all four keys and sets the scene, so nothing carries over from the row
  // before.
  const Case kCases[] = {
      // Nothing set: no test holds, whatever the scene.
      {kNone, kNone, kNone, kNone, 1, 0, 0},
      {kNone, kNone, kNone, kNone, 1, 3, 0},
      // Smart-3A test: bit values 4 or 16 of the smart flag, or 2 of the
      // adaptive ANS mode, under DSP version 2 (its default) and scene 3.
      {kNone, kNone, 4, kNone, 1, 3, 1},
      {kNone, kNone, 16, kNone, 1, 3, 1},
      {kNone, kNone, 2 | 8 | 32 | 64, kNone, 1, 3, 0},
      {kNone, kNone, kNone, 2, 1, 3, 1},
      {kNone, kNone, kNone, 1 | 4, 1, 3, 0},
      {kNone, 2, 4, kNone, 1, 3, 1},
      {kNone, 1, 4, 2, 1, 3, 0},
      {kNone, kNone, 4, 2, 1, 0, 0},
      // Adaptive-bitrate test alone, also where the smart-3A test fails.
      {2, 1, kNone, kNone, 1, 3, 1},
      {2, kNone, kNone, kNone, 2, 3, 0},
      {8, kNone, kNone, kNone, 7, 3, 1},
      {8, kNone, kNone, kNone, 7, 0, 0},
      {0, kNone, 16, kNone, 0, 3, 1},
  };
  for (const Case& c : kCases) {
    SetKey(AudioConfigKeys::kAdaptiveBitrateFlagByMusicDetecting, c.bitrate_flag);
    SetKey(AudioConfigKeys::kDspVersion, c.dsp_version);
    SetKey(AudioConfigKeys::kSmart3aStrategyFlag, c.smart_flag);
    SetKey(AudioConfigKeys::kAdaptiveAnsMode, c.adaptive_ans);
    RuvoDspInternals::SetAppScene(decider_, c.app_scene);
    // For example, capture type 2 has mask 1, so a bitrate flag of 2 fails; with a bitrate flag of
    // 0 that test fails, but a smart flag of 16 still gives mode 1.
    EXPECT_EQ(decider_.Update(CaptureOn(c.capture_type)), c.mode)
        << "row " << (&c - kCases);
  }
}

TEST_F(RuvoAsdDeciderTest, LogsOnlyWhenTheModeChanges) {
  test::ScopedLogSinkCapture capture;
  const AudioDeviceStatus status = CaptureOn(1);
  EXPECT_EQ(decider_.Update(status), 0);
  // As shipped the scene is 0: keys alone never switch detection on.
  SetKey(AudioConfigKeys::kSmart3aStrategyFlag, 16);
  SetKey(AudioConfigKeys::kAdaptiveBitrateFlagByMusicDetecting, 2);
  EXPECT_EQ(decider_.Update(status), 0);
  EXPECT_EQ(CountAsdLines(capture), 0u);

  RuvoDspInternals::SetAppScene(decider_, 3);
  EXPECT_EQ(decider_.Update(status), 1);
  EXPECT_TRUE(capture.HasLineContaining(
      "asd mode changed to 1 is_zdx_adaptive_bitrate_need_music_detect: 1 "
      "is_smart_3a_strategy_need_music_detect: 1"));
  // Clearing the smart flag leaves the bitrate test true, so the mode stays 1 and no second line
  // is logged.
  SetKey(AudioConfigKeys::kSmart3aStrategyFlag, std::nullopt);
  EXPECT_EQ(decider_.Update(status), 1);
  EXPECT_EQ(decider_.Update(status), 1);
  EXPECT_EQ(CountAsdLines(capture), 1u);

  // With both tests now false, the mode drops to 0 and the second change is logged.
  SetKey(AudioConfigKeys::kAdaptiveBitrateFlagByMusicDetecting, std::nullopt);
  EXPECT_EQ(decider_.Update(status), 0);
  EXPECT_TRUE(capture.HasLineContaining(
      "asd mode changed to 0 is_zdx_adaptive_bitrate_need_music_detect: 0 "
      "is_smart_3a_strategy_need_music_detect: 0"));
  EXPECT_EQ(CountAsdLines(capture), 2u);
}

}  // namespace
}  // namespace tamrel
