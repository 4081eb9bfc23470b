#include "src/vad/ruvo_pitch_vad.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "src/vad/ruvo_gmm_tables.h"
#include "src/vad/ruvo_vad_history.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace {

using ScopedPitchVad = tamrel::test::RuvoScoped<RuvoPitchVad, RuvoPitchVad_Free>;
using ScopedHistory = tamrel::test::RuvoScoped<RuvoVadHistory, RuvoVadHistory_Free>;

TEST(RuvoPitchVadTest, TablesHoldThePublishedValues) {
  EXPECT_EQ(kNoiseGmmWeights[0], -1.09422832086193e+01);
  EXPECT_EQ(kNoiseGmmMean[0][0], -2.01386094766163e+00);
  EXPECT_EQ(kNoiseGmmMean[0][1], 1.69702162045397e+02);
  EXPECT_EQ(kNoiseGmmMean[0][2], 7.41715804872181e+01);
  EXPECT_EQ(kVoiceGmmWeights[0], -1.39789694361035e+01);
  // Inverse covariances are symmetric.
  for (int k = 0; k < RUVO_GMM_MIXTURES; ++k) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(kNoiseGmmCovarInverse[k][i][j], kNoiseGmmCovarInverse[k][j][i]);
        EXPECT_EQ(kVoiceGmmCovarInverse[k][i][j], kVoiceGmmCovarInverse[k][j][i]);
      }
    }
  }
}

// The mixture density written out as the sum of weighted Gaussians'
// exponentials: exp(w_k - (x - m_k)' C_k (x - m_k) / 2).
double DirectDensity(const double* x, const double* w, const double (*m)[3],
                     const double (*c)[3][3]) {
  double sum = 0.0;
  for (int k = 0; k < RUVO_GMM_MIXTURES; ++k) {
    double q = 0.0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j)
        q += (x[i] - m[k][i]) * c[k][i][j] * (x[j] - m[k][j]);
    }
    sum += std::exp(w[k] - q / 2.0);
  }
  return sum;
}

TEST(RuvoPitchVadTest, MixtureDensitiesAgreeWithADirectEvaluation) {
  tamrel::test::SignalRandom random(124);
  const RuvoGmmParameters noise = RuvoGmm_NoiseModel();
  const RuvoGmmParameters voice = RuvoGmm_VoiceModel();
  for (int i = 0; i < 200; ++i) {
    const double x[3] = {-3.0 + 2.5 * random.Uniform(), 100.0 + 3000.0 * random.Uniform(),
                         60.0 + 340.0 * random.Uniform()};
    const double n = DirectDensity(x, kNoiseGmmWeights, kNoiseGmmMean, kNoiseGmmCovarInverse);
    const double v = DirectDensity(x, kVoiceGmmWeights, kVoiceGmmMean, kVoiceGmmCovarInverse);
    EXPECT_NEAR(RuvoGmm_Evaluate(x, &noise), n, 1e-12 * n + 1e-300);
    EXPECT_NEAR(RuvoGmm_Evaluate(x, &voice), v, 1e-12 * v + 1e-300);
  }
  RuvoGmmParameters too_wide = noise;
  too_wide.dimension = 11;
  const double x[11] = {};
  EXPECT_EQ(RuvoGmm_Evaluate(x, &too_wide), -1.0);
}

// The combined probability of one subframe on a fresh detector.
double OneSubframe(double log_gain, double peak_hz, double pitch_hz, double caller) {
  ScopedPitchVad vad(RuvoPitchVad_Create());
  double p = caller;
  EXPECT_EQ(RuvoPitchVad_Process(vad.get(), &log_gain, &pitch_hz, &peak_hz, 1, &p), 0);
  return p;
}

TEST(RuvoPitchVadTest, ForcedDecisionsAndTheCallersProbability) {
  const struct {
    double log_gain;
    double peak_hz;
    double pitch_hz;
    double caller;
    double expected;
  } kCases[] = {
      {-0.5, 500.0, 150.0, 0.5, 0.99},   // voiced gain: noise negligible
      {-0.5, 150.0, 150.0, 0.5, 0.01},   // peak below 200 Hz
      {-0.5, 2500.0, 150.0, 0.5, 0.01},  // peak above 2000 Hz
      {-2.5, 500.0, 300.0, 0.5, 0.01},   // gain below -2
      {-0.5, 500.0, 150.0, 0.01, 0.5},   // the caller's low prior against 0.99
  };
  for (const auto& c : kCases) {
    EXPECT_NEAR(OneSubframe(c.log_gain, c.peak_hz, c.pitch_hz, c.caller), c.expected, 1e-9)
        << c.log_gain << " " << c.peak_hz << " " << c.caller;
  }
  // Between the forced regions the models decide; a caller's 0.5 returns
  // the detector's own probability, which the prior of 0.3 weighs.
  const double x[3] = {-1.3, 700.0, 180.0};
  const RuvoGmmParameters noise = RuvoGmm_NoiseModel();
  const RuvoGmmParameters voice = RuvoGmm_VoiceModel();
  const double pv = RuvoGmm_Evaluate(x, &voice);
  const double pn = RuvoGmm_Evaluate(x, &noise);
  const double p = std::clamp(0.3 * pv / (0.3 * pv + 0.7 * pn), 0.01, 0.99);
  EXPECT_NEAR(OneSubframe(x[0], x[1], x[2], 0.5), p, 1e-12);
}

