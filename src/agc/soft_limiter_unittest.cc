/*
 * Checks the soft limiter's curve and smoothing factors against hand-worked numbers, and checks
 * its block-by-block output against a double-precision re-evaluation of the same recursion.
 * Further tests drive the state with a full-scale square wave, silence, a signal just under the
 * knee and a NaN gain, then check refusals and allocation counts. ScopedSoftLimiter frees each
 * state through RuvoSoftLimiter_Free.
 */
#include "src/agc/soft_limiter.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace {

using ScopedSoftLimiter = tamrel::test::RuvoScoped<RuvoSoftLimiter, RuvoSoftLimiter_Free>;

// Compares each knee with the next float above it, so a jump between segments larger than 2e-5 dB
// fails.
TEST(RuvoSoftLimiterTest, ReductionCurveIsContinuousAndExactAtItsPoints) {
  for (float knee : {-6.0f, -3.0f, -1.5f, -0.5f, 25.641003f}) {
    const float below = RuvoSoftLimiter_ReductionDb(knee);
    const float above = RuvoSoftLimiter_ReductionDb(std::nextafter(knee, 100.0f));
    EXPECT_NEAR(below, above, 2e-5f) << "at " << knee << " dBFS";
  }
  const struct {
    float envelope_db;
    float reduction_db;
  } kPoints[] = {
      {-90.3f, 0.0f},      {-6.0f, 0.0f},
      {-3.0f, -1.5749996f},  // 0.525 x 3 - 3.1499996
      {-1.5f, -2.749f},      // 0.78266686 x 1.5 - 3.923
      {-0.5f, -3.578f},      // 0.829 x 0.5 - 3.9925
      {0.0f, -4.0f},         // full scale comes out at -4 dBFS
      {40.0f, -40.0f},       // held at 0 dBFS
  };
  for (const auto& p : kPoints)
    EXPECT_NEAR(RuvoSoftLimiter_ReductionDb(p.envelope_db), p.reduction_db, 1e-5f) << p.envelope_db;
  // Above -0.5 dBFS the output rises by 0.156 dB per dB.
  EXPECT_NEAR(10.0f + RuvoSoftLimiter_ReductionDb(10.0f) - RuvoSoftLimiter_ReductionDb(0.0f),
              1.56f, 1e-4f);
}

// At 48 kHz, k = 48 and attack is 2^(-4.321928/48) = 2^-0.0900 ≈ 0.9395.
TEST(RuvoSoftLimiterTest, FactorsFollowTheWholeKilohertz) {
  const struct {
    int rate;
    float attack;
    float release;
  } kCases[] = {
      {16000, 0.8291f, 0.99856f},  // 2^-0.2701205 is 0.82925
      {48000, 0.9395f, 0.99952f},
      {44100, 0.93418f, 0.999476f},  // k = 44
  };
  for (const auto& c : kCases) {
    float attack = 0.0f;
    float release = 0.0f;
    RuvoSoftLimiter_Factors(c.rate, &attack, &release);
    EXPECT_NEAR(attack, c.attack, 2e-4f) << c.rate;
    EXPECT_NEAR(release, c.release, 1e-5f) << c.rate;
  }
}

// The limiter evaluated in double with the exact logarithm.
std::vector<float> LimitInDouble(const std::vector<float>& in, int rate, double envelope,
                                 double gain) {
  // Uses the same whole-kilohertz k as the limiter, so only float precision and the logarithm
  // differ.
  const int k = rate / 1000;
  const double attack = std::exp2(-4.321928 / k);
  const double release = std::exp2(-0.0332456 / k);
  std::vector<float> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const double magnitude = std::fabs(in[i]) / 32768.0;
    // -90.3 for zero matches the floor that the limiter's conversion holds silence at.
    const double level = magnitude == 0.0 ? -90.3 : 20.0 * std::log10(magnitude);
    envelope = std::max(envelope - 320.0 / rate, level);
    // The float curve is reused on purpose: only the envelope and gain arithmetic is evaluated in
    // double.
    const double reduction = RuvoSoftLimiter_ReductionDb(static_cast<float>(envelope));
    // No special case for zero reduction is needed here, since 10^0 is exactly 1 in double.
    const double target = std::pow(10.0, reduction / 20.0);
    gain = (gain - target) * (target > gain ? release : attack) + target;
    out[i] = static_cast<float>(in[i] * gain);
  }
  return out;
}

