// The spectral envelope: its sizes, the shared spectral smoothing against
// numpy, the envelope of a pulse train through a resonance against the
// filter's response (scipy), silence, and the window's left edge.
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/spectral_envelope.h"

#include <cmath>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/spectral_smoothing.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_dsp_oracle.h"

namespace tamrel::kelvora::tts {
namespace {

// Every digit of `value`, for the oracle's command line.
std::string Exact(double value) {
  std::ostringstream out;
  out << std::setprecision(17) << value;
  return out.str();
}

// The envelope of `samples` with F0 `f0` in every one of `frames` frames.
std::vector<double> Envelope(const std::vector<double>& samples, int32_t fs, double f0,
                             size_t frames, double period_ms, int32_t* fft_size) {
  VocoderAnalysisOptions options;
  options.frame_period_ms = period_ms;
  VocoderAnalysis analysis;
  analysis.f0.assign(frames, f0);
  std::vector<double> spectrogram;
  EXPECT_TRUE(EstimateSpectralEnvelope(samples, fs, options, analysis, fft_size, &spectrogram));
  return spectrogram;
}

TEST(SpectralEnvelopeTest, SizesOfTheAnalysis) {
  EXPECT_EQ(VocoderAnalysisFftSize(16000, 71), 1024);
  EXPECT_EQ(VocoderAnalysisFftSize(22050, 71), 1024);
  EXPECT_EQ(VocoderAnalysisFftSize(48000, 71), 2048);
  EXPECT_EQ(VocoderAnalysisFftSize(16000, 0), 0);
  // The 500 Hz fallback below 3·16000 / 1021 ≈ 47.01 Hz.
  EXPECT_EQ(EnvelopeF0(0.0, 16000, 1024), 500.0);
  EXPECT_EQ(EnvelopeF0(47.0, 16000, 1024), 500.0);
  EXPECT_EQ(EnvelopeF0(47.02, 16000, 1024), 47.02);
  EXPECT_EQ(EnvelopeHalfWindow(16000, 200), 120);
  EXPECT_EQ(LinearSmoothingMargin(16000, 1024, 2.0 * 200 / 3), 9);

  // Failures: the outputs are left alone.
  const std::vector<double> x(1600, 0.1);
  VocoderAnalysis analysis;
  analysis.f0.assign(21, 200.0);
  VocoderAnalysisOptions options;
  int32_t fft_size = 7;
  std::vector<double> spectrogram = {7.0};
  EXPECT_FALSE(EstimateSpectralEnvelope({}, 16000, options, analysis, &fft_size, &spectrogram));
  EXPECT_FALSE(EstimateSpectralEnvelope(x, 16000, options, {}, &fft_size, &spectrogram));
  EXPECT_FALSE(EstimateSpectralEnvelope(x, 16000, options, analysis, nullptr, &spectrogram));
  EXPECT_FALSE(EstimateSpectralEnvelope(x, 16000, options, analysis, &fft_size, nullptr));
  options.frame_period_ms = NAN;
  EXPECT_FALSE(EstimateSpectralEnvelope(x, 16000, options, analysis, &fft_size, &spectrogram));
  options = {};
  options.f0_floor = 0;
  EXPECT_FALSE(EstimateSpectralEnvelope(x, 16000, options, analysis, &fft_size, &spectrogram));
  EXPECT_EQ(fft_size, 7);
  EXPECT_EQ(spectrogram, std::vector<double>{7.0});
  // The lowest F0 analysed as itself still fits its window (1021 samples)
  // in N.
  options = {};
  analysis.f0.assign(21, 47.02);
  EXPECT_TRUE(EstimateSpectralEnvelope(x, 16000, options, analysis, &fft_size, &spectrogram));
  EXPECT_EQ(fft_size, 1024);
  EXPECT_EQ(spectrogram.size(), 21u * 513u);
}

TEST(SpectralEnvelopeTest, SmoothingAndDcCorrectionMatchNumpy) {
  struct Case {
    int32_t fs;
    int32_t n;
    double width;
    double f0;
  };
  const Case kCases[] = {
      {16000, 1024, 200.0 * 2 / 3, 200}, {22050, 2048, 47, 47}, {16000, 2048, 100, 100},
      {8000, 64, 1000, 900},  // margin 9 of a 33-bin spectrum; F0 past a quarter of it
  };
  int seed = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.fs << " " << c.n << " " << c.width);
    const size_t bins = static_cast<size_t>(c.n / 2 + 1);
    const std::vector<double> values = test::VocoderDspOracleValues(
        {"spectra", std::to_string(seed++), std::to_string(c.fs), std::to_string(c.n),
         Exact(c.width), Exact(c.f0)});
    ASSERT_EQ(values.size(), 5 * bins);
    std::span<const double> rest(values);
    const std::vector<double> power = test::TakeReal(&rest, bins);
    const std::vector<double> corrected = test::TakeReal(&rest, bins);
    const std::vector<double> smoothed = test::TakeReal(&rest, bins);
    const std::vector<double> signed_values = test::TakeReal(&rest, bins);
    const std::vector<double> signed_smoothed = test::TakeReal(&rest, bins);

