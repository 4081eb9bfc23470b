#include "src/aecns/linear_filter_frame.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "src/common/ruvo_vector_math.h"

namespace tamrel::test {
namespace {

struct FrameGuardCase {
  const char* name;
  RuvoLinearFrameEnergies energies;  // error, echo, near, far, sign_error
  RuvoLinearFrameDivergence expected;
  int32_t count_after;  // from a count of 3
};

// Partitions summed four side by side give each partition's own in-order
// sum, for every count of partitions past a multiple of four; the peak is
// the first of the largest norms, and NaN norms never win.
TEST(LinearFilterFrameTest, PartitionNormsMatchOneSumPerPartition) {
  const float kInf = std::numeric_limits<float>::infinity();
  const float kOdd[] = {std::nanf(""), 1e-40f, 3.4e38f, -kInf, 0.0f, -0.0f, 1e19f};
  constexpr int kBins = 13;
  for (int m = 1; m <= 10; ++m) {
    std::vector<std::vector<float>> planes(2 * static_cast<size_t>(m), std::vector<float>(kBins));
    std::vector<RuvoSplitComplex> weights(static_cast<size_t>(m));
    for (size_t k = 0; k < weights.size(); ++k) {
      for (int b = 0; b < kBins; ++b) {
        const int i = static_cast<int>(k) * kBins + b;
        planes[2 * k][static_cast<size_t>(b)] = 0.37f * static_cast<float>((i * 7) % 11) - 1.3f;
        planes[2 * k + 1][static_cast<size_t>(b)] = 0.11f * static_cast<float>((i * 5) % 13);
      }
      // Partitions 2, 5, 8: one odd value each; partition 6 repeats 3's
      // weights, so a tie for the peak keeps the first.
      if (k % 3 == 2)
        planes[2 * k][k % kBins] = kOdd[k % 7];
      if (k == 6) {
        planes[2 * k] = planes[6];
        planes[2 * k + 1] = planes[7];
      }
      weights[k] = {planes[2 * k].data(), planes[2 * k + 1].data(), kBins, 0};
    }
    std::vector<float> p(static_cast<size_t>(m), -1.0f);
    float maximum = 0.0f;
    const int peak = RuvoLinearFrame_PartitionNorms(weights.data(), m, kBins, p.data(), &maximum);
    float top = 1e-10f;
    int want_peak = 0;
    for (size_t k = 0; k < weights.size(); ++k) {
      float energy = 1e-10f;
      for (int b = 0; b < kBins; ++b)
        energy += weights[k].re[b] * weights[k].re[b] + weights[k].im[b] * weights[k].im[b];
      const float want = std::sqrt(energy);
      if (std::isnan(want))
        EXPECT_TRUE(std::isnan(p[k])) << m << " " << k;
      else
        EXPECT_EQ(RuvoMath_FloatBits(p[k]), RuvoMath_FloatBits(want)) << m << " " << k;
      if (want > top) {
        top = want;
        want_peak = static_cast<int>(k);
      }
    }
    EXPECT_EQ(peak, want_peak) << m;
    EXPECT_EQ(RuvoMath_FloatBits(maximum), RuvoMath_FloatBits(top)) << m;
  }
  // All-zero weights: partition 0, at the norm of the 1e-10 floor.
  std::vector<float> zeros(kBins, 0.0f);
  std::vector<RuvoSplitComplex> flat(5, RuvoSplitComplex{zeros.data(), zeros.data(), kBins, 0});
  float p[5];
  float maximum = 0.0f;
  EXPECT_EQ(RuvoLinearFrame_PartitionNorms(flat.data(), 5, kBins, p, &maximum), 0);
  EXPECT_EQ(maximum, std::sqrt(1e-10f));
}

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
