// The band aperiodicity: the noise generator, the layout per rate, rows
// left fully aperiodic, a clean and a noisy harmonic signal, determinism;
// and the analysis driver that runs the three estimators.
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/aperiodicity.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_analysis.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_dsp_oracle.h"

namespace tamrel::kelvora::tts {
namespace {

// Harmonics of 200 Hz up to 4 kHz with amplitudes 1/k.
std::vector<double> Harmonic200(int32_t fs, size_t count) {
  std::vector<double> x(count, 0.0);
  // Twenty harmonics reach 20·200 = 4000 Hz, each of amplitude 0.1/k and starting phase 0.3·k rad.
  for (int k = 1; k <= 20; ++k) {
    for (size_t t = 0; t < count; ++t)
      x[t] += 0.1 / k * std::sin(2.0 * M_PI * 200.0 * k * t / fs + 0.3 * k);
  }
  return x;
}

// The aperiodicity of `x` with F0 `f0` in every frame at 5 ms.
std::vector<double> Aperiodicity(const std::vector<double>& x, int32_t fs, double f0,
                                 int32_t fft_size) {
  VocoderAnalysis analysis;
  // One frame per 5 ms plus one: 8000 samples at 16 kHz give 8000000 / 80000 + 1 = 101 rows, and
  // 5513 at 11025 Hz give 5513000 / 55125 + 1 = 101 in integer division.
  analysis.f0.assign(x.size() * 1000 / (5 * fs) + 1, f0);
  std::vector<double> out;
  // EXPECT rather than ASSERT, so a failure is reported and the possibly empty output is still
  // returned for the caller's checks.
  EXPECT_TRUE(EstimateAperiodicity(x, fs, {}, analysis, fft_size, &out));
  return out;
}

// A default-constructed state yields these three fixed values, so any change to the seed or the
// shifts shows here.
TEST(AperiodicityTest, NoiseGeneratorFollowsXorshift128) {
  NoiseGeneratorState state;
  EXPECT_EQ(NextXorshift128(&state), 3701687786u);
  EXPECT_EQ(NextXorshift128(&state), 458299110u);
  EXPECT_EQ(NextXorshift128(&state), 2500872618u);

  NoiseGeneratorState gaussian;
  double sum = 0.0;
  double squares = 0.0;
  // With a million draws, the mean must lie within 0.01 of 0 and the variance within 0.01 of 1.
  const int kDraws = 1000000;
  for (int i = 0; i < kDraws; ++i) {
    const double value = NextGaussian(&gaussian);
    sum += value;
    squares += value * value;
  }
  const double mean = sum / kDraws;
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(squares / kDraws - mean * mean, 1.0, 0.01);
  // Twelve steps per value.
  NoiseGeneratorState a;
  NoiseGeneratorState b;
  NextGaussian(&a);
  for (int i = 0; i < 12; ++i)
    NextXorshift128(&b);
  EXPECT_EQ(a.w, b.w);
  EXPECT_EQ(a.x, b.x);
}

TEST(AperiodicityTest, LayoutPerRate) {
  struct Case {
    int32_t fs;
    int32_t measure;
    int32_t test;
    int32_t bands;
    std::vector<double> axis;
  };
  const Case kCases[] = {
      {16000, 2048, 2048, 1, {0, 3000, 8000}},
      {22050, 2048, 2048, 2, {0, 3000, 6000, 11025}},
      {11025, 1024, 1024, 0, {}},
      {48000, 4096, 4096, 5, {0, 3000, 6000, 9000, 12000, 15000, 24000}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fs);
    const AperiodicityLayout layout = AperiodicityLayoutFor(c.fs);
    EXPECT_EQ(layout.measure_fft_size, c.measure);
    EXPECT_EQ(layout.test_fft_size, c.test);
    EXPECT_EQ(layout.bands, c.bands);
    EXPECT_EQ(layout.axis, c.axis);
  }
  // band_window is 2·384 + 1 = 769, matching W_c = 2·half + 1.
  const AperiodicityLayout layout = AperiodicityLayoutFor(16000);
  EXPECT_EQ(layout.band_half, 384);
  EXPECT_EQ(layout.band_window, 769);
  EXPECT_EQ(layout.bound, 21);
}

TEST(AperiodicityTest, RowsNotMeasuredStayFullyAperiodic) {
  // No band at 11025 Hz; F0 0; power mostly above 4 kHz.
  const std::vector<double> voiced = Harmonic200(11025, 5513);
  // 101 frames of 1024 / 2 + 1 = 513 bins, every one at kFullAperiodicity: at 11025 Hz there is no
  // band, at F0 0 no frame is voiced, and the high-passed signal fails the voicing test.
  EXPECT_EQ(Aperiodicity(voiced, 11025, 200, 1024),
            std::vector<double>(101 * 513, kFullAperiodicity));
  const std::vector<double> clean = Harmonic200(16000, 8000);
  EXPECT_EQ(Aperiodicity(clean, 16000, 0, 1024), std::vector<double>(101 * 513, kFullAperiodicity));
  const std::vector<double> values =
      test::VocoderDspOracleValues({"highpass", "16000", "8000", "4"});
  ASSERT_EQ(values.size(), 8000u);
  EXPECT_EQ(Aperiodicity(values, 16000, 200, 1024),
            std::vector<double>(101 * 513, kFullAperiodicity));

  // Failures.
  VocoderAnalysis analysis;
  analysis.f0.assign(101, 200.0);
  std::vector<double> out;
  EXPECT_FALSE(EstimateAperiodicity({}, 16000, {}, analysis, 1024, &out));
  EXPECT_FALSE(EstimateAperiodicity(clean, 16000, {}, {}, 1024, &out));
  EXPECT_FALSE(EstimateAperiodicity(clean, 16000, {}, analysis, 0, &out));
  EXPECT_FALSE(EstimateAperiodicity(clean, 16000, {}, analysis, 1024, nullptr));
  EXPECT_FALSE(EstimateAperiodicity(clean, 16000, {.frame_period_ms = 0}, analysis, 1024, &out));
}

// `signal` plus `noise` scaled to the signal's power (0 dB SNR).
std::vector<double> MixedAtEqualPower(const std::vector<double>& signal,
                                      const std::vector<double>& noise) {
  double signal_power = 0.0;
  double noise_power = 0.0;
  for (size_t k = 0; k < signal.size(); ++k) {
    signal_power += signal[k] * signal[k];
    noise_power += noise[k] * noise[k];
  }
  // The gain makes gain²·noise power equal the signal power, so the mix is at 0 dB SNR.
  const double gain = std::sqrt(signal_power / noise_power);
  std::vector<double> mixed = signal;
  for (size_t k = 0; k < mixed.size(); ++k)
    mixed[k] += gain * noise[k];
  return mixed;
}

TEST(AperiodicityTest, NoiseRaisesTheAperiodicityOfAHarmonicSignal) {
  const int32_t fs = 16000;
  const std::vector<double> clean = Harmonic200(fs, 8000);
  // A fixed seed makes the white noise, and so the whole test, reproducible.
  std::mt19937 random(11);
  std::normal_distribution<double> normal;
  std::vector<double> white(clean.size());
  for (double& value : white)
    value = normal(random);
  // White noise puts half its power above 4 kHz, so those frames fail the
  // voicing test and stay fully aperiodic; noise below 3.5 kHz keeps them
  // measured, and the band value at 3 kHz shows it (at 1 kHz the line from
  // −60 dB at 0 Hz dominates).
  const std::vector<double> band = test::VocoderDspOracleValues({"lowpass", "16000", "8000", "5"});
  ASSERT_EQ(band.size(), clean.size());

  // 1 kHz is bin 64 of 1024 at 16 kHz, 3 kHz bin 192; frames well inside
  // the range.
  const std::vector<double> quiet = Aperiodicity(clean, fs, 200, 1024);
  const std::vector<double> loud = Aperiodicity(MixedAtEqualPower(clean, white), fs, 200, 1024);
  const std::vector<double> measured = Aperiodicity(MixedAtEqualPower(clean, band), fs, 200, 1024);
  for (size_t frame : {20u, 50u, 80u}) {
    SCOPED_TRACE(frame);
    const double clean_db = 20.0 * std::log10(quiet[frame * 513 + 64]);
    // Below −20 dB means a clean harmonic bin has a linear aperiodicity under 0.1.
    EXPECT_LT(clean_db, -20.0);
    EXPECT_GE(20.0 * std::log10(loud[frame * 513 + 64]), clean_db + 10.0);
    const double clean_band_db = 20.0 * std::log10(quiet[frame * 513 + 192]);
    const double band_db = 20.0 * std::log10(measured[frame * 513 + 192]);
    EXPECT_GE(band_db, clean_band_db + 10.0);
    // Below −0.5 dB shows the band-noise frame was measured, since an unmeasured row's value is
    // within about 1e-11 dB of 0.
    EXPECT_LT(band_db, -0.5);
    // Bin 0 of a clean measured frame is 0.001, which is −60 dB.
    EXPECT_NEAR(quiet[frame * 513], 0.001, 1e-15);
  }
  // A second run on the same input matches bit for bit, as each measured frame draws its noise
  // from its own seeded state.
  EXPECT_EQ(Aperiodicity(MixedAtEqualPower(clean, band), fs, 200, 1024), measured);
}

TEST(VocoderAnalysisTest, DriverFillsEveryPartAndRefusesBadArguments) {
  const std::vector<double> x = Harmonic200(16000, 4800);
  VocoderAnalysis analysis;
  ASSERT_TRUE(AnalyzeVocoderParameters(x, 16000, {}, &analysis));
  // At 16 kHz, 5 ms is 80 samples, and 4800 / 80 + 1 = 61 frames of 513 bins for the 1024-point
  // FFT.
  EXPECT_EQ(analysis.hop_samples, 80);
  EXPECT_EQ(analysis.fft_size, 1024);
  EXPECT_EQ(analysis.frame_period_ms, 5.0);
  ASSERT_EQ(analysis.f0.size(), 61u);
  EXPECT_EQ(analysis.spectrogram.size(), 61u * 513u);
  EXPECT_EQ(analysis.aperiodicity.size(), 61u * 513u);
  EXPECT_NEAR(analysis.f0[30], 200.0, 2.0);
  EXPECT_LT(analysis.aperiodicity[30 * 513 + 64], 0.1);

  // A second run into the same record replaces it and gives the same.
  VocoderAnalysis again = analysis;
  // Running into an already filled copy must replace its contents rather than append, so the sizes
  // and values match the first run.
  ASSERT_TRUE(AnalyzeVocoderParameters(x, 16000, {}, &again));
  EXPECT_EQ(again.f0, analysis.f0);
  EXPECT_EQ(again.spectrogram, analysis.spectrogram);
  EXPECT_EQ(again.aperiodicity, analysis.aperiodicity);

  struct Case {
    int32_t fs;
    size_t n;
    VocoderAnalysisOptions options;
  };
  const Case kCases[] = {
      {0, 4800, {}},
      {16000, 0, {}},
      {16000, 4800, {.frame_period_ms = 0}},
      {16000, 4800, {.frame_period_ms = -5}},
      {16000, 4800, {.frame_period_ms = INFINITY}},
      {16000, 4800, {.f0_floor = 0}},
      {16000, 4800, {.f0_floor = 100, .f0_ceil = 100}},
      {16000, 4800, {.f0_floor = 300, .f0_ceil = 100}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.fs << " " << c.n << " " << c.options.frame_period_ms
                                    << " " << c.options.f0_floor << " " << c.options.f0_ceil);
    VocoderAnalysis kept;
    kept.f0 = {7.0};
    // first(c.n) views the leading n samples, so n = 0 passes an empty signal. Every refused call
    // must leave the record's f0 at its sentinel {7.0}.
    EXPECT_FALSE(AnalyzeVocoderParameters(std::span<const double>(x).first(c.n), c.fs, c.options,
                                          &kept));
    EXPECT_EQ(kept.f0, std::vector<double>{7.0});
  }
  EXPECT_FALSE(AnalyzeVocoderParameters(x, 16000, {}, nullptr));
}

}  // namespace
}  // namespace tamrel::kelvora::tts
