#include "src/aecns/linear_filter_two_path.h"

#include <math.h>

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "src/aecns/linear_filter_two_path_internal.h"
#include "testing/dsp/echo_scenario.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

using ScopedTwoPath = RuvoScoped<RuvoLinearFilterTwoPath, RuvoLinearFilterTwoPath_Free>;

void TwoPathSetWeights(RuvoLinearFilterTwoPath* f, int k, float value) {
  for (int b = 0; b < f->num_bins; ++b) {
    f->weights[k].re[b] = value;
    f->weights[k].im[b] = 0.0f;
  }
}

// Four seconds of echo over a faint noise floor, on which the filter leaves
// its start-up step at block 250.
EchoScenario TwoPathAdaptingScenario() {
  EchoScenarioOptions o;
  o.seconds = 4.0;
  o.near_noise = true;
  o.near_noise_dbfs = -70.0;
  return MakeEchoScenario(o);
}

TEST(LinearFilterTwoPathTest, CreateHandlesEveryAllocationFailureAndNull) {
  for (int n : {64, 128}) {
    EXPECT_GT(ExpectEveryAllocationFailureHandled([n] {
                RuvoLinearFilterTwoPath* f = RuvoLinearFilterTwoPath_Create(n, n * 250);
                RuvoLinearFilterTwoPath_Free(f);
                return f != nullptr;
              }),
              100u);
  }
  EXPECT_EQ(nullptr, RuvoLinearFilterTwoPath_Create(0, 16000));
  EXPECT_EQ(0, RuvoLinearFilterTwoPath_GetDelay(nullptr));
  RuvoLinearFilterTwoPath_Free(nullptr);
}

TEST(LinearFilterTwoPathTest, TailRatioCountsOnlyWholeUnitsOfWeightEnergy) {
  ScopedTwoPath filter(RuvoLinearFilterTwoPath_Create(64, 16000));
  RuvoLinearFilterTwoPath* f = filter.get();
  // Every bin below 1: each partition counts 1, so 1 / (1 + 1).
  for (int k = 0; k < 25; ++k)
    TwoPathSetWeights(f, k, 0.99f);
  EXPECT_EQ(0.5f, RuvoLinearFilterTwoPath_TailRatio(f));
  // 65 bins of 1.96 count 65 (not 127.4) plus one; the ends stay at 1.
  TwoPathSetWeights(f, 7, 1.4f);
  EXPECT_FLOAT_EQ(1.0f / 67.0f, RuvoLinearFilterTwoPath_TailRatio(f));
  // The smaller end over the largest plus one.
  TwoPathSetWeights(f, 0, 1.4f);
  TwoPathSetWeights(f, 24, 2.0f);  // 65 × 4 + 1 = 261
  EXPECT_FLOAT_EQ(66.0f / 262.0f, RuvoLinearFilterTwoPath_TailRatio(f));
}

struct TwoPathDecisionCase {
  const char* name;
  float sff, see, sdd, sed;
  float tail_ratio;
  RuvoTwoPathDecision expected;
};

TEST(LinearFilterTwoPathTest, EachTakeoverAndRestoreConditionFiresAndItsNearMissDoesNot) {
  // The averages start at zero; with see ≤ 1.5 sdd they move a tenth of the
  // way, otherwise they restart at the block's values.
  const TwoPathDecisionCase cases[] = {
      // Error almost wholly the near end: the background takes over.
      {"correlated", 100, 100, 100, 99.5f, 0, RUVO_TWO_PATH_TAKEOVER},
      {"correlated near miss", 400, 100, 100, 98.5f, 0, RUVO_TWO_PATH_KEEP},
      // Background error under half the near end on average (A_b = 9.9,
      // A_d = 100), and under it in this block.
      {"smaller average", 1000, 99, 1000, 0, 0, RUVO_TWO_PATH_TAKEOVER},
      {"smaller average near miss", 1000, 500, 1000, 0, 0, RUVO_TWO_PATH_KEEP},
      // The foreground does better than the background: restore.
      {"foreground better", 50, 80, 100, 0, 0, RUVO_TWO_PATH_RESTORE},
      {"foreground better near miss", 80, 80, 100, 0, 0, RUVO_TWO_PATH_KEEP},
      // Foreground below the background with a heavy tail: restore.
      {"tail", 150, 160, 100, 0, 0.21f, RUVO_TWO_PATH_RESTORE},
      {"tail near miss", 150, 160, 100, 0, 0.2f, RUVO_TWO_PATH_KEEP},
      // No near energy: never restore.
      {"silent near", 0, 10, 0, 0, 0.5f, RUVO_TWO_PATH_KEEP},
  };
  for (const TwoPathDecisionCase& c : cases) {
    ScopedTwoPath filter(RuvoLinearFilterTwoPath_Create(64, 16000));
    filter->tail_ratio = c.tail_ratio;
    EXPECT_EQ(c.expected, RuvoLinearFilterTwoPath_Decide(filter.get(), c.sff, c.see, c.sdd, c.sed))
        << c.name;
  }
}

