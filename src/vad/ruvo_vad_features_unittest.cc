/*
 * Tests the extractor's parts and the extractor itself. The pole-zero high-pass is checked against
 * its transfer function and across split calls, and the real DFT against a direct sum and against
 * its leading-samples form. The spectral peak search is checked against a fine-grid search.
 * Extract runs on silent and voiced blocks, with the high-pass, band split and pitch chain
 * replayed by hand. A 200 Hz pulse train through a 700 Hz resonance serves as voiced input, and
 * the last test checks refused layouts, failing allocations and that Extract allocates nothing.
 */
#include "src/vad/ruvo_vad_features.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "src/vad/ruvo_pitch_analysis.h"
#include "src/vad/ruvo_pole_zero_filter.h"
#include "src/vad/ruvo_pre_filter_bank.h"
#include "src/vad/ruvo_vad_rdft.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace {

using ScopedPoleZero = tamrel::test::RuvoScoped<RuvoPoleZeroFilter, RuvoPoleZeroFilter_Free>;
using ScopedFeatures = tamrel::test::RuvoScoped<RuvoVadFeatures, RuvoVadFeatures_Free>;

// The extractor's input high-pass.
const float kTestHighPassNum[3] = {0.974827f, -1.949650f, 0.974827f};
// Must match the extractor's own high-pass, since the tests that replay its chain compare exact
// values.
const float kTestHighPassDen[3] = {1.0f, -1.971999f, 0.972457f};

ScopedPoleZero MakeHighPass() {
  return ScopedPoleZero(RuvoPoleZeroFilter_Create(kTestHighPassNum, 2, kTestHighPassDen, 2));
}

TEST(RuvoPoleZeroFilterTest, HighPassMagnitudeFollowsItsTransferFunction) {
  for (double frequency : {20.0, 60.0, 200.0, 1000.0}) {
    // Four seconds of a 10000-amplitude tone per frequency, rounded to 16 bits.
    const std::vector<int16_t> in = tamrel::test::ToS16(
        tamrel::test::Sine(16000, frequency, 10000.0, 16000 * 4));
    ScopedPoleZero filter = MakeHighPass();
    std::vector<float> out(in.size());
    ASSERT_EQ(RuvoPoleZeroFilter_Filter(filter.get(), in.data(), in.size(), out.data()), 0);
    // After two seconds of settling, against the input's own tone (it is
    // rounded to 16 bits).
    const std::vector<float> in_float = tamrel::test::ToFloat(in);
    // 32000 samples = 2 s at 16 kHz, past the filter's start-up transient.
    const std::span<const float> settled_in = std::span<const float>(in_float).subspan(32000);
    const std::span<const float> settled_out = std::span<const float>(out).subspan(32000);
    // Gain in dB as the ratio of the tone's amplitude after and before the filter.
    const double measured_db =
        20.0 * std::log10(tamrel::test::ToneAmplitude(settled_out, 16000, frequency) /
                          tamrel::test::ToneAmplitude(settled_in, 16000, frequency));
    // With z = e^{-jω}, Horner's rule from the last coefficient gives b0 + b1 z + b2 z², the
    // transfer function evaluated at z^-1 = e^{-jω}.
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * frequency / 16000.0);
    std::complex<double> num = 0.0;
    std::complex<double> den = 0.0;
    for (int k = 2; k >= 0; --k) {
      num = num * z + static_cast<double>(kTestHighPassNum[k]);
      den = den * z + static_cast<double>(kTestHighPassDen[k]);
    }
    EXPECT_NEAR(measured_db, 20.0 * std::log10(std::abs(num / den)), 0.01) << frequency << " Hz";
  }
}