TEST(RuvoSoftLimiterTest, AgreesWithAnEvaluationInDouble) {
  for (int rate : {16000, 44100, 48000}) {
    ScopedSoftLimiter state(RuvoSoftLimiter_Create());
    ASSERT_TRUE(state);
    // Quiet noise, a burst 6 dB over full scale, then quiet again: attack,
    // the curve's every segment and release.
    tamrel::test::SignalRandom random(static_cast<uint64_t>(rate));
    std::vector<float> in = tamrel::test::WhiteNoise(random, static_cast<size_t>(rate), 1000.0);
    for (size_t i = in.size() / 4; i < in.size() / 2; ++i)
      in[i] *= 40.0f * static_cast<float>(i - in.size() / 4) / static_cast<float>(in.size() / 4);
    const std::vector<float> expected = LimitInDouble(in, rate, -150.0, 1.0);
    std::vector<float> out(in.size());
    // Blocks of 10 ms: 160, 441 or 480 samples, each dividing the one-second signal into exactly
    // 100 blocks.
    const int block = rate / 100;
    for (size_t at = 0; at < in.size(); at += static_cast<size_t>(block))
      ASSERT_EQ(RuvoSoftLimiter_Process(state.get(), &in[at], rate, block, &out[at]), 0);
    for (size_t i = 0; i < in.size(); ++i)
      ASSERT_NEAR(out[i], expected[i], 2e-3f * std::fabs(expected[i]) + 1e-3f)
          << "rate " << rate << " sample " << i;
  }
}

TEST(RuvoSoftLimiterTest, FullScaleSquareWaveSettlesAtMinusFourDb) {
  ScopedSoftLimiter state(RuvoSoftLimiter_Create());
  std::vector<float> square(480);
  for (size_t i = 0; i < square.size(); ++i)
    square[i] = (i / 24) % 2 ? -32768.0f : 32768.0f;
  std::vector<float> out(square.size());
  for (int block = 0; block < 20; ++block)
    RuvoSoftLimiter_Process(state.get(), square.data(), 48000, 480, out.data());
  // 20 blocks of 10 ms settle the gain on the target of 10^(-4/20) ≈ 0.631.
  EXPECT_NEAR(state->gain, 0.631f, 5e-4f);
  EXPECT_NEAR(std::fabs(out.back()), 32768.0f * 0.631f, 20.0f);
}

TEST(RuvoSoftLimiterTest, SilenceReleasesTowardsUnityWhileTheEnvelopeFalls) {
  ScopedSoftLimiter state(RuvoSoftLimiter_Create());
  state->envelope_db = -1.0f;
  state->gain = 0.5f;
  std::vector<float> zeros(480, 0.0f);
  std::vector<float> out(zeros.size(), 1.0f);
  ASSERT_EQ(RuvoSoftLimiter_Process(state.get(), zeros.data(), 48000, 480, out.data()), 0);
  EXPECT_EQ(out, zeros);
  // 480 samples at 0.00667 dB each take the envelope from -1 to -4.2 dBFS.
  EXPECT_NEAR(state->envelope_db, -1.0f - 480 * 320.0f / 48000.0f, 1e-4f);
  // The envelope stays above -6 dBFS for the first 750 samples, so the
  // target is still below unity: the gain has risen, but by less than a
  // pure release towards 1.0 would give.
  float release = 0.0f;
  RuvoSoftLimiter_Factors(48000, nullptr, &release);
  EXPECT_GT(state->gain, 0.5f);
  // The envelope crosses -6 dBFS only after (6 - 1) / 0.00667 = 750 samples.
  EXPECT_LT(state->gain, 1.0f - 0.5f * std::pow(release, 480.0f));
  // In the third block the envelope is below -6 dBFS throughout, so the
  // target is 1.0 and the gain releases by exactly that factor per sample.
  RuvoSoftLimiter_Process(state.get(), zeros.data(), 48000, 480, out.data());
  const float before = state->gain;
  RuvoSoftLimiter_Process(state.get(), zeros.data(), 48000, 480, out.data());
  // The third block covers samples 960 to 1439, all past sample 750.
  EXPECT_NEAR(1.0f - state->gain, (1.0f - before) * std::pow(release, 480.0f), 1e-5f);
  // Enough blocks bring the envelope down to the floor of the conversion,
  // where it stops.
  for (int i = 0; i < 30; ++i)
    RuvoSoftLimiter_Process(state.get(), zeros.data(), 48000, 480, out.data());
  // 33 blocks would take the envelope to -106.6 dBFS, but the max with the silence level holds it
  // at -90.3.
  EXPECT_FLOAT_EQ(state->envelope_db, -90.3f);
}

