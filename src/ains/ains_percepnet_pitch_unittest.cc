#include "src/ains/ains_percepnet_pitch.h"

#include <math.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/dsp/test_signals.h"

namespace {

using tamrel::test::SignalRandom;

// The filter's sizes: a 576-sample pitch buffer, a 320-sample analysis
// length, lags up to 196 and periods from 20 to 256.
constexpr int kPitchBuffer = 576;
constexpr int kPitchLength = 320;
constexpr int kPitchMaxPeriod = 256;
constexpr int kPitchMinPeriod = 20;
constexpr int kPitchMaxLag = kPitchMaxPeriod - 3 * kPitchMinPeriod;

struct PercepnetPitchEstimate {
  int period;
  float correlation;
  float gain;
};

// The filter's order of calls on one pitch buffer.
PercepnetPitchEstimate EstimatePercepnetPitch(const std::vector<float>& x, int previous_period = 0,
                                              float previous_gain = 0.0f) {
  std::vector<float> x_lp(kPitchBuffer / 2);
  PercepnetPitch_Downsample(x.data(), kPitchBuffer, x_lp.data());
  PercepnetPitchEstimate e{};
  const int lag = PercepnetPitch_Search(x_lp.data() + kPitchMaxPeriod / 2, x_lp.data(),
                                        kPitchLength, kPitchMaxLag, &e.correlation);
  e.period = kPitchMaxPeriod - lag;
  e.gain = PercepnetPitch_RemoveDoubling(x_lp.data(), kPitchMaxPeriod, kPitchMinPeriod,
                                         kPitchLength, &e.period, previous_period, previous_gain);
  return e;
}

std::vector<float> PercepnetPulseTrain(double period) {
  std::vector<float> x(kPitchBuffer, 0.0f);
  for (double at = 7.0; at < kPitchBuffer; at += period)
    x[static_cast<size_t>(lround(at))] = 12000.0f;
  return x;
}

// Harmonics of 1 / period up to 3 kHz, amplitude falling as 1/h, with fixed
// phases; or, when `weights` are given, only those harmonics with those
// amplitudes.
std::vector<float> PercepnetHarmonicTone(double period, std::vector<double> weights = {}) {
  std::vector<float> x(kPitchBuffer, 0.0f);
  for (int h = 1; h / period < 3000.0 / 16000.0; ++h) {
    double weight = 1.0 / h;
    if (!weights.empty())
      weight = static_cast<size_t>(h) <= weights.size() ? weights[h - 1] : 0.0;
    for (int i = 0; i < kPitchBuffer; ++i)
      x[i] += static_cast<float>(4000.0 * weight * sin(2.0 * M_PI * h * i / period + 0.7 * h));
  }
  return x;
}

TEST(PercepnetPitchTest, FindsThePeriodOfPeriodicSignals) {
  struct Case {
    const char* kind;
    double period;
  };
  const Case kCases[] = {
      {"pulses", 20},  {"pulses", 40},  {"pulses", 99},  {"pulses", 100}, {"pulses", 160},
      {"pulses", 256}, {"tone", 20},    {"tone", 40},    {"tone", 99},    {"tone", 100},
      {"tone", 160},   {"tone", 256},   {"tone", 63.5},  {"pulses", 201},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.period));
    const std::vector<float> x = std::string(c.kind) == "pulses"
                                     ? PercepnetPulseTrain(c.period)
                                     : PercepnetHarmonicTone(c.period);
    const PercepnetPitchEstimate e = EstimatePercepnetPitch(x);
    EXPECT_NEAR(c.period, e.period, 1.0);
    EXPECT_GT(e.correlation, 0.8f);
    EXPECT_LE(e.correlation, 1.0f + 1e-5f);
    EXPECT_GT(e.gain, 0.4f);
    EXPECT_LE(e.gain, 1.0f);
  }
}