TEST(RuvoPoleZeroFilterTest, KeepsItsHistoryAcrossCallsOfAnyLength) {
  tamrel::test::SignalRandom random(3);
  const std::vector<int16_t> in =
      tamrel::test::ToS16(tamrel::test::WhiteNoise(random, 1000, 3000.0));
  // An order-5 filter, so that calls shorter than the order occur, and the
  // high-pass, whose second-order loop hands its history to and from the
  // general one (single samples) with the same bits.
  const float num[6] = {0.5f, -0.2f, 0.1f, 0.05f, -0.03f, 0.01f};
  const float den[4] = {1.0f, -0.5f, 0.2f, -0.1f};
  const auto make_filters = [&](bool high_pass) {
    return high_pass ? RuvoPoleZeroFilter_Create(kTestHighPassNum, 2, kTestHighPassDen, 2)
                     : RuvoPoleZeroFilter_Create(num, 5, den, 3);
  };
  for (bool high_pass : {false, true}) {
    SCOPED_TRACE(high_pass ? "high-pass" : "order 5");
    ScopedPoleZero whole(make_filters(high_pass));
    ScopedPoleZero pieces(make_filters(high_pass));
    std::vector<float> expected(in.size());
    std::vector<float> out(in.size());
    RuvoPoleZeroFilter_Filter(whole.get(), in.data(), in.size(), expected.data());
    size_t at = 0;
    // Pieces of 1, 2, 7, 3, 160, 4, 1, 1 and 500 (679 samples), then the remaining 321; the pieces
    // shorter than 5 are shorter than the order.
    for (size_t length : {1, 2, 7, 3, 160, 4, 1, 1, 500})
      RuvoPoleZeroFilter_Filter(pieces.get(), &in[at], length, &out[at]), at += length;
    RuvoPoleZeroFilter_Filter(pieces.get(), &in[at], in.size() - at, &out[at]);
    // Exact equality: splitting the input must not change a single float.
    EXPECT_EQ(out, expected);
  }
}

TEST(RuvoPoleZeroFilterTest, NormalisesByTheFirstDenominatorCoefficientAndRefusesBadOnes) {
  const float num[3] = {1.0f, 2.0f, 3.0f};
  const float den[3] = {2.0f, 1.0f, 0.5f};
  ScopedPoleZero filter(RuvoPoleZeroFilter_Create(num, 2, den, 2));
  ASSERT_TRUE(filter);
  float b[3];
  float a[3];
  // Expected as {1, 2, 3} / 2 and {2, 1, 0.5} / 2.
  RuvoPoleZeroFilter_GetCoefficients(filter.get(), b, a);
  EXPECT_EQ(std::vector<float>(b, b + 3), (std::vector<float>{0.5f, 1.0f, 1.5f}));
  EXPECT_EQ(std::vector<float>(a, a + 3), (std::vector<float>{1.0f, 0.5f, 0.25f}));

  const float zero_den[3] = {0.0f, 1.0f, 0.5f};
  // An order-25 numerator, refused by Create; the rest of the array is zero.
  float long_num[26] = {1.0f};
  EXPECT_EQ(RuvoPoleZeroFilter_Create(num, 2, zero_den, 2), nullptr);
  EXPECT_EQ(RuvoPoleZeroFilter_Create(long_num, 25, den, 2), nullptr);
  EXPECT_EQ(RuvoPoleZeroFilter_Create(nullptr, 2, den, 2), nullptr);
  int16_t in[4] = {1, 2, 3, 4};
  float out[4];
  EXPECT_EQ(RuvoPoleZeroFilter_Filter(filter.get(), nullptr, 4, out), -1);
  EXPECT_EQ(RuvoPoleZeroFilter_Filter(filter.get(), in, 4, nullptr), -1);
  RuvoPoleZeroFilter_Free(nullptr);
}

TEST(RuvoVadRdftTest, AgreesWithADirectTransformInOourasLayout) {
  constexpr size_t kN = 512;
  tamrel::test::SignalRandom random(512);
  std::vector<float> x(kN);
  for (float& v : x)
    v = static_cast<float>(random.Gaussian());
  std::vector<float> a = x;
  std::vector<size_t> work(kN / 2, 0);
  std::vector<float> table(kN / 2);
  // A forward transform in place, with work starting zeroed and set by the call.
  RuvoVadRdft(kN, 1, a.data(), work.data(), table.data());
  EXPECT_NE(work[0], 0u);
  EXPECT_NE(work[1], 0u);
  for (size_t k = 0; k <= kN / 2; ++k) {
    double re = 0.0;
    double im = 0.0;  // the sine-sign imaginary part
    for (size_t j = 0; j < kN; ++j) {
      re += x[j] * std::cos(2.0 * M_PI * static_cast<double>(j * k) / kN);
      im += x[j] * std::sin(2.0 * M_PI * static_cast<double>(j * k) / kN);
    }
    // Packing: a[0] holds bin 0, a[1] the real bin n/2, and a[2k], a[2k+1] bin k with the +sin
    // imaginary sign.
    if (k == 0) {
      EXPECT_NEAR(a[0], re, 1e-3);
    } else if (k == kN / 2) {
      EXPECT_NEAR(a[1], re, 1e-3);
    } else {
      EXPECT_NEAR(a[2 * k], re, 1e-3) << "bin " << k;
      EXPECT_NEAR(a[2 * k + 1], im, 1e-3) << "bin " << k;
    }
  }
  // The inverse gives n/2 times the samples back.
  RuvoVadRdft(kN, -1, a.data(), work.data(), table.data());
  for (size_t j = 0; j < kN; ++j)
    ASSERT_NEAR(a[j], x[j] * kN / 2, 1e-3) << j;
}

