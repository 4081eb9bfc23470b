#include "src/aecns/linear_filter_amdf.h"

#include <math.h>

#include <cstdio>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "src/aecns/linear_filter_frame.h"
#include "testing/dsp/echo_path.h"
#include "testing/dsp/echo_scenario.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

using ScopedAmdf = RuvoScoped<RuvoLinearFilterAmdf, RuvoLinearFilterAmdf_Free>;

// Runs whole blocks; returns the error output.
std::vector<float> AmdfRun(RuvoLinearFilterAmdf* filter, const std::vector<float>& near,
                           const std::vector<float>& far, int n) {
  std::vector<float> error(near.size() / n * n), echo(n);
  for (size_t at = 0; at + n <= near.size(); at += n)
    RuvoLinearFilterAmdf_Process(filter, &near[at], &far[at], &error[at], echo.data(), n);
  return error;
}

TEST(LinearFilterAmdfTest, CreateHandlesEveryAllocationFailureAndNull) {
  for (int n : {80, 160}) {
    EXPECT_GT(ExpectEveryAllocationFailureHandled([n] {
                RuvoLinearFilterAmdf* f = RuvoLinearFilterAmdf_Create(n);
                RuvoLinearFilterAmdf_Free(f);
                return f != nullptr;
              }),
              80u);
  }
  EXPECT_EQ(nullptr, RuvoLinearFilterAmdf_Create(0));
  EXPECT_EQ(nullptr, RuvoLinearFilterAmdf_Create(320));
  EXPECT_EQ(0, RuvoLinearFilterAmdf_GetDelay(nullptr));
  RuvoLinearFilterAmdf_Reset(nullptr);
  RuvoLinearFilterAmdf_Free(nullptr);
}

TEST(LinearFilterAmdfTest, EarlyBlocksStoreNoNearNoiseAsWeightsWhereTheFarEndIsFaint) {
  // A tone fading in excites one bin; the others see only its leakage, far
  // below the near end's noise floor. The whole echo path, over every bin,
  // holds a weight energy of about L / 2 × its tap energy (0.25 at 6 dB echo
  // loss); storing the noise over the faint bins as echo leaves some 50
  // times that.
  for (int rate : {16000, 32000}) {
    const int n = rate / 200;
    SignalRandom random(5);
    std::vector<float> far = Sine(rate, 1000.0, 3000.0, rate);
    for (int i = 0; i < rate / 8; ++i)  // a 125 ms onset, as a voice's
      far[i] *= static_cast<float>(0.5 - 0.5 * cos(M_PI * i / (rate / 8)));
    const EchoPath path(random, rate, 20.0, 40.0, 6.0);
    std::vector<float> near = path.Apply(far);
    const std::vector<float> noise = WhiteNoise(random, near.size(), DbfsToAmplitude(-70.0));
    for (size_t i = 0; i < near.size(); ++i)
      near[i] += noise[i];
    ScopedAmdf filter(RuvoLinearFilterAmdf_Create(n));
    AmdfRun(filter.get(), near, far, n);
    const double path_energy = n * 0.25;
    EXPECT_LT(RuvoLinearFilterAmdf_GetWeightEnergy(filter.get()), 10.0 * path_energy) << rate;
  }
}

TEST(LinearFilterAmdfTest, SilentFarEndKeepsZeroWeightsAndReportsTheLastPartition) {
  for (int n : {80, 160}) {
    ScopedAmdf filter(RuvoLinearFilterAmdf_Create(n));
    SignalRandom random(3);
    const std::vector<float> near = WhiteNoise(random, n * 200, 1000.0);
    const std::vector<float> far(near.size(), 0.0f);
    AmdfRun(filter.get(), near, far, n);
    EXPECT_EQ(0.0, RuvoLinearFilterAmdf_GetWeightEnergy(filter.get()));
    EXPECT_EQ(19 * n, RuvoLinearFilterAmdf_GetDelay(filter.get()));  // 1520 or 3040
  }
}