    std::vector<double> ours = power;
    DcCorrection(c.fs, c.n, &ours, c.f0);
    std::vector<double> ours_smoothed;
    LinearSmoothing(power, c.fs, c.n, c.width, &ours_smoothed);
    std::vector<double> ours_signed;
    LinearSmoothingSigned(signed_values, c.fs, c.n, c.width, &ours_signed);
    ASSERT_EQ(ours_smoothed.size(), bins);
    ASSERT_EQ(ours_signed.size(), bins);
    for (size_t j = 0; j < bins; ++j) {
      EXPECT_NEAR(ours[j], corrected[j], 1e-9) << j;
      EXPECT_NEAR(ours_smoothed[j], smoothed[j], 1e-9) << j;
      EXPECT_NEAR(ours_signed[j], signed_smoothed[j], 1e-9) << j;
    }
  }
}

TEST(SpectralEnvelopeTest, PulsesThroughAResonanceGiveTheFilterResponse) {
  const int32_t fs = 16000;
  const std::vector<double> values =
      test::VocoderDspOracleValues({"resonance", "16000", "8000", "200", "800", "300"});
  ASSERT_EQ(values.size(), 8000u + 20u);
  std::span<const double> rest(values);
  const std::vector<double> x = test::TakeReal(&rest, 8000);
  const std::vector<double> response = test::TakeReal(&rest, 20);
  int32_t n = 0;
  const std::vector<double> envelope = Envelope(x, fs, 200.0, 101, 5.0, &n);
  ASSERT_EQ(n, 1024);
  ASSERT_EQ(envelope.size(), 101u * 513u);
  // Frames well inside the signal; harmonics 2 … 20 (400 … 4000 Hz), the
  // envelope read between bins in dB. The level is the pulses' own, so
  // shapes are compared after removing the mean difference.
  for (size_t frame : {30u, 50u, 70u}) {
    SCOPED_TRACE(frame);
    const double* row = envelope.data() + frame * 513;
    std::vector<double> difference;
    for (size_t k = 2; k <= 20; ++k) {
      const double bin = 200.0 * k * n / fs;
      const size_t a = static_cast<size_t>(bin);
      const double ours = 10.0 * std::log10(row[a]) +
                          (10.0 * std::log10(row[a + 1]) - 10.0 * std::log10(row[a])) * (bin - a);
      difference.push_back(ours - 10.0 * std::log10(response[k - 1]));
    }
    double mean = 0.0;
    for (double d : difference)
      mean += d / static_cast<double>(difference.size());
    for (size_t k = 0; k < difference.size(); ++k)
      EXPECT_NEAR(difference[k], mean, 1.5) << "harmonic " << k + 2;
  }
}

TEST(SpectralEnvelopeTest, SilenceAndTheLeftEdge) {
  int32_t n = 0;
  const std::vector<double> silent = Envelope(std::vector<double>(4000, 0.0), 16000, 0.0, 51, 5.0, &n);
  for (double value : silent)
    ASSERT_NEAR(std::log(value / 1e-18), 0.0, 1e-3);

  // Frame 0 reads sample 0 before the range: it equals a frame one window
  // half (120 samples at 200 Hz) into the range with 120 copies of sample 0
  // in front, frame 1 at 7.5 ms.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> uniform(-0.5, 0.5);
  std::vector<double> x(2000);
  for (double& value : x)
    value = uniform(random);
  std::vector<double> padded(120, x[0]);
  padded.insert(padded.end(), x.begin(), x.end());
  const std::vector<double> edge = Envelope(x, 16000, 200.0, 3, 7.5, &n);
  const std::vector<double> inside = Envelope(padded, 16000, 200.0, 3, 7.5, &n);
  EXPECT_EQ(std::vector<double>(edge.begin(), edge.begin() + 513),
            std::vector<double>(inside.begin() + 513, inside.begin() + 1026));
}

}  // namespace
}  // namespace tamrel::kelvora::tts