// With only the first samples nonzero, the transform that leaves out the
// butterflies adding zeros gives the full transform's values.
TEST(RuvoVadRdftTest, LeadingSamplesFormGivesTheFullTransformsValues) {
  struct Case {
    size_t n;
    size_t leading;
  };
  // Leading counts from 1 to 600, including counts at and past n (512, 600), and sizes 8 and 1024.
  const Case kCases[] = {{512, 17}, {512, 1}, {512, 2}, {512, 3}, {512, 33},
                         {512, 256}, {512, 300}, {512, 512}, {512, 600}, {8, 3}, {1024, 17}};
  tamrel::test::SignalRandom random(17);
  for (const Case& c : kCases) {
    std::vector<float> full(c.n, 0.0f);
    for (size_t j = 0; j < std::min(c.leading, c.n); ++j)
      full[j] = static_cast<float>(random.Gaussian());
    std::vector<float> leading = full;
    std::vector<size_t> work(c.n / 2, 0), leading_work(c.n / 2, 0);
    std::vector<float> table(c.n / 2), leading_table(c.n / 2);
    RuvoVadRdft(c.n, 1, full.data(), work.data(), table.data());
    RuvoVadRdft_ForwardLeading(c.n, leading.data(), c.leading, leading_work.data(),
                               leading_table.data());
    for (size_t k = 0; k < c.n; ++k)
      ASSERT_EQ(leading[k], full[k]) << c.n << " " << c.leading << " " << k;
  }
  // Sizes it does not take are left alone.
  std::vector<float> big(2048, 1.0f);
  std::vector<size_t> work(1024, 0);
  std::vector<float> table(1024);
  // big[5] staying 1 shows the 2048-point array was not transformed.
  RuvoVadRdft_ForwardLeading(2048, big.data(), 3, work.data(), table.data());
  EXPECT_EQ(big[5], 1.0f);
}

// A(z) = 1 - 2 r cos(theta) z^-1 + r^2 z^-2 with its resonance at `hz`.
std::vector<double> Resonance(double hz, double r) {
  // Roots r·e^{±jθ} with θ = 2π·hz/16000, so |A|² dips near hz; the other 14 coefficients stay
  // zero.
  std::vector<double> a(17, 0.0);
  a[0] = 1.0;
  a[1] = -2.0 * r * std::cos(2.0 * M_PI * hz / 16000.0);
  a[2] = r * r;
  return a;
}

double PeakHz(const std::vector<double>& a) {
  // 256 = 512 / 2 entries, the sizes the extractor uses.
  std::vector<size_t> work(256, 0);
  std::vector<float> table(256);
  return RuvoVadFeatures_SpectralPeakHz(a.data(), work.data(), table.data());
}

// The first local minimum of |A|^2 on a 0.1 Hz grid, in double: where the
// envelope 1 / |A|^2 has its first peak.
double FirstEnvelopePeakHz(const std::vector<double>& a) {
  auto power = [&](double hz) {
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hz / 16000.0);
    std::complex<double> sum = 0.0;
    for (size_t k = a.size(); k-- > 0;)
      sum = sum * z + a[k];
    return std::norm(sum);
  };
  // Starts at 0.1 Hz, so 0 Hz is never a peak here; the test is strict on the lower side and
  // non-strict on the upper side.
  for (double hz = 0.1; hz < 8000.0; hz += 0.1) {
    if (power(hz) < power(hz - 0.1) && power(hz) <= power(hz + 0.1))
      return hz;
  }
  return 0.0;
}

