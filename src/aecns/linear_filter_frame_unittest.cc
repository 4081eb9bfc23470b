#include "src/aecns/linear_filter_frame.h"

#include <limits>

#include <gtest/gtest.h>

namespace tamrel::test {
namespace {

struct FrameGuardCase {
  const char* name;
  RuvoLinearFrameEnergies energies;  // error, echo, near, far, sign_error
  RuvoLinearFrameDivergence expected;
  int32_t count_after;  // from a count of 3
};

TEST(LinearFilterFrameTest, GuardScoresEachBlockFromItsEnergies) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr int kFft = 128;
  const float big = 2 * kFft * 1e11f;  // clear of rounding at the limit
  const FrameGuardCase cases[] = {
      {"stable", {50, 10, 1, 10, 50}, RUVO_LINEAR_FRAME_STABLE, 0},
      {"soft", {201, 10, 1, 10, 201}, RUVO_LINEAR_FRAME_SOFT, 4},
      {"soft near miss", {200, 10, 1, 10, 200}, RUVO_LINEAR_FRAME_STABLE, 0},
      {"huge echo, error above 6 Ed + 6", {13, big, 1, 10, 13}, RUVO_LINEAR_FRAME_HARD, 53},
      {"huge echo, error at 6 Ed + 6", {12, big, 1, 10, 12}, RUVO_LINEAR_FRAME_STABLE, 0},
      {"negative echo", {1, -1, 1, 10, 1}, RUVO_LINEAR_FRAME_HARD, 53},
      {"far not a number", {1, 1, 1, kNan, 1}, RUVO_LINEAR_FRAME_HARD, 53},
      // The sign test reads its own error energy (after adaptation for types
      // 0 and 2); the thresholds read the other (before it).
      {"sign-test error not a number", {1, 1, 1, 1, kNan}, RUVO_LINEAR_FRAME_HARD, 53},
      {"sign-test error fine, error soft", {500, 1, 1, 1, 0}, RUVO_LINEAR_FRAME_SOFT, 4},
  };
  for (const FrameGuardCase& c : cases) {
    int32_t count = 3;
    EXPECT_EQ(c.expected, RuvoLinearFrame_CheckDivergence(&c.energies, kFft, &count)) << c.name;
    EXPECT_EQ(c.count_after, count) << c.name;
  }
}

TEST(LinearFilterFrameTest, GuardZeroesTheErrorOnAHardStepAndAsksForAResetAt50) {
  float error[4] = {1, 2, 3, 4};
  int32_t count = 0;
  const RuvoLinearFrameEnergies soft = {500, 1, 1, 1, 500};
  for (int i = 0; i < 49; ++i)
    ASSERT_EQ(0, RuvoLinearFrame_Guard(&soft, 128, &count, error, 4));
  EXPECT_EQ(1.0f, error[0]);
  EXPECT_EQ(1, RuvoLinearFrame_Guard(&soft, 128, &count, error, 4));
  count = 0;
  const RuvoLinearFrameEnergies hard = {1, -1, 1, 1, 1};
  EXPECT_EQ(1, RuvoLinearFrame_Guard(&hard, 128, &count, error, 4));
  for (float e : error)
    EXPECT_EQ(0.0f, e);
}

TEST(LinearFilterFrameTest, BlockCountsStepBackBeforeOverflowingAndKeepEveryPeriod) {
  EXPECT_EQ(1, RuvoLinearFrame_NextBlockCount(0));
  EXPECT_EQ(250, RuvoLinearFrame_NextBlockCount(249));
  EXPECT_EQ(INT32_MAX, RuvoLinearFrame_NextBlockCount(INT32_MAX - 1));
  const int32_t next = RuvoLinearFrame_NextBlockCount(INT32_MAX);
  EXPECT_GE(next, 250);  // past the two-path filter's start-up
  // The constraint rotations of 20 and 25 partitions and type 1's window.
  const int64_t unwrapped = int64_t{INT32_MAX} + 1;
  for (int period : {19, 24, 3000})
    EXPECT_EQ(unwrapped % period, next % period) << period;
}

}  // namespace
}  // namespace tamrel::test