TEST(LinearFilterTwoPathTest, ABackgroundErrorAboveTheNearEndRestartsTheAverages) {
  ScopedTwoPath filter(RuvoLinearFilterTwoPath_Create(64, 16000));
  RuvoLinearFilterTwoPath* f = filter.get();
  f->background_error_avg = 50.0f;
  f->near_energy_avg = 50.0f;
  f->foreground_error_avg = 50.0f;
  RuvoLinearFilterTwoPath_Decide(f, 7.0f, 150.1f, 100.0f, 0.0f);
  EXPECT_EQ(150.1f, f->background_error_avg);
  EXPECT_EQ(100.0f, f->near_energy_avg);
  EXPECT_EQ(7.0f, f->foreground_error_avg);
  // At 1.5 times exactly the averages smooth.
  RuvoLinearFilterTwoPath_Decide(f, 7.0f, 150.0f, 100.0f, 0.0f);
  EXPECT_FLOAT_EQ(0.1f * 150.0f + 0.9f * 150.1f, f->background_error_avg);
}

TEST(LinearFilterTwoPathTest, StartsWithTheFixedStepUntilBlock250) {
  const EchoScenario s = TwoPathAdaptingScenario();
  ScopedTwoPath filter(RuvoLinearFilterTwoPath_Create(64, 16000));
  RuvoLinearFilterTwoPath* f = filter.get();
  std::vector<float> error(64), echo(64);
  int adapted_at = 0;
  for (int block = 1; block * 64 <= static_cast<int>(s.near.size()) && !adapted_at; ++block) {
    const size_t at = static_cast<size_t>(block - 1) * 64;
    RuvoLinearFilterTwoPath_Process(f, &s.near[at], &s.far[at], error.data(), echo.data(), 64);
    if (f->adapted) {
      adapted_at = block;
      break;
    }
    for (int b = 0; b < 65; ++b)
      ASSERT_EQ(0.5f / (f->far_power[b] + 10.0f), f->step_per_bin[b]) << block << " " << b;
  }
  EXPECT_GE(adapted_at, 250);
}

TEST(LinearFilterTwoPathTest, ARestoreCrossFadesTheErrorAndLeavesEqualWeights) {
  EchoScenarioOptions o;
  o.seconds = 2.5;
  const EchoScenario s = MakeEchoScenario(o);
  ScopedTwoPath filter(RuvoLinearFilterTwoPath_Create(64, 16000));
  RuvoLinearFilterTwoPath* f = filter.get();
  const size_t converged = 2 * 16000;
  std::vector<float> error(converged), echo(converged);
  for (size_t at = 0; at + 64 <= converged; at += 64)
    RuvoLinearFilterTwoPath_Process(f, &s.near[at], &s.far[at], &error[at], &echo[at], 64);
  // A background gone wrong: three times the echo path. Its error is far
  // above the foreground's, so the block restores it.
  for (int k = 0; k < 25; ++k) {
    for (int b = 0; b < 65; ++b) {
      f->weights[k].re[b] *= 3.0f;
      f->weights[k].im[b] *= 3.0f;
    }
  }
  std::vector<float> block_error(64), block_echo(64);
  RuvoLinearFilterTwoPath_Process(f, &s.near[converged], &s.far[converged], block_error.data(),
                                  block_echo.data(), 64);
  for (int k = 0; k < 25; ++k) {
    for (int b = 0; b < 65; ++b) {
      ASSERT_EQ(f->foreground_weights[k].re[b], f->weights[k].re[b]);
      ASSERT_EQ(f->foreground_weights[k].im[b], f->weights[k].im[b]);
    }
  }
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(s.near[converged + i] - block_error[i], block_echo[i]);
  // The fade starts on the foreground's estimate (the good one) and ends on
  // the background's (twice the echo left over).
  double head = 0.0, tail = 0.0, near_head = 0.0, near_tail = 0.0;
  for (int i = 0; i < 8; ++i) {
    head += static_cast<double>(block_error[i]) * block_error[i];
    near_head += static_cast<double>(s.near[converged + i]) * s.near[converged + i];
    tail += static_cast<double>(block_error[56 + i]) * block_error[56 + i];
    near_tail += static_cast<double>(s.near[converged + 56 + i]) * s.near[converged + 56 + i];
  }
  EXPECT_LT(head, 0.01 * near_head);
  EXPECT_GT(tail, near_tail);
}

TEST(LinearFilterTwoPathTest, ABlockCountAtItsLimitGoesOnAsAYoungerOne) {
  const EchoScenario s = TwoPathAdaptingScenario();
  ScopedTwoPath young(RuvoLinearFilterTwoPath_Create(64, 16000));
  ScopedTwoPath old(RuvoLinearFilterTwoPath_Create(64, 16000));
  std::vector<float> young_error(64), old_error(64), echo(64);
  const size_t adapted = 3 * 16000;
  for (size_t at = 0; at + 64 <= adapted; at += 64) {
    RuvoLinearFilterTwoPath_Process(young.get(), &s.near[at], &s.far[at], young_error.data(),
                                    echo.data(), 64);
    RuvoLinearFilterTwoPath_Process(old.get(), &s.near[at], &s.far[at], old_error.data(),
                                    echo.data(), 64);
  }
  ASSERT_EQ(1, young->adapted);
  // The same filter months later: a count a few blocks short of INT32_MAX
  // that rotates the constraint as the young one's does.
  old->block_count = INT32_MAX - (INT32_MAX - young->block_count) % 24;
  for (size_t at = adapted; at + 64 <= s.near.size(); at += 64) {
    RuvoLinearFilterTwoPath_Process(young.get(), &s.near[at], &s.far[at], young_error.data(),
                                    echo.data(), 64);
    RuvoLinearFilterTwoPath_Process(old.get(), &s.near[at], &s.far[at], old_error.data(),
                                    echo.data(), 64);
    ASSERT_EQ(young_error, old_error) << "block at " << at;
  }
  EXPECT_GE(old->block_count, 250);
}

}  // namespace
}  // namespace tamrel::test