TEST(RuvoVadFeaturesTest, SpectralPeakFindsTheFirstResonance) {
  std::vector<double> two(17, 0.0);
  const std::vector<double> low = Resonance(700.0, 0.9);
  const std::vector<double> high = Resonance(2500.0, 0.9);
  // Convolving the two quadratics gives a fourth-order A with dips near both 700 and 2500 Hz.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      two[i + j] += low[i] * high[j];
  }
  const struct {
    const char* name;
    std::vector<double> a;
    double nominal_hz;
  } kCases[] = {
      {"500 Hz", Resonance(500.0, 0.95), 500.0},
      {"1500 Hz", Resonance(1500.0, 0.95), 1500.0},
      {"700 and 2500 Hz", two, 700.0},
  };
  for (const auto& c : kCases) {
    const double found = PeakHz(c.a);
    // Within one bin (31.25 Hz) of the fine-grid answer, and within two bins of the nominal
    // resonance.
    EXPECT_NEAR(found, FirstEnvelopePeakHz(c.a), 31.25) << c.name;
    EXPECT_NEAR(found, c.nominal_hz, 2 * 31.25) << c.name;
  }
  // A minimum of |A|^2 only at bin 255 counts as the Nyquist bin.
  EXPECT_EQ(PeakHz(Resonance(255 * 31.25, 0.999)), 8000.0);
  // A flat |A|^2, or one falling all the way to the Nyquist bin, has no peak.
  std::vector<double> flat(17, 0.0);
  flat[0] = 1.0;
  EXPECT_EQ(PeakHz(flat), 0.0);
  std::vector<double> falling = flat;
  // A = 1 + 0.9 z^-1 has |A|² = 1.81 + 1.8 cos ω, falling from 3.61 at DC to 0.01 at Nyquist, so
  // bin 255 is never below the Nyquist bin; the flat A has every bin equal and no strict minimum.
  falling[1] = 0.9;
  EXPECT_EQ(PeakHz(falling), 0.0);
}

// A voiced 30 ms block at 16 kHz: a 200 Hz pulse train through a resonance.
std::vector<int16_t> VoicedBlocks(int blocks) {
  // A pulse every 80 samples (200 Hz at 16 kHz) through a two-pole resonator of radius 0.97 at 700
  // Hz.
  std::vector<float> x(static_cast<size_t>(480 * blocks));
  double y1 = 0.0;
  double y2 = 0.0;
  const double c = 2.0 * 0.97 * std::cos(2.0 * M_PI * 700.0 / 16000.0);
  for (size_t n = 0; n < x.size(); ++n) {
    const double pulse = n % 80 == 0 ? 3000.0 : 0.0;
    const double y = pulse + c * y1 - 0.97 * 0.97 * y2;
    y2 = y1;
    y1 = y;
    x[n] = static_cast<float>(y);
  }
  return tamrel::test::ToS16(x);
}

TEST(RuvoVadFeaturesTest, QuietSubframeMakesTheBlockSilent) {
  ScopedFeatures features(RuvoVadFeatures_Create(16000, 160, 3));
  ASSERT_TRUE(features);
  // 20 ms of a faded 700 Hz tone, then 10 ms of digital silence: after the
  // high-pass the last subframe's RMS is far below 5.
  std::vector<int16_t> block(480, 0);
  // 320 samples = 20 ms under a Hann fade, so no step reaches the high-pass; the last 160 samples
  // stay zero.
  for (size_t n = 0; n < 320; ++n) {
    const double fade = 0.5 * (1.0 - std::cos(2.0 * M_PI * n / 320.0));
    block[n] = static_cast<int16_t>(
        std::lround(3000.0 * std::sin(2.0 * M_PI * 700.0 * n / 16000.0) * fade));
  }
  // Sentinel 7s: each triple still summing to 21 shows the silent block wrote nothing.
  double gain[3] = {7, 7, 7}, pitch[3] = {7, 7, 7}, peak[3] = {7, 7, 7};
  EXPECT_EQ(RuvoVadFeatures_Extract(features.get(), block.data(), 480, gain, pitch, peak), 1);
  for (int j = 0; j < 3; ++j)
    EXPECT_EQ(gain[j] + pitch[j] + peak[j], 21.0);
  // A silent block leaves the pitch state alone: the next loud block starts
  // from the start values, as on a fresh extractor.
  ScopedFeatures fresh(RuvoVadFeatures_Create(16000, 160, 3));
  const std::vector<int16_t> voiced = VoicedBlocks(1);
  double fresh_gain[3], fresh_pitch[3], fresh_peak[3];
  // The two extractors differ in high-pass memory and kept history, so only the first log gain is
  // compared, and only within 0.05.
  ASSERT_EQ(RuvoVadFeatures_Extract(features.get(), voiced.data(), 480, gain, pitch, peak), 0);
  ASSERT_EQ(RuvoVadFeatures_Extract(fresh.get(), voiced.data(), 480, fresh_gain, fresh_pitch,
                                    fresh_peak),
            0);
  EXPECT_NEAR(gain[0], fresh_gain[0], 0.05);
}