TEST(PercepnetPitchTest, RemovesDoublingOnlyWhenHalfThePeriodCorrelatesWell) {
  // Two harmonics, the second the stronger. The search may land on twice
  // the period; half the period correlates better the weaker the
  // fundamental, and replaces the period once it passes the bar. A previous
  // hop at half the period with a high gain lowers the bar.
  struct Case {
    double period;
    double fundamental;
    int previous_period;
    float previous_gain;
    int expected;
  };
  const Case kCases[] = {
      {100, 0.5, 0, 0.0f, 100},  {160, 0.5, 0, 0.0f, 160},  {100, 0.5, 50, 0.9f, 50},
      {160, 0.5, 80, 0.9f, 80},  {100, 0.5, 70, 0.9f, 100}, {100, 0.2, 0, 0.0f, 50},
      {160, 0.2, 0, 0.0f, 80},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.period) + " " + std::to_string(c.fundamental) + " after " +
                 std::to_string(c.previous_period));
    const std::vector<float> x = PercepnetHarmonicTone(c.period, {c.fundamental, 1.0});
    const PercepnetPitchEstimate e = EstimatePercepnetPitch(x, c.previous_period,
                                                            c.previous_gain);
    EXPECT_NEAR(c.expected, e.period, 1.0);
  }
}

TEST(PercepnetPitchTest, WhiteNoiseCorrelatesLittle) {
  SignalRandom random(106);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::vector<float> x = tamrel::test::WhiteNoise(random, kPitchBuffer, 3000.0);
    const PercepnetPitchEstimate e = EstimatePercepnetPitch(x);
    EXPECT_LT(e.correlation, 0.45f);
    EXPECT_LT(e.gain, 0.45f);
    EXPECT_GE(e.period, kPitchMinPeriod);
    EXPECT_LT(e.period, kPitchMaxPeriod);
  }
}

TEST(PercepnetPitchTest, SilenceGivesFiniteValues) {
  // Without signal the fit has nothing to divide by and every correlation is
  // zero: no value may turn into NaN.
  const std::vector<float> x(kPitchBuffer, 0.0f);
  std::vector<float> x_lp(kPitchBuffer / 2, 1.0f);
  PercepnetPitch_Downsample(x.data(), kPitchBuffer, x_lp.data());
  for (float v : x_lp)
    ASSERT_EQ(0.0f, v);
  const PercepnetPitchEstimate e = EstimatePercepnetPitch(x, 100, 0.8f);
  EXPECT_EQ(0.0f, e.correlation);
  EXPECT_EQ(0.0f, e.gain);
  EXPECT_GE(e.period, kPitchMinPeriod);
  EXPECT_LT(e.period, kPitchMaxPeriod);
}

TEST(PercepnetPitchTest, DownsamplingWhitensAndHalvesTheRate) {
  // A tone at 1 kHz (16 samples a period) is 8 samples a period at half
  // rate, and whitening a single tone leaves it a tone.
  const std::vector<float> tone = tamrel::test::Sine(16000, 1000.0, 8000.0, kPitchBuffer);
  std::vector<float> x_lp(kPitchBuffer / 2);
  PercepnetPitch_Downsample(tone.data(), kPitchBuffer, x_lp.data());
  double same = 0.0, shifted = 0.0, energy = 0.0;
  for (int i = 16; i + 8 < kPitchBuffer / 2; ++i) {
    same += x_lp[i] * x_lp[i + 8];
    shifted += x_lp[i] * x_lp[i + 4];
    energy += x_lp[i] * x_lp[i];
  }
  EXPECT_GT(same / energy, 0.95);
  EXPECT_LT(shifted / energy, -0.95);

  // The first output sample sees only x[0] and x[1] (no x[−1]).
  std::vector<float> impulse(kPitchBuffer, 0.0f);
  impulse[1] = 1000.0f;
  PercepnetPitch_Downsample(impulse.data(), kPitchBuffer, x_lp.data());
  EXPECT_FLOAT_EQ(250.0f, x_lp[0]);
}

}  // namespace
