// The vocoder's synthesis: pulse placement and noise lengths of an
// unvoiced contour, the periodic test, the range ends, the minimum-phase
// spectrum, and a harmonic signal analysed and resynthesised, its F0 read
// by SPTK's RAPT and its envelope compared with the original's.
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/waveform_synthesis.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/real_fft_plan.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/spectral_envelope.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_dsp_oracle.h"

namespace tamrel::kelvora::tts {
namespace {

constexpr int32_t kRate = 16000;
constexpr int32_t kFftSize = 1024;
constexpr size_t kBinCount = kFftSize / 2 + 1;

// `frames` frames of 5 ms with a gently sloping envelope and one
// aperiodicity everywhere, F0 `f0`.
VocoderAnalysis FlatAnalysis(size_t frames, double f0, double aperiodicity) {
  VocoderAnalysis analysis;
  analysis.f0.assign(frames, f0);
  analysis.fft_size = kFftSize;
  analysis.frame_period_ms = 5.0;
  analysis.hop_samples = 80;
  analysis.spectrogram.resize(frames * kBinCount);
  for (size_t i = 0; i < analysis.spectrogram.size(); ++i)
    analysis.spectrogram[i] = 1e-4 / (1.0 + static_cast<double>(i % kBinCount) / 64.0);
  analysis.aperiodicity.assign(frames * kBinCount, aperiodicity);
  return analysis;
}

// Every harmonic of f0 below 7.9 kHz with amplitude 0.1/k.
std::vector<double> Harmonics(double f0, size_t count) {
  std::vector<double> x(count, 0.0);
  for (size_t t = 0; t < count; ++t) {
    for (int k = 1; k * f0 < 7900.0; ++k)
      x[t] += 0.1 / k * std::sin(2.0 * M_PI * k * f0 * static_cast<double>(t) / kRate + 0.3 * k);
  }
  return x;
}

TEST(WaveformSynthesisTest, UnvoicedContourPlacesNoisePulsesAt500Hz) {
  // F0 0, and F0 below fs/N + 1 (16.6 Hz), both count as unvoiced.
  for (double f0 : {0.0, 16.0}) {
    SCOPED_TRACE(f0);
    const VocoderAnalysis analysis = FlatAnalysis(41, 0.0, 0.2);
    const std::vector<double> contour(41, f0);
    std::vector<double> out;
    std::vector<SynthesisPulse> pulses;
    ASSERT_TRUE(SynthesizeWaveform(analysis, contour, kRate, 3200, &out, &pulses));
    ASSERT_EQ(out.size(), 3200u);
    ASSERT_GE(pulses.size(), 99u);
    for (size_t p = 0; p < pulses.size(); ++p) {
      const double at = static_cast<double>(pulses[p].index) + pulses[p].shift * kRate;
      EXPECT_NEAR(at, 32.0 * static_cast<double>(p + 1) - 1.0, 1e-6) << p;
      EXPECT_EQ(pulses[p].noise_length, 32) << p;
      EXPECT_FALSE(pulses[p].periodic) << p;
    }
    // Unvoiced noise is shaped by the whole envelope: the aperiodicity
    // plays no part.
    std::vector<double> other;
    ASSERT_TRUE(SynthesizeWaveform(FlatAnalysis(41, 0.0, 0.9), contour, kRate, 3200, &other));
    EXPECT_EQ(other, out);
  }
}

TEST(WaveformSynthesisTest, PeriodicPartOnlyWhereVoicedAndNotFullyAperiodic) {
  const std::vector<double> contour(41, 200.0);
  struct Case {
    double aperiodicity;
    bool periodic;
  };
  // The test is on the squared aperiodicity at 0 Hz: 0.999² ≤ 0.999 < 0.9996².
  for (const Case& c :
       {Case{0.01, true}, Case{0.999, true}, Case{0.9996, false}, Case{1.0, false}}) {
    SCOPED_TRACE(c.aperiodicity);
    std::vector<double> out;
    std::vector<SynthesisPulse> pulses;
    ASSERT_TRUE(SynthesizeWaveform(FlatAnalysis(41, 200.0, c.aperiodicity), contour, kRate, 3200,
                                   &out, &pulses));
    ASSERT_GE(pulses.size(), 39u);
    for (const SynthesisPulse& pulse : pulses) {
      EXPECT_EQ(pulse.periodic, c.periodic) << pulse.index;
      // 80 samples apart; 1/80 is not exact in binary, so an index may
      // fall one sample early or late with its shift making up for it.
      EXPECT_NEAR(pulse.noise_length, 80, 1) << pulse.index;
    }
  }
}

TEST(WaveformSynthesisTest, ShortRangesAndRefusals) {
  const VocoderAnalysis analysis = FlatAnalysis(5, 0.0, 0.5);
  const std::vector<double> contour(5, 0.0);
  std::vector<double> out = {7.0, 7.0};
  std::vector<SynthesisPulse> pulses;
  ASSERT_TRUE(SynthesizeWaveform(analysis, contour, kRate, 1, &out, &pulses));
  EXPECT_EQ(out, std::vector<double>{0.0});
  EXPECT_TRUE(pulses.empty());
  ASSERT_TRUE(SynthesizeWaveform(analysis, contour, kRate, 0, &out));
  EXPECT_TRUE(out.empty());
  // 20 samples hold no wrap of the 500 Hz phase.
  ASSERT_TRUE(SynthesizeWaveform(analysis, contour, kRate, 20, &out, &pulses));
  EXPECT_EQ(out, std::vector<double>(20, 0.0));
  EXPECT_TRUE(pulses.empty());

  struct Case {
    const char* what;
    void (*spoil)(VocoderAnalysis*, std::vector<double>*, int32_t*);
  };
  const Case kCases[] = {
      {"fs 0", [](VocoderAnalysis*, std::vector<double>*, int32_t* fs) { *fs = 0; }},
      {"empty contour", [](VocoderAnalysis*, std::vector<double>* f0, int32_t*) { f0->clear(); }},
      {"contour of another length",
       [](VocoderAnalysis*, std::vector<double>* f0, int32_t*) { f0->push_back(0.0); }},
      {"fft size 0", [](VocoderAnalysis* a, std::vector<double>*, int32_t*) { a->fft_size = 0; }},
      {"plan of 48 invalid",
       [](VocoderAnalysis* a, std::vector<double>*, int32_t*) {
         a->fft_size = 48;
         a->spectrogram.assign(5 * 25, 1.0);
         a->aperiodicity.assign(5 * 25, 0.5);
       }},
      {"short spectrogram",
       [](VocoderAnalysis* a, std::vector<double>*, int32_t*) { a->spectrogram.pop_back(); }},
      {"long aperiodicity",
       [](VocoderAnalysis* a, std::vector<double>*, int32_t*) { a->aperiodicity.push_back(0.5); }},
      {"frame period 0",
       [](VocoderAnalysis* a, std::vector<double>*, int32_t*) { a->frame_period_ms = 0.0; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    VocoderAnalysis spoilt = analysis;
    std::vector<double> f0 = contour;
    int32_t fs = kRate;
    c.spoil(&spoilt, &f0, &fs);
    std::vector<double> untouched = {7.0};
    EXPECT_FALSE(SynthesizeWaveform(spoilt, f0, fs, 400, &untouched));
    EXPECT_EQ(untouched, std::vector<double>{7.0});
  }
  EXPECT_FALSE(SynthesizeWaveform(analysis, contour, kRate, 400, nullptr));
}

TEST(WaveformSynthesisTest, PulsesNearTheEndsLoseWhatFallsOutside) {
  // A short range is the long one's start without the later pulses: had
  // their responses wrapped around the range, the start would differ.
  const VocoderAnalysis analysis = FlatAnalysis(41, 200.0, 0.3);
  const std::vector<double> contour(41, 200.0);
  std::vector<double> full;
  std::vector<double> part;
  std::vector<SynthesisPulse> pulses;
  ASSERT_TRUE(SynthesizeWaveform(analysis, contour, kRate, 3200, &full));
  ASSERT_TRUE(SynthesizeWaveform(analysis, contour, kRate, 1600, &part, &pulses));
  // The short range's last pulse keeps its predecessor's noise length; what
  // comes before its response is the same in both.
  ASSERT_GT(pulses.size(), 10u);
  const size_t untouched = static_cast<size_t>(pulses.back().index - kFftSize / 2 + 1);
  for (size_t k = 0; k < untouched; ++k)
    ASSERT_EQ(part[k], full[k]) << k;
  double energy = 0.0;
  for (double value : part) {
    ASSERT_TRUE(std::isfinite(value));
    energy += value * value;
  }
  EXPECT_GT(energy, 0.0);
}

TEST(WaveformSynthesisTest, MinimumPhaseSpectrumKeepsTheMagnitudeWithACausalResponse) {
  RealFftPlan plan(kFftSize);
  std::vector<double> power(kBinCount);
  for (size_t k = 0; k < kBinCount; ++k)
    power[k] = 1.0 / (1.0 + std::pow((static_cast<double>(k) - 100.0) / 20.0, 2.0)) + 1e-3;
  std::vector<std::complex<double>> spectrum;
  ASSERT_TRUE(MinimumPhaseSpectrum(power, &plan, &spectrum));
  ASSERT_EQ(spectrum.size(), kBinCount);
  for (size_t k = 0; k < kBinCount; ++k)
    EXPECT_NEAR(std::norm(spectrum[k]) / power[k], 1.0, 1e-3) << k;
  std::vector<double> response;
  ASSERT_TRUE(plan.Inverse(spectrum, &response));
  double head = 0.0;
  double tail = 0.0;
  for (int32_t j = 0; j < kFftSize; ++j)
    (j < kFftSize / 2 ? head : tail) += response[j] * response[j];
  EXPECT_LT(tail, 1e-6 * head);

  EXPECT_FALSE(MinimumPhaseSpectrum(std::span<const double>(power).first(kBinCount - 1), &plan,
                                    &spectrum));
  EXPECT_FALSE(MinimumPhaseSpectrum(power, &plan, nullptr));
  RealFftPlan invalid(48);
  EXPECT_FALSE(MinimumPhaseSpectrum(power, &invalid, &spectrum));
}

TEST(WaveformSynthesisTest, ResynthesisKeepsTheF0AndTheEnvelope) {
  const std::vector<double> x = Harmonics(200.0, 8000);
  const VocoderAnalysisOptions options;
  VocoderAnalysis analysis;
  ASSERT_TRUE(AnalyzeVocoderParameters(x, kRate, options, &analysis));
  std::vector<double> y;
  ASSERT_TRUE(SynthesizeWaveform(analysis, analysis.f0, kRate, x.size(), &y));
  std::vector<double> again;
  ASSERT_TRUE(SynthesizeWaveform(analysis, analysis.f0, kRate, x.size(), &again));
  EXPECT_EQ(again, y);

  std::vector<int16_t> pcm(y.size());
  for (size_t k = 0; k < y.size(); ++k)
    pcm[k] = static_cast<int16_t>(std::lround(std::clamp(y[k], -1.0, 1.0) * 32767.0));
  const std::vector<double> f0 = test::SptkPitch(pcm);
  ASSERT_GT(f0.size(), 90u) << "sptk failed";
  // Frames 10 … 89: away from the ends, whose windows run out of signal.
  for (size_t i = 10; i < 90; ++i)
    EXPECT_NEAR(f0[i], 200.0, 2.0) << i;

  int32_t fft_size = 0;
  std::vector<double> original;
  std::vector<double> rebuilt;
  ASSERT_TRUE(EstimateSpectralEnvelope(x, kRate, options, analysis, &fft_size, &original));
  ASSERT_TRUE(EstimateSpectralEnvelope(y, kRate, options, analysis, &fft_size, &rebuilt));
  ASSERT_EQ(fft_size, kFftSize);
  double worst = 0.0;
  for (size_t i = 10; i < 90; ++i) {
    for (size_t k = 300 * kFftSize / kRate + 1; k <= 4000 * kFftSize / kRate; ++k) {
      const size_t at = i * kBinCount + k;
      worst = std::max(worst, std::fabs(10.0 * std::log10(rebuilt[at] / original[at])));
    }
  }
  EXPECT_LT(worst, 2.0);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