TEST(RuvoVadFeaturesTest, LoudBlocksGiveThreeValuesInterpolatedFromThePitchSubframes) {
  const std::vector<int16_t> signal = VoicedBlocks(4);
  ScopedFeatures features(RuvoVadFeatures_Create(16000, 160, 3));
  // The same chain, step by step: high-pass, band split, pitch analysis.
  ScopedPoleZero high_pass = MakeHighPass();
  RuvoPreFilterBank bank;
  RuvoPreFilterBank_Init(&bank);
  RuvoPitchAnalysis analysis;
  RuvoPitchAnalysis_Init(&analysis);
  // The same start values as the extractor's.
  double previous_gain = -2.0;  // the start values
  double previous_lag = 50.0;
  for (int b = 0; b < 4; ++b) {
    double gain[3], pitch[3], peak[3];
    ASSERT_EQ(RuvoVadFeatures_Extract(features.get(), &signal[480 * b], 480, gain, pitch, peak),
              0);
    float filtered[480];
    RuvoPoleZeroFilter_Filter(high_pass.get(), &signal[480 * b], 480, filtered);
    float lower[240], upper[240];
    double lower_la[240], upper_la[240], out[264], lags[4], gains[4];
    // Relies on SplitAndFilter's lower lookahead matching what the extractor gets from
    // LowerLookahead, since the comparison below allows only 1e-9.
    RuvoPreFilterBank_SplitAndFilter(&bank, filtered, lower, upper, lower_la, upper_la);
    RuvoPitchAnalysis_Process(&analysis, lower_la, out, lags, gains);
    double log_gains[4];
    for (int m = 0; m < 4; ++m)
      log_gains[m] = std::log(gains[m] + 1e-12);
    // The extractor's weights written out: 5/6 and 1/6 for the first two subframes, then 1/2 and
    // 1/2.
    const double expected_gain[3] = {5.0 / 6.0 * log_gains[0] + previous_gain / 6.0,
                                     5.0 / 6.0 * log_gains[1] + log_gains[2] / 6.0,
                                     0.5 * (log_gains[2] + log_gains[3])};
    const double expected_lag[3] = {5.0 / 6.0 * lags[0] + previous_lag / 6.0,
                                    5.0 / 6.0 * lags[1] + lags[2] / 6.0, 0.5 * (lags[2] + lags[3])};
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(gain[j], expected_gain[j], 1e-9) << "block " << b << " subframe " << j;
      // 8000 / lag turns the interpolated lag into Hz.
      EXPECT_NEAR(pitch[j], 8000.0 / expected_lag[j], 1e-9) << "block " << b;
      // The resonance at 700 Hz is the envelope's first peak.
      EXPECT_NEAR(peak[j], 700.0, 62.5) << "block " << b << " subframe " << j;
    }
    // The last pitch subframe carries into the next block, as in the extractor.
    previous_gain = log_gains[3];
    previous_lag = lags[3];
  }
}

TEST(RuvoVadFeaturesTest, RefusesOtherLayoutsAndAllocatesOnlyAtCreation) {
  EXPECT_EQ(RuvoVadFeatures_Create(8000, 160, 3), nullptr);
  EXPECT_EQ(RuvoVadFeatures_Create(16000, 320, 3), nullptr);
  EXPECT_EQ(RuvoVadFeatures_Create(16000, 160, 2), nullptr);
  // Runs Create and Free while allocations fail; the count it returns must be above zero.
  EXPECT_GT(tamrel::test::ExpectEveryAllocationFailureHandled([] {
              RuvoVadFeatures* features = RuvoVadFeatures_Create(16000, 160, 3);
              RuvoVadFeatures_Free(features);
              return features != nullptr;
            }),
            0u);
  ScopedFeatures features(RuvoVadFeatures_Create(16000, 160, 3));
  const std::vector<int16_t> signal = VoicedBlocks(2);
  double gain[3], pitch[3], peak[3];
  // Both blocks are loud, so the whole pitch and LPC path runs while allocations are counted.
  EXPECT_EQ(tamrel::test::RuvoAllocationsDuring([&] {
              RuvoVadFeatures_Extract(features.get(), signal.data(), 480, gain, pitch, peak);
              RuvoVadFeatures_Extract(features.get(), &signal[480], 480, gain, pitch, peak);
            }),
            0u);
  EXPECT_EQ(RuvoVadFeatures_Extract(features.get(), nullptr, 480, gain, pitch, peak), -1);
  RuvoVadFeatures_Reset(nullptr);
  RuvoVadFeatures_Free(nullptr);
}

}  // namespace