// At -6.1 dBFS the reduction is exactly 0, so the target is exactly 1 and (1 - 1) * factor + 1
// keeps the gain bit-exact at unity.
TEST(RuvoSoftLimiterTest, EnvelopeBelowMinusSixDbLeavesTheSignalExactlyAlone) {
  ScopedSoftLimiter state(RuvoSoftLimiter_Create());
  const std::vector<float> sine =
      tamrel::test::Sine(16000, 440.0, tamrel::test::DbfsToAmplitude(-6.1), 1600);
  std::vector<float> out(sine.size());
  ASSERT_EQ(RuvoSoftLimiter_Process(state.get(), sine.data(), 16000, 1600, out.data()), 0);
  EXPECT_EQ(out, sine);
  EXPECT_EQ(state->gain, 1.0f);
}

TEST(RuvoSoftLimiterTest, NotANumberGainRecoversAtUnity) {
  ScopedSoftLimiter state(RuvoSoftLimiter_Create());
  state->gain = NAN;
  // 20000 is about -4.3 dBFS, above the -6 dBFS knee, so the following block must reduce the gain.
  std::vector<float> block(160, 20000.0f);
  // In place: the block passes unchanged.
  ASSERT_EQ(RuvoSoftLimiter_Process(state.get(), block.data(), 16000, 160, block.data()), 0);
  EXPECT_EQ(block, std::vector<float>(160, 20000.0f));
  EXPECT_EQ(state->gain, 1.0f);
  RuvoSoftLimiter_Process(state.get(), block.data(), 16000, 160, block.data());
  EXPECT_LT(state->gain, 1.0f);
  EXPECT_FALSE(std::isnan(state->gain));
}

TEST(RuvoSoftLimiterTest, RefusesBadCallsAndAllocatesOnlyAtCreation) {
  // A count of 1 matches the single RuvoMemory_Calloc in Create.
  EXPECT_EQ((tamrel::test::ExpectCreateHandlesEveryAllocationFailure<RuvoSoftLimiter_Create,
                                                                     RuvoSoftLimiter_Free>()),
            1u);
  ScopedSoftLimiter state(RuvoSoftLimiter_Create());
  EXPECT_EQ(state->envelope_db, -150.0f);
  EXPECT_EQ(state->gain, 1.0f);
  // 1921 is one sample over RUVO_SOFT_LIMITER_MAX_SAMPLES.
  std::vector<float> block(1921, 30000.0f);
  std::vector<float> out(1921, 7.0f);
  EXPECT_EQ(RuvoSoftLimiter_Process(state.get(), block.data(), 48000, 0, out.data()), -1);
  EXPECT_EQ(RuvoSoftLimiter_Process(state.get(), block.data(), 48000, 1921, out.data()), -1);
  EXPECT_EQ(RuvoSoftLimiter_Process(state.get(), block.data(), 999, 480, out.data()), -1);
  EXPECT_EQ(RuvoSoftLimiter_Process(state.get(), nullptr, 48000, 480, out.data()), -1);
  EXPECT_EQ(RuvoSoftLimiter_Process(nullptr, block.data(), 48000, 480, out.data()), -1);
  // Every refused call left the output untouched.
  EXPECT_EQ(out, std::vector<float>(1921, 7.0f));
  EXPECT_EQ(state->gain, 1.0f);
  RuvoSoftLimiter_Reset(nullptr);
  RuvoSoftLimiter_Free(nullptr);

  // The largest allowed block still needs no heap memory, since the gains sit on the stack.
  EXPECT_EQ(tamrel::test::RuvoAllocationsDuring([&] {
              RuvoSoftLimiter_Process(state.get(), block.data(), 48000, 1920, out.data());
            }),
            0u);
  RuvoSoftLimiter_Reset(state.get());
  EXPECT_EQ(state->envelope_db, -150.0f);
  EXPECT_EQ(state->gain, 1.0f);
}

}  // namespace
