/*
 * Tests of the MDF linear echo filter's C interface, driven block by block through MdfRun and
 * owned through ScopedMdf. The tests cover creation under allocation failure and bad sizes, the
 * first block's pass-through, equal partition proportions while the weights stay zero, a NaN in
 * the far end, and processing without allocations. Each test builds its own filter, so no state is
 * shared between tests.
 */
#include "src/aecns/linear_filter_mdf.h"

#include <math.h>

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/echo_scenario.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

using ScopedMdf = RuvoScoped<RuvoLinearFilterMdf, RuvoLinearFilterMdf_Free>;

// Runs whole blocks; returns the error output.
std::vector<float> MdfRun(RuvoLinearFilterMdf* filter, const std::vector<float>& near,
                          const std::vector<float>& far, int n) {
  // The error is cut to whole blocks: 1000 samples with n = 64 keep 960. The echo buffer is
  // scratch that each block overwrites.
  std::vector<float> error(near.size() / n * n), echo(n);
  // A trailing partial block is skipped rather than read past the end.
  for (size_t at = 0; at + n <= near.size(); at += n)
    RuvoLinearFilterMdf_Process(filter, &near[at], &far[at], &error[at], echo.data(), n);
  return error;
}

// The lambda returns whether creation succeeded. Free runs on both outcomes, so the NULL path of
// Free is exercised as well as the full one.
TEST(LinearFilterMdfTest, CreateHandlesEveryAllocationFailureAndNull) {
  for (int n : {64, 128}) {
    // The count the helper returns must exceed 60 for both block sizes.
    EXPECT_GT(ExpectEveryAllocationFailureHandled([n] {
                RuvoLinearFilterMdf* f = RuvoLinearFilterMdf_Create(n, n * 250);
                RuvoLinearFilterMdf_Free(f);
                return f != nullptr;
              }),
              60u);
  }
  // A zero block size is refused.
  EXPECT_EQ(nullptr, RuvoLinearFilterMdf_Create(0, 16000));
  // 256 lies above the accepted block sizes, so it is refused even at a valid rate.
  EXPECT_EQ(nullptr, RuvoLinearFilterMdf_Create(256, 16000));
  // The NULL accessors answer 0 and return without a crash.
  EXPECT_EQ(0, RuvoLinearFilterMdf_GetDelay(nullptr));
  RuvoLinearFilterMdf_Free(nullptr);
}

// With all-zero weights the first block must pass near through as the error, within 0.1 % plus
// 1e-3, and estimate no echo.
TEST(LinearFilterMdfTest, FirstBlockPassesTheNearEndAndEstimatesNoEcho) {
  SignalRandom random(4);
  const std::vector<float> near = WhiteNoise(random, 64, 2000.0);
  const std::vector<float> far = WhiteNoise(random, 64, 2000.0);
  std::vector<float> error(64), echo(64);
  ScopedMdf filter(RuvoLinearFilterMdf_Create(64, 16000));
  // The second round checks that Reset returns the filter to exactly the state creation left it
  // in.
  for (int round = 0; round < 2; ++round) {  // after creation, then after a reset
    RuvoLinearFilterMdf_Process(filter.get(), near.data(), far.data(), error.data(), echo.data(),
                                64);
    for (int i = 0; i < 64; ++i) {
      EXPECT_NEAR(near[i], error[i], 1e-3f * fabsf(near[i]) + 1e-3f) << i;
      EXPECT_NEAR(0.0f, echo[i], 1e-3f * fabsf(near[i]) + 1e-3f) << i;
    }
    // An exact zero: a single block must leave no weight energy at all.
    EXPECT_EQ(0.0, RuvoLinearFilterMdf_GetWeightEnergy(filter.get()));
    RuvoLinearFilterMdf_Reset(filter.get());
  }
}

// A silent far end gives the gradient nothing to adapt, so the weights stay at zero.
TEST(LinearFilterMdfTest, ZeroWeightsShareTheStepEquallyAndReportNoDelay) {
  for (int n : {64, 128}) {
    ScopedMdf filter(RuvoLinearFilterMdf_Create(n, n * 250));
    SignalRandom random(3);
    const std::vector<float> near = WhiteNoise(random, n * 100, 1000.0);
    // All-zero far end.
    const std::vector<float> far(near.size(), 0.0f);
    MdfRun(filter.get(), near, far, n);
    EXPECT_EQ(0.0, RuvoLinearFilterMdf_GetWeightEnergy(filter.get()));
    EXPECT_EQ(0, RuvoLinearFilterMdf_GetDelay(filter.get()));
    for (int k = 0; k < 25; ++k) {
      // Each of the 25 shares must be just under 0.99 / 25 = 0.0396, within 1e-6.
      EXPECT_LT(RuvoLinearFilterMdf_GetProportion(filter.get(), k), 0.99f / 25);
      EXPECT_NEAR(0.99f / 25, RuvoLinearFilterMdf_GetProportion(filter.get(), k), 1e-6f);
    }
  }
}

// Two seconds of echo first give the weights energy, so the test can see the NaN wipe them.
TEST(LinearFilterMdfTest, NotANumberInTheFarEndSilencesTheBlockAndResetsWithoutALogLine) {
  EchoScenarioOptions o;
  o.seconds = 2.0;
  const EchoScenario s = MakeEchoScenario(o);
  ScopedMdf filter(RuvoLinearFilterMdf_Create(64, 16000));
  MdfRun(filter.get(), s.near, s.far, 64);
  ASSERT_GT(RuvoLinearFilterMdf_GetWeightEnergy(filter.get()), 0.0);
  std::vector<float> far(s.far.begin(), s.far.begin() + 64);
  // One NaN in the middle of an otherwise valid far block.
  far[17] = std::numeric_limits<float>::quiet_NaN();
  // The error is pre-filled with 1.0 so that the zeros checked below prove the block wrote them.
  std::vector<float> error(64, 1.0f), echo(64);
  ScopedRuvoLogCapture log;
  RuvoLinearFilterMdf_Process(filter.get(), s.near.data(), far.data(), error.data(), echo.data(),
                              64);
  for (float e : error)
    ASSERT_EQ(0.0f, e);
  // The reset must happen without a log line, and must not count as a divergence.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(0.0, RuvoLinearFilterMdf_GetWeightEnergy(filter.get()));
  EXPECT_EQ(0, RuvoLinearFilterMdf_GetDivergenceCount(filter.get()));
  // After the reset the same signal must give finite output again.
  const std::vector<float> again = MdfRun(filter.get(), s.near, s.far, 64);
  for (float e : again)
    ASSERT_TRUE(std::isfinite(e));
}

// At 32 kHz with 128-sample blocks, Process must make no heap allocations.
TEST(LinearFilterMdfTest, ProcessAllocatesNothing) {
  EchoScenarioOptions o;
  o.seconds = 1.0;
  o.rate = 32000;
  const EchoScenario s = MakeEchoScenario(o);
  ScopedMdf filter(RuvoLinearFilterMdf_Create(128, 32000));
  EXPECT_EQ(0u, RuvoAllocationsDuring([&] { MdfRun(filter.get(), s.near, s.far, 128); }));
}

}  // namespace
}  // namespace tamrel::test