TEST(LinearFilterAmdfTest, NotANumberInTheFarEndSilencesTheBlockAndResets) {
  EchoScenarioOptions o;
  o.seconds = 2.0;
  const EchoScenario s = MakeEchoScenario(o);
  ScopedAmdf filter(RuvoLinearFilterAmdf_Create(80));
  AmdfRun(filter.get(), s.near, s.far, 80);
  ASSERT_GT(RuvoLinearFilterAmdf_GetWeightEnergy(filter.get()), 0.0);
  std::vector<float> far(s.far.begin(), s.far.begin() + 80);
  far[17] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> error(80, 1.0f), echo(80);
  ScopedRuvoLogCapture log;
  RuvoLinearFilterAmdf_Process(filter.get(), s.near.data(), far.data(), error.data(), echo.data(),
                               80);
  for (float e : error)
    ASSERT_EQ(0.0f, e);
  // 400 blocks of 5 ms, then this one.
  EXPECT_EQ((std::vector<std::string>{
                "linear filter: pts 2005 ms, reset linear filter because of divergence"}),
            log.TextsContaining("divergence"));
  EXPECT_EQ(RUVO_LOG_LINEAR_FILTER_RESET, log.lines().at(0).code);
  EXPECT_EQ(0.0, RuvoLinearFilterAmdf_GetWeightEnergy(filter.get()));
  EXPECT_EQ(0, RuvoLinearFilterAmdf_GetDivergenceCount(filter.get()));
  // The filter works again after the reset.
  const std::vector<float> again = AmdfRun(filter.get(), s.near, s.far, 80);
  for (float e : again)
    ASSERT_TRUE(std::isfinite(e));
}

TEST(LinearFilterAmdfTest, PersistentlyAmplifiedErrorResetsAfter50Blocks) {
  // Converge on an echo, then take the near end away: the error is the echo
  // estimate alone, far above the silent near end.
  EchoScenarioOptions o;
  o.seconds = 3.0;
  o.far_dbfs = -10.0;
  const EchoScenario s = MakeEchoScenario(o);
  ScopedAmdf filter(RuvoLinearFilterAmdf_Create(80));
  const size_t half = 16000 * 2;
  std::vector<float> near(s.near.begin(), s.near.begin() + half);
  std::vector<float> far(s.far.begin(), s.far.begin() + half);
  AmdfRun(filter.get(), near, far, 80);
  ScopedRuvoLogCapture log;
  std::vector<float> error(80), echo(80);
  const std::vector<float> silence(80, 0.0f);
  int blocks = 0;
  int32_t previous = 0;
  for (size_t at = half; at + 80 <= s.far.size() && log.lines().empty(); at += 80, ++blocks) {
    RuvoLinearFilterAmdf_Process(filter.get(), silence.data(), &s.far[at], error.data(),
                                 echo.data(), 80);
    const int32_t count = RuvoLinearFilterAmdf_GetDivergenceCount(filter.get());
    // Once the near end's last samples have left the block, every block
    // counts one more, up to the reset at 50.
    if (log.lines().empty() && previous > 0) {
      EXPECT_EQ(previous + 1, count);
    }
    previous = count;
  }
  EXPECT_LE(blocks, 52);
  EXPECT_EQ(1u, log.TextsContaining("reset linear filter because of divergence").size());
  EXPECT_EQ(0, RuvoLinearFilterAmdf_GetDivergenceCount(filter.get()));
}

TEST(LinearFilterAmdfTest, BypassCrossesToTheNearEndOverTenSamplesAndBack) {
  std::vector<float> near(80), error(80);
  for (int i = 0; i < 80; ++i)
    near[i] = 1000.0f + i;
  int32_t bypass = 0;
  // Just above 1.1 × the near energy.
  RuvoLinearFrame_Bypass(&bypass, near.data(), error.data(), 80, 110.01f, 100.0f);
  EXPECT_EQ(1, bypass);
  EXPECT_EQ(0.0f, error[0]);
  EXPECT_FLOAT_EQ(0.5f * near[5], error[5]);
  EXPECT_FLOAT_EQ(0.9f * near[9], error[9]);
  for (int i = 10; i < 80; ++i)
    EXPECT_EQ(near[i], error[i]);
  // Staying in: the near end throughout.
  std::fill(error.begin(), error.end(), 0.0f);
  RuvoLinearFrame_Bypass(&bypass, near.data(), error.data(), 80, 200.0f, 100.0f);
  EXPECT_EQ(near, error);
  // Leaving: from the near end back to the error over the same 10 samples.
  std::fill(error.begin(), error.end(), 0.0f);
  RuvoLinearFrame_Bypass(&bypass, near.data(), error.data(), 80, 110.0f, 100.0f);
  EXPECT_EQ(0, bypass);
  EXPECT_EQ(near[0], error[0]);
  EXPECT_FLOAT_EQ(0.5f * near[5], error[5]);
  for (int i = 10; i < 80; ++i)
    EXPECT_EQ(0.0f, error[i]);
  // Not in bypass and not above: untouched.
  std::fill(error.begin(), error.end(), 0.0f);
  RuvoLinearFrame_Bypass(&bypass, near.data(), error.data(), 80, 50.0f, 100.0f);
  EXPECT_EQ(0.0f, error[0]);
}

