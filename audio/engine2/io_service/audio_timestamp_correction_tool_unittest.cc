/*
 * Drives the timestamp tool against the fixture's virtual presentation clock, where Now() reads
 * the clock and Advance() moves it, so each expectation compares the tool's estimate with a clock
 * value the test sets. The tests cover three things: the corrected mode's follow, resync and
 * pull-back paths; the slow-down count with its rate-limited warning; and the clock-only and
 * uncorrected modes with a threshold read from configuration at construction.
 */
#include "audio/engine2/io_service/audio_timestamp_correction_tool.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine2/audio_config_keys.h"
#include "tamrel_base/config_center/config_center.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using testing::HasSubstr;

class AudioTimestampCorrectionToolTest : public tamrel::test::AudioEngineTest {
 protected:
  static uint32_t Now() { return NowPts(); }
  void Advance(int ms) { AdvanceMs(ms); }
};

TEST_F(AudioTimestampCorrectionToolTest, FollowsTheDataWhileTheClockAgrees) {
  AudioTimestampCorrectionTool tool(AudioTimestampCorrectionTool::kModeCorrected);
  EXPECT_EQ(tool.max_timestamp_offset_ms(), 100);
  // At 48000 Hz stereo, 3840 bytes of 16-bit samples last 3840 / (48000 * 2 * 2) s, which is 20
  // ms, so each frame adds 20 ms to the estimate.
  tool.SetFormat(48000, 2, 3840);
  const uint32_t start = Now();
  // The first frame has no base yet, so it is stamped with the clock.
  EXPECT_EQ(tool.GetTimestamp(3840), start);
  for (uint32_t frame = 1; frame <= 10; ++frame) {
    Advance(20);
    EXPECT_EQ(tool.GetTimestamp(3840), start + 20 * frame);
  }
  // The clock jumps 150 ms ahead of the estimate: the next frame takes it.
  Advance(170);
  EXPECT_EQ(tool.GetTimestamp(3840), Now());
  const uint32_t resynced = Now();
  Advance(20);
  EXPECT_EQ(tool.GetTimestamp(3840), resynced + 20);
  // 100 ms behind is still within the threshold.
  Advance(120);
  // Estimate resynced + 40 against clock resynced + 140 is exactly the 100 ms threshold, which is
  // not past it, so the data length is kept.
  EXPECT_EQ(tool.GetTimestamp(3840), resynced + 40);
  // Another rate starts over from the clock.
  tool.SetFormat(16000, 1, 640);
  Advance(3);
  EXPECT_EQ(tool.GetTimestamp(640), Now());
  // So does a reset.
  Advance(7);
  tool.Reset();
  EXPECT_EQ(tool.GetTimestamp(640), Now());
}

TEST_F(AudioTimestampCorrectionToolTest, AnEstimateAheadIsPulledBackAndReportedEveryFiveSeconds) {
  tamrel::test::ScopedLogSinkCapture log;
  AudioTimestampCorrectionTool tool(AudioTimestampCorrectionTool::kModeCorrected);
  tool.SetFormat(48000, 2, 3840);
  auto warnings = [&log] {
    int count = 0;
    for (const auto& line : log.lines())
      count += line.text.find("timestamp by data length slow down count: ") != std::string::npos;
    return count;
  };
  // The first slow-down is reported at once.
  EXPECT_EQ(tool.CorrectTimestampkByPTS(Now() + 5), Now() - 5);
  EXPECT_EQ(warnings(), 1);
  EXPECT_THAT(log.last(), HasSubstr("[audio_log][audio-io]"));
  EXPECT_THAT(log.last(),
              HasSubstr("timestamp by data length slow down count: 1, max timestamp offset: 100"));
  EXPECT_EQ(tool.slow_down_count(), 0u);
  // Then counted for 5 s, reported once, and counted again from 0.
  for (int frame = 1; frame <= 250; ++frame) {
    Advance(20);
    ASSERT_EQ(tool.CorrectTimestampkByPTS(Now() + 5), Now() - 5);
    ASSERT_EQ(tool.slow_down_count(), static_cast<uint32_t>(frame)) << frame;
  }
  EXPECT_EQ(warnings(), 1);
  // At 5020 ms the interval has passed: the 251 slow-downs are reported and the count restarts at
  // 0.
  Advance(20);
  tool.CorrectTimestampkByPTS(Now() + 5);
  EXPECT_EQ(warnings(), 2);
  EXPECT_THAT(log.last(), HasSubstr("slow down count: 251,"));
  EXPECT_EQ(tool.slow_down_count(), 0u);
  Advance(20);
  tool.CorrectTimestampkByPTS(Now() + 5);
  EXPECT_EQ(tool.slow_down_count(), 1u);
  // A lagging estimate resynchronises and clears the count.
  EXPECT_EQ(tool.CorrectTimestampkByPTS(Now() - 101), Now());
  EXPECT_EQ(tool.slow_down_count(), 0u);
}

TEST_F(AudioTimestampCorrectionToolTest, ModesAndTheConfiguredThreshold) {
  AudioTimestampCorrectionTool clock_only(AudioTimestampCorrectionTool::kModeClock);
  // 7 is neither mode constant, so this tool takes the uncorrected path.
  AudioTimestampCorrectionTool uncorrected(7);
  clock_only.SetFormat(16000, 1, 640);
  uncorrected.SetFormat(16000, 1, 640);
  const uint32_t start = Now();
  EXPECT_EQ(uncorrected.GetTimestamp(640), start);
  Advance(500);
  EXPECT_EQ(clock_only.GetTimestamp(640), Now());
  // Half a second of clock time is ignored: the second frame is stamped start + 20 from the data
  // length alone.
  EXPECT_EQ(uncorrected.GetTimestamp(640), start + 20);  // no correction

  const std::string key =
      AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kTimestampCorrectionThresholdMs];
  // The override is set before construction and removed right after, because the threshold is read
  // only in the constructor; the tool keeps 30.
  ConfigCenter::GetInstance()->SetInt(key, 30, ConfigLevel::kOverride);
  AudioTimestampCorrectionTool configured(AudioTimestampCorrectionTool::kModeCorrected);
  ConfigCenter::GetInstance()->Remove(key, ConfigLevel::kOverride);
  EXPECT_EQ(configured.max_timestamp_offset_ms(), 30);
  configured.SetFormat(16000, 1, 640);
  const uint32_t first = configured.GetTimestamp(640);
  Advance(51);  // 31 ms behind the clock: past 30
  EXPECT_EQ(configured.GetTimestamp(640), Now());
  EXPECT_NE(Now(), first + 20);
}

}  // namespace
}  // namespace tamrel::audio