TEST(RuvoPitchVadTest, PriorFollowsTheHistoryWithinItsLimits) {
  ScopedPitchVad vad(RuvoPitchVad_Create());
  EXPECT_EQ(RuvoPitchVad_GetPrior(vad.get()), 0.3);
  // The first subframe sets the prior to its own combined value.
  double gain = -0.5, pitch = 150.0, peak = 500.0, p = 0.5;
  RuvoPitchVad_Process(vad.get(), &gain, &pitch, &peak, 1, &p);
  EXPECT_EQ(RuvoPitchVad_GetPrior(vad.get()), 0.99);
  // A long run of noise with the caller sure of noise: the prior bottoms
  // out at 0.01.
  std::vector<double> gains(300, -2.5), pitches(300, 100.0), peaks(300, 100.0), ps(300, 0.001);
  ASSERT_EQ(RuvoPitchVad_Process(vad.get(), gains.data(), pitches.data(), peaks.data(), 300,
                                 ps.data()),
            0);
  EXPECT_EQ(RuvoPitchVad_GetPrior(vad.get()), 0.01);
  RuvoPitchVad_Reset(vad.get());
  EXPECT_EQ(RuvoPitchVad_GetPrior(vad.get()), 0.3);
  EXPECT_EQ(RuvoPitchVad_Process(vad.get(), &gain, &pitch, &peak, 0, &p), 0);
  EXPECT_EQ(RuvoPitchVad_Process(nullptr, &gain, &pitch, &peak, 1, &p), -1);
}

// Inserts `values` and removes a transient after each, as the detector does.
ScopedHistory HistoryAfter(const std::vector<double>& values) {
  ScopedHistory history(RuvoVadHistory_Create(500));
  for (double v : values) {
    RuvoVadHistory_Insert(history.get(), v);
    EXPECT_EQ(RuvoVadHistory_RemoveTransient(history.get(), 7, 0.2), 0);
  }
  return history;
}

TEST(RuvoVadHistoryTest, ShortBurstsBetweenLowValuesAreErased) {
  // Low, five high, low: the five are zeroed when the last low arrives.
  ScopedHistory burst = HistoryAfter({0.1, 0.1, 0.1, 0.9, 0.9, 0.9, 0.9, 0.9});
  EXPECT_NEAR(RuvoVadHistory_Mean(burst.get()), (0.3 + 4.5) / 8.0, 1e-12);
  RuvoVadHistory_Insert(burst.get(), 0.1);
  ASSERT_EQ(RuvoVadHistory_RemoveTransient(burst.get(), 7, 0.2), 0);
  for (int k = 0; k <= 5; ++k) {
    double value = -1.0;
    ASSERT_EQ(RuvoVadHistory_Get(burst.get(), k, &value), 0);
    EXPECT_EQ(value, 0.0) << k;
  }
  // The search for a low value starts 8 back, at the first of the three
  // lows, and zeroes everything from there on.
  EXPECT_NEAR(RuvoVadHistory_Mean(burst.get()), 0.0, 1e-12);

  // Eight high values in a row are speech, not a transient.
  ScopedHistory run = HistoryAfter({0.1, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.1});
  double value = 0.0;
  ASSERT_EQ(RuvoVadHistory_Get(run.get(), 1, &value), 0);
  EXPECT_EQ(value, 0.9);
  EXPECT_NEAR(RuvoVadHistory_Mean(run.get()), (0.1 + 7.2) / 10.0, 1e-12);

  // Too little history: nothing changes.
  ScopedHistory young = HistoryAfter({0.9, 0.1});
  EXPECT_NEAR(RuvoVadHistory_Mean(young.get()), 0.5, 1e-12);
}

TEST(RuvoVadHistoryTest, RingKeepsTheRunningSumOfTheLastValues) {
  ScopedHistory history(RuvoVadHistory_Create(4));
  EXPECT_EQ(RuvoVadHistory_Mean(history.get()), 0.0);
  for (double v : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0})
    RuvoVadHistory_Insert(history.get(), v);
  EXPECT_DOUBLE_EQ(RuvoVadHistory_Mean(history.get()), 4.5);
  double value = 0.0;
  EXPECT_EQ(RuvoVadHistory_Get(history.get(), 3, &value), 0);
  EXPECT_EQ(value, 3.0);
  EXPECT_EQ(RuvoVadHistory_Get(history.get(), 4, &value), -1);
  // A width that does not fit the ring reports an error.
  EXPECT_EQ(RuvoVadHistory_RemoveTransient(history.get(), 7, 10.0), -1);
  RuvoVadHistory_Reset(history.get());
  EXPECT_EQ(RuvoVadHistory_Mean(history.get()), 0.0);
  EXPECT_EQ(RuvoVadHistory_Get(history.get(), 0, &value), -1);
  EXPECT_EQ(RuvoVadHistory_Create(0), nullptr);
}

TEST(RuvoPitchVadTest, EveryAllocationFailureIsHandled) {
  EXPECT_EQ((tamrel::test::ExpectCreateHandlesEveryAllocationFailure<RuvoPitchVad_Create,
                                                                      RuvoPitchVad_Free>()),
            3u);
}

}  // namespace