TEST(LinearFilterAmdfTest, NearEndUnmuteResetsTheStateVariancesOnce) {
  SignalRandom random(9);
  const std::vector<float> loud = WhiteNoise(random, 80, 300.0);
  const std::vector<float> quiet(80, 3.0f);
  const std::vector<float> far(80, 0.0f);
  std::vector<float> error(80), echo(80);
  ScopedAmdf filter(RuvoLinearFilterAmdf_Create(80));
  auto block = [&](const std::vector<float>& near) {
    RuvoLinearFilterAmdf_Process(filter.get(), near.data(), far.data(), error.data(), echo.data(),
                                 80);
  };
  ScopedRuvoLogCapture log;
  // With a silent far end the variances only decay, by 0.998 a block from
  // their ceiling of 5.0.
  for (int i = 0; i < 100; ++i)
    block(loud);
  for (int i = 0; i < 9; ++i)
    block(quiet);
  block(loud);  // 9 quiet blocks are not enough
  EXPECT_TRUE(log.lines().empty());
  const float decayed = RuvoLinearFilterAmdf_GetStateVariance(filter.get(), 3, 10);
  EXPECT_LT(decayed, 4.5f);
  for (int i = 0; i < 10; ++i)
    block(quiet);
  block(loud);
  // Reset to 20.0, then this block's update limits it to 5.0.
  EXPECT_EQ(5.0f, RuvoLinearFilterAmdf_GetStateVariance(filter.get(), 3, 10));
  for (int i = 0; i < 5; ++i)
    block(loud);
  const std::vector<std::string> lines = log.TextsContaining("nearend unmute");
  // 100 + 9 + 1 + 10 blocks before, the unmute on block 121.
  EXPECT_EQ((std::vector<std::string>{
                "linear filter: pts 605 ms, reset P because of nearend unmute"}),
            lines);
  EXPECT_EQ(RUVO_LOG_LINEAR_FILTER_UNMUTED, log.lines().at(0).code);
}

TEST(LinearFilterAmdfTest, PosteriorShapingStopsForGoodAfter300ActiveBlocks) {
  EchoScenarioOptions o;
  o.seconds = 20.0;  // 4000 blocks, past the window restart at block 3000
  const EchoScenario s = MakeEchoScenario(o);
  ScopedAmdf filter(RuvoLinearFilterAmdf_Create(80));
  std::vector<float> error(80), echo(80);
  int32_t shaped_at_threshold = -1;
  for (size_t at = 0; at + 80 <= s.near.size(); at += 80) {
    RuvoLinearFilterAmdf_Process(filter.get(), &s.near[at], &s.far[at], error.data(), echo.data(),
                                 80);
    if (shaped_at_threshold < 0 && RuvoLinearFilterAmdf_GetActiveCount(filter.get()) > 300)
      shaped_at_threshold = RuvoLinearFilterAmdf_GetShapingCount(filter.get());
  }
  ASSERT_GE(shaped_at_threshold, 250);
  EXPECT_GT(RuvoLinearFilterAmdf_GetActiveCount(filter.get()), 300);
  EXPECT_EQ(shaped_at_threshold, RuvoLinearFilterAmdf_GetShapingCount(filter.get()));
}

TEST(LinearFilterAmdfTest, ProcessAllocatesNothing) {
  EchoScenarioOptions o;
  o.seconds = 1.0;
  o.rate = 32000;
  const EchoScenario s = MakeEchoScenario(o);
  ScopedAmdf filter(RuvoLinearFilterAmdf_Create(160));
  EXPECT_EQ(0u, RuvoAllocationsDuring([&] { AmdfRun(filter.get(), s.near, s.far, 160); }));
}

}  // namespace
}  // namespace tamrel::test
