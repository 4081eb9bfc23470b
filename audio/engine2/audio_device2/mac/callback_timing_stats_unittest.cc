#include "audio/engine2/audio_device2/mac/callback_timing_stats.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using Kind = CallbackTimingStats::Kind;

class CallbackTimingStatsTest : public ::testing::Test {
 protected:
  // One cycle `ms` after the previous one, whose data call took
  // `processing_ms`; true when it came late.
  bool Cycle(CallbackTimingStats& stats, int64_t ms, int64_t processing_ms = 0) {
    clock_.Advance(base::TimeDelta::FromMilliseconds(ms));
    const bool late = stats.BeginCycle(rate_, channels_, bytes_);
    stats.EndCycle(late, base::TimeDelta::FromMilliseconds(processing_ms), rate_, channels_,
                   bytes_);
    return late;
  }
  void Format(int32_t rate, int32_t channels, uint64_t bytes) {
    rate_ = rate;
    channels_ = channels;
    bytes_ = bytes;
  }

  base::test::ScopedVirtualClock clock_;
  tamrel::test::ScopedLogSinkCapture log_;
  int32_t rate_ = 48000;
  int32_t channels_ = 2;
  uint64_t bytes_ = 1920;
};

TEST_F(CallbackTimingStatsTest, CountsLateCyclesAndSlowDataCallsByKind) {
  struct Case {
    Kind kind;
    int32_t rate;
    int32_t channels;
    uint64_t bytes;
    int64_t interval_ms;    // of the cycle judged
    int64_t processing_ms;  // of the data call before it
    bool late;
    bool bad_processing;
  };
  const Case kCases[] = {
      // 48 kHz stereo, 1920 bytes: 10 ms.
      {Kind::kPlayer, 48000, 2, 1920, 11, 0, true, false},
      {Kind::kPlayer, 48000, 2, 1920, 10, 0, false, false},
      {Kind::kRecorder, 48000, 2, 1920, 11, 0, true, false},
      {Kind::kRecorder, 48000, 2, 1920, 10, 0, false, false},
      // Slow processing: above 0.7 of the interval for the player, above it
      // for the recorder, and only for a late cycle.
      {Kind::kPlayer, 48000, 2, 1920, 11, 8, true, true},
      {Kind::kPlayer, 48000, 2, 1920, 11, 7, true, false},
      {Kind::kPlayer, 48000, 2, 1920, 10, 9, false, false},
      {Kind::kRecorder, 48000, 2, 1920, 11, 8, true, false},
      {Kind::kRecorder, 48000, 2, 1920, 11, 11, true, true},
      // Mono 16 kHz, 320 bytes: 10 ms too.
      {Kind::kRecorder, 16000, 1, 320, 11, 0, true, false},
      {Kind::kRecorder, 16000, 1, 320, 10, 0, false, false},
      // A buffer under 1 ms: a recorder's cycle 1 ms or more later is late.
      {Kind::kRecorder, 48000, 2, 64, 1, 0, true, false},
      {Kind::kRecorder, 48000, 2, 64, 0, 0, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.kind == Kind::kPlayer ? "player " : "recorder ")
                                    << c.bytes << " bytes after " << c.interval_ms << " ms, "
                                    << c.processing_ms << " ms processing");
    CallbackTimingStats stats(c.kind);
    Format(c.rate, c.channels, c.bytes);
    stats.MarkStarted();
    // The first cycle opens the report window, the second sets the interval.
    Cycle(stats, 5);
    Cycle(stats, c.bytes == 64 ? 0 : 10);
    EXPECT_EQ(c.late, Cycle(stats, c.interval_ms, c.processing_ms));
    EXPECT_EQ(c.late ? 1u : 0u, stats.bad_callback_count());
    EXPECT_EQ(c.bad_processing ? 1u : 0u, stats.bad_processing_count());
  }
}

TEST_F(CallbackTimingStatsTest, APlayersFirstCycleAfterAStartIsNeverLate) {
  CallbackTimingStats stats(Kind::kPlayer);
  stats.MarkStarted();
  Cycle(stats, 5);
  EXPECT_FALSE(Cycle(stats, 500));
  stats.Reset();
  stats.MarkStarted();
  EXPECT_FALSE(Cycle(stats, 500));
  EXPECT_EQ(0u, stats.bad_callback_count());
}

TEST_F(CallbackTimingStatsTest, ReportsEachKindAtMostEveryTwentySeconds) {
  struct Case {
    Kind kind;
    int64_t processing_ms;
    const char* line;
  };
  const Case kCases[] = {
      {Kind::kPlayer, 8,
       "Bad system callback duration: block 2 time(s) add up to 20011ms, bad data processing "
       "duration: block 1 time(s) add up to 8ms, total samples: 2880, total system callback "
       "count: 3"},
      {Kind::kRecorder, 11,
       "Bad system callback duration: block 2 time(s) add up to 20011ms, bad data processing "
       "duration: block 1 time(s) add up to 11ms, total samples: 2880, total system callback "
       "count: 3"},
  };
  for (const Case& c : kCases) {
    const size_t from = log_.count();
    CallbackTimingStats stats(c.kind);
    stats.MarkStarted();
    Cycle(stats, 0);                  // opens the window
    Cycle(stats, 10);                 // on time
    Cycle(stats, 11, c.processing_ms);  // late, after a slow call
    Cycle(stats, 20000);              // late; the window has passed
    ASSERT_EQ(1u, log_.LinesContaining(c.line, from).size());
    EXPECT_EQ(0u, stats.total_callbacks());
    Cycle(stats, 11);
    Cycle(stats, 11);
    EXPECT_EQ(1u, log_.LinesContaining("Bad system callback duration", from).size());
    EXPECT_EQ(2u, stats.total_callbacks());
    stats.Reset();
    EXPECT_EQ(0u, stats.total_callbacks());
    EXPECT_EQ(0u, stats.bad_callback_count());
    EXPECT_EQ(0u, stats.expected_interval_ms());
  }

  // Nothing late for 20 s: no line, but the counts start over.
  const size_t from = log_.count();
  CallbackTimingStats stats(Kind::kPlayer);
  stats.MarkStarted();
  Cycle(stats, 0);
  for (int i = 0; i < 2001; ++i)
    Cycle(stats, 10);
  EXPECT_TRUE(log_.LinesContaining("Bad system callback duration", from).empty());
  EXPECT_LT(stats.total_callbacks(), 2u);
}

// The unit's first cycles can run while its owner's start still marks the
// start time.
TEST(CallbackTimingStatsThreadsTest, AStartMarkedWhileCyclesRunIsNoRace) {
  CallbackTimingStats stats(Kind::kRecorder);
  constexpr uint32_t kCycles = 2000;
  std::thread io([&stats] {
    for (uint32_t i = 0; i < kCycles; ++i)
      stats.BeginCycle(48000, 1, 960);
  });
  for (uint32_t i = 0; i < kCycles; ++i)
    stats.MarkStarted();
  io.join();
  EXPECT_EQ(kCycles, stats.total_callbacks());
}

}  // namespace
}  // namespace tamrel::audio
