/*
 * Checks the pre-filter bank's split and the pitch analysis that reads its look-ahead lower band,
 * by feeding 30 ms blocks of synthetic and synthesized-speech signals through both with state
 * carried from block to block. The main test runs the iSAC reference split and pitch functions
 * beside them on the same blocks and demands bit-identical bands, lags, gains and pre-filtered
 * output. Other tests check these things: the path with a NULL output gives the same lags and
 * gains, voiced pulses give their period, every lag and gain stays in range, Init sets the
 * starting values, and the split separates low and high tones. Each signal starts from freshly
 * initialised state, so blocks are processed in order from Init.
 */
#include "src/vad/ruvo_pitch_analysis.h"

#include <stddef.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/vad/ruvo_pre_filter_bank.h"
#include "testing/dsp/reference_pitch_analysis.h"
#include "testing/dsp/spoken_sentence.h"
#include "testing/dsp/test_signals.h"

namespace {

using namespace tamrel::test;

// The input rate. The lower band runs at half this rate, so a voice at f0 Hz has a lag of 8000 /
// f0 samples there, which is the value checked in VoicedPulses' test.
constexpr int kPitchRate = 16000;
// The loops step through the signal by this many input samples, and each band array holds 240
// samples per block.
constexpr int kPitchBlock = RUVO_PRE_FILTER_BANK_BLOCK;

// Equal sizes with the reference state types catch a layout change at compile time.
static_assert(sizeof(IsacPreFilterBankState) == sizeof(RuvoPreFilterBank));
static_assert(sizeof(IsacPitchAnalysisState) == sizeof(RuvoPitchAnalysis));

// Glottal pulses at f0 (an integer period at 16 kHz) through two formant
// resonators (700 and 1200 Hz).
std::vector<float> VoicedPulses(double f0, size_t samples) {
  std::vector<float> x(samples, 0.0f);
  // The period is rounded to whole input samples. For example, 160 Hz gives 100 samples, which is
  // a lag of 50 in the lower band.
  const size_t period = static_cast<size_t>(std::lround(kPitchRate / f0));
  for (size_t n = 0; n < samples; n += period)
    x[n] = 8000.0f;
  for (double formant : {700.0, 1200.0}) {
    // The pole radius sets a bandwidth of about 100 Hz. The factor (1 - b1 - b2) below makes the
    // resonator's gain at DC equal to 1, so the pulse level survives both passes.
    const double r = std::exp(-std::numbers::pi * 100.0 / kPitchRate);
    const double b1 = 2 * r * std::cos(2 * std::numbers::pi * formant / kPitchRate), b2 = -r * r;
    double y1 = 0, y2 = 0;
    // The resonator filters in place. The second formant pass runs on the output of the first, so
    // the two resonators act in series.
    for (float& v : x) {
      const double y = (1 - b1 - b2) * v + b1 * y1 + b2 * y2;
      y2 = y1;
      y1 = y;
      v = static_cast<float>(y);
    }
  }
  return x;
}

struct PitchTestSignal {
  std::string name;
  std::vector<float> samples;
};

std::vector<PitchTestSignal> PitchTestSignals() {
  // A fixed seed keeps the noise, and with it every comparison, the same from run to run.
  SignalRandom random(71);
  const size_t seconds3 = 3 * kPitchRate;
  std::vector<PitchTestSignal> signals;
  signals.push_back({"voiced 160 Hz", VoicedPulses(160, seconds3)});
  signals.push_back({"white noise", WhiteNoise(random, seconds3, 3000)});
  signals.push_back({"chirp", LogSweep(kPitchRate, 80, 7000, 8000, seconds3)});
  // Noise with an amplitude of 3 gives a low-energy case that only the estimator's own floors
  // guard.
  signals.push_back({"near silence", WhiteNoise(random, seconds3, 3)});
  signals.push_back({"speech-like", SpeechLike(random, kPitchRate, seconds3, -24)});
  const std::vector<int16_t> spoken =
      SpokenSentence("Four pitch lags and four gains for every block of speech.", kPitchRate, 1);
  signals.push_back({"spoken", ToFloat(spoken)});
  return signals;
}

// Gives the largest absolute difference divided by the largest magnitude in b. For example, a peak
// of 100 and a worst difference of 0.5 give 0.005. When b is all zero, the raw error is returned,
// so an all-zero reference still demands exact equality.
double PitchRelativeDifference(const double* a, const double* b, int n) {
  double peak = 0, error = 0;
  for (int i = 0; i < n; ++i) {
    peak = std::max(peak, std::fabs(b[i]));
    error = std::max(error, std::fabs(a[i] - b[i]));
  }
  return peak > 0 ? error / peak : error;
}

// Our split and analysis against the reference's, block by block with
// carried state.
TEST(RuvoPitchAnalysisTest, MatchesThePublishedEstimator) {
  for (const PitchTestSignal& signal : PitchTestSignals()) {
    SCOPED_TRACE(signal.name);
    // At least ten blocks are needed so that state carried across blocks takes part in the
    // comparison.
    ASSERT_GE(signal.samples.size(), static_cast<size_t>(10 * kPitchBlock));
    RuvoPreFilterBank bank;
    IsacPreFilterBankState reference_bank;
    RuvoPreFilterBank_Init(&bank);
    WebRtcIsac_InitPreFilterbank(&reference_bank);
    RuvoPitchAnalysis analysis;
    IsacPitchAnalysisState reference_analysis;
    RuvoPitchAnalysis_Init(&analysis);
    WebRtcIsac_InitPitchAnalysis(&reference_analysis);
    double worst_split = 0, worst_lag = 0, worst_gain = 0, worst_out = 0;
    // A trailing partial block is dropped.
    for (size_t start = 0; start + kPitchBlock <= signal.samples.size(); start += kPitchBlock) {
      std::vector<float> block(signal.samples.begin() + start,
                               signal.samples.begin() + start + kPitchBlock);
      float lower[240], upper[240], reference_lower[240], reference_upper[240];
      double lower_la[240], upper_la[240], reference_lower_la[240], reference_upper_la[240];
      RuvoPreFilterBank_SplitAndFilter(&bank, block.data(), lower, upper, lower_la, upper_la);
      WebRtcIsac_SplitAndFilterFloat(block.data(), reference_lower, reference_upper,
                                     reference_lower_la, reference_upper_la, &reference_bank);
      // The float bands are copied to double so that the same difference measure serves all four
      // outputs.
      std::vector<double> ours(lower, lower + 240), theirs(reference_lower, reference_lower + 240);
      worst_split = std::max(worst_split, PitchRelativeDifference(ours.data(), theirs.data(), 240));
      ours.assign(upper, upper + 240);
      theirs.assign(reference_upper, reference_upper + 240);
      worst_split = std::max(worst_split, PitchRelativeDifference(ours.data(), theirs.data(), 240));
      worst_split = std::max(worst_split, PitchRelativeDifference(lower_la, reference_lower_la, 240));
      worst_split = std::max(worst_split, PitchRelativeDifference(upper_la, reference_upper_la, 240));

      double out[264], reference_out[264], lags[4], gains[4], reference_lags[4],
          reference_gains[4];
      // The pitch analysis is fed the look-ahead lower band, not `lower`.
      RuvoPitchAnalysis_Process(&analysis, lower_la, out, lags, gains);
      WebRtcIsac_PitchAnalysis(lower_la, reference_out, &reference_analysis, reference_lags,
                               reference_gains);
      for (int k = 0; k < 4; ++k) {
        worst_lag = std::max(worst_lag, std::fabs(lags[k] - reference_lags[k]));
        worst_gain = std::max(worst_gain, std::fabs(gains[k] - reference_gains[k]));
      }
      worst_out = std::max(worst_out, PitchRelativeDifference(out, reference_out, 264));
    }
    // The same algorithm in the same order of operations: identical.
    EXPECT_EQ(worst_split, 0.0);
    EXPECT_EQ(worst_lag, 0.0);
    EXPECT_EQ(worst_gain, 0.0);
    EXPECT_EQ(worst_out, 0.0);
  }
}

// The forms that give only what the detector reads (the look-ahead lower
// band; the lags and gains) beside the full ones, block by block: the same
// bits.
TEST(RuvoPitchAnalysisTest, LeavingOutTheUnreadOutputsKeepsTheReadOnes) {
  for (const PitchTestSignal& signal : PitchTestSignals()) {
    SCOPED_TRACE(signal.name);
    RuvoPreFilterBank full_bank, lean_bank;
    RuvoPreFilterBank_Init(&full_bank);
    RuvoPreFilterBank_Init(&lean_bank);
    RuvoPitchAnalysis full, lean;
    RuvoPitchAnalysis_Init(&full);
    RuvoPitchAnalysis_Init(&lean);
    // Each state stays on its own path for the whole signal: `lean` always runs with a NULL output
    // and `full` never does, as the header requires.
    for (size_t start = 0; start + kPitchBlock <= signal.samples.size(); start += kPitchBlock) {
      float lower[240], upper[240];
      double lower_la[240], upper_la[240], lean_la[240], out[264];
      RuvoPreFilterBank_SplitAndFilter(&full_bank, &signal.samples[start], lower, upper, lower_la,
                                       upper_la);
      RuvoPreFilterBank_LowerLookahead(&lean_bank, &signal.samples[start], lean_la);
      // memcmp compares bits, so even a difference in the sign of a zero fails here.
      ASSERT_EQ(std::memcmp(lower_la, lean_la, sizeof(lean_la)), 0) << "block at " << start;
      double lags[4], gains[4], lean_lags[4], lean_gains[4];
      RuvoPitchAnalysis_Process(&full, lower_la, out, lags, gains);
      // With NULL, the look-ahead pre-filter is skipped. The lags and gains must still match bit
      // for bit.
      RuvoPitchAnalysis_Process(&lean, lean_la, nullptr, lean_lags, lean_gains);
      ASSERT_EQ(std::memcmp(lags, lean_lags, sizeof(lags)), 0) << "block at " << start;
      ASSERT_EQ(std::memcmp(gains, lean_gains, sizeof(gains)), 0) << "block at " << start;
    }
  }
}

TEST(RuvoPitchAnalysisTest, VoicedSignalsGiveTheirPeriod) {
  // The expected lags are 80, 50, 40 and 32 lower-band samples, all inside [20, 140].
  for (double f0 : {100.0, 160.0, 200.0, 250.0}) {
    const std::vector<float> x = VoicedPulses(f0, 2 * kPitchRate);
    RuvoPreFilterBank bank;
    RuvoPreFilterBank_Init(&bank);
    RuvoPitchAnalysis analysis;
    RuvoPitchAnalysis_Init(&analysis);
    for (size_t start = 0, block = 0; start + kPitchBlock <= x.size();
         start += kPitchBlock, ++block) {
      float lower[240], upper[240];
      double lower_la[240], upper_la[240], out[264], lags[4], gains[4];
      RuvoPreFilterBank_SplitAndFilter(&bank, &x[start], lower, upper, lower_la, upper_la);
      RuvoPitchAnalysis_Process(&analysis, lower_la, out, lags, gains);
      // Block 0 is skipped because it starts from the zeroed buffers and lag 50 that Init leaves.
      // The test allows a tolerance of one sample.
      if (block == 0)
        continue;
      for (int k = 0; k < 4; ++k)
        ASSERT_NEAR(lags[k], 8000.0 / f0, 1.0) << f0 << " Hz, block " << block << " lag " << k;
    }
  }
}

TEST(RuvoPitchAnalysisTest, LagsAndGainsStayInRange) {
  for (const PitchTestSignal& signal : PitchTestSignals()) {
    SCOPED_TRACE(signal.name);
    RuvoPreFilterBank bank;
    RuvoPreFilterBank_Init(&bank);
    RuvoPitchAnalysis analysis;
    RuvoPitchAnalysis_Init(&analysis);
    for (size_t start = 0; start + kPitchBlock <= signal.samples.size(); start += kPitchBlock) {
      float lower[240], upper[240];
      double lower_la[240], upper_la[240], out[264], lags[4], gains[4];
      RuvoPreFilterBank_SplitAndFilter(&bank, &signal.samples[start], lower, upper, lower_la,
                                       upper_la);
      RuvoPitchAnalysis_Process(&analysis, lower_la, out, lags, gains);
      // The header's ranges are checked on every signal, including noise, the chirp and near
      // silence.
      for (int k = 0; k < 4; ++k) {
        ASSERT_GE(lags[k], 20.0);
        ASSERT_LE(lags[k], 140.0);
        ASSERT_GE(gains[k], 0.0);
        ASSERT_LE(gains[k], 0.45);
      }
    }
  }
}

TEST(RuvoPitchAnalysisTest, InitStartsFromLag50AndGain0) {
  RuvoPitchAnalysis analysis;
  // Filling the state with non-zero bytes makes any field that Init leaves untouched show up in
  // the checks below.
  memset(&analysis, 0x5A, sizeof(analysis));
  RuvoPitchAnalysis_Init(&analysis);
  EXPECT_EQ(analysis.weighted_filter.previous_lag, 50.0);
  EXPECT_EQ(analysis.filter.previous_lag, 50.0);
  EXPECT_EQ(analysis.weighted_filter.previous_gain, 0.0);
  EXPECT_EQ(analysis.filter.previous_gain, 0.0);
  EXPECT_EQ(analysis.decimated[0], 0.0);
  // The first window value is compared with the window's formula evaluated at index 0.
  EXPECT_NEAR(analysis.weighting.window[0],
              std::pow(std::sin(3.14159265 * (0.3 * 0.5 / 240 + 0.7 * 0.25 / 57600)), 2), 1e-15);
}

// Returns, in dB, the energy of the wanted band over that of the other band. With lower_band set,
// this is lower / upper.
double PitchBandEnergyDb(const std::vector<float>& tone, bool lower_band) {
  RuvoPreFilterBank bank;
  RuvoPreFilterBank_Init(&bank);
  double energy[2] = {0, 0};
  for (size_t start = 0, block = 0; start + kPitchBlock <= tone.size();
       start += kPitchBlock, ++block) {
    float lower[240], upper[240];
    double lower_la[240], upper_la[240];
    RuvoPreFilterBank_SplitAndFilter(&bank, &tone[start], lower, upper, lower_la, upper_la);
    // The first two blocks are left out so that the filters' start-up transient does not count.
    if (block < 2)
      continue;  // Past the filters' onset.
    for (int k = 0; k < 240; ++k) {
      energy[0] += static_cast<double>(lower[k]) * lower[k];
      energy[1] += static_cast<double>(upper[k]) * upper[k];
    }
  }
  return 10 * std::log10(lower_band ? energy[0] / energy[1] : energy[1] / energy[0]);
}

TEST(RuvoPreFilterBankTest, SplitsLowAndHighTones) {
  // A 1000 Hz tone must put at least 30 dB more energy, a factor of 1000, in the lower band. A
  // 6000 Hz tone must do the same in the upper band.
  EXPECT_GE(PitchBandEnergyDb(Sine(kPitchRate, 1000, 10000, 10 * kPitchBlock), true), 30.0);
  EXPECT_GE(PitchBandEnergyDb(Sine(kPitchRate, 6000, 10000, 10 * kPitchBlock), false), 30.0);
}

}  // namespace
