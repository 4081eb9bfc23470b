// Quality of the far-end path against libsoxr at very high quality, given the
// same input averaged to mono.
#include <cmath>
#include <cstdio>
#include <vector>

#include <fftw3.h>
#include <gtest/gtest.h>
#include <soxr.h>

#include "src/common/ruvo_resample_core_ex.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace {

using ScopedQualityCoreEx = tamrel::test::RuvoScoped<ResampleCoreEx, ResampleCoreEx_Free>;

// Both converters write at this rate, so both outputs can be compared at one rate.
constexpr int kQualityOutRate = 48000;
// One second of input; the fits and spectra look at 100 … 900 ms of output,
// past the converters' start and before the reference's flushed end.
constexpr size_t kQualitySkip = 4800;
constexpr size_t kQualityLength = 38400;

// Converts `mono` laid on every one of `channels` channels through the
// converter in 10 ms frames.
std::vector<float> ThroughCoreEx(const std::vector<float>& mono, int rate, int channels) {
  ScopedQualityCoreEx h(ResampleCoreEx_Create());
  const std::vector<int16_t> samples = tamrel::test::ToS16(mono);
  // A 10 ms frame: 160 samples at 16 kHz and 441 at 44.1 kHz. One second of input splits into
  // exactly 100 frames.
  const int frame = rate / 100;
  std::vector<float> out;
  std::vector<int16_t> in(static_cast<size_t>(frame * channels));
  // Holds one mono frame's output. At 44.1 kHz that is 48000 x 441 / 44100 + 1 = 481, and the same
  // at 16 and 32 kHz.
  std::vector<int16_t> mixed(static_cast<size_t>(kQualityOutRate / 100 + 1));
  for (size_t start = 0; start + static_cast<size_t>(frame) <= samples.size();
       start += static_cast<size_t>(frame)) {
    for (int i = 0; i < frame; ++i)
      for (int c = 0; c < channels; ++c)
        in[static_cast<size_t>(i * channels + c)] = samples[start + static_cast<size_t>(i)];
    const int written = ResampleCoreEx_Process(h.get(), in.data(), rate, channels, frame,
                                               kQualityOutRate, 1, mixed.data());
    for (int i = 0; i < written; ++i)
      out.push_back(mixed[static_cast<size_t>(i)]);
  }
  return out;
}

std::vector<float> ThroughSoxr(const std::vector<float>& mono, int rate) {
  const std::vector<int16_t> in = tamrel::test::ToS16(mono);
  // Sized to the exact ratio plus a margin of 16 samples, since soxr stops at the buffer's end.
  std::vector<int16_t> out(in.size() * kQualityOutRate / static_cast<size_t>(rate) + 16);
  size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  // soxr_oneshot returns a null error on success.
  EXPECT_EQ(soxr_oneshot(rate, kQualityOutRate, 1, in.data(), in.size(), nullptr, out.data(),
                         out.size(), &done, &io, &quality, nullptr),
            nullptr);
  // Keeps only the samples soxr reports as written.
  out.resize(done);
  return tamrel::test::ToFloat(out);
}

// Energy between 22.05 and 24 kHz relative to the whole output, in dB.
double ImageLevelDb(const std::vector<float>& x) {
  // This reads 4800 + 32768 = 37568 samples, which the size checks in the test keep within bounds.
  const int n = 32768;
  std::vector<float> frame(n);
  for (int i = 0; i < n; ++i)
    frame[static_cast<size_t>(i)] = static_cast<float>(
        x[kQualitySkip + static_cast<size_t>(i)] * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / n)));
  std::vector<fftwf_complex> spectrum(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, frame.data(), spectrum.data(), FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  double image = 0.0, total = 0.0;
  for (int k = 0; k <= n / 2; ++k) {
    const double power = spectrum[static_cast<size_t>(k)][0] * spectrum[static_cast<size_t>(k)][0] +
                         spectrum[static_cast<size_t>(k)][1] * spectrum[static_cast<size_t>(k)][1];
    total += power;
    // Each bin is 48000 / 32768 ≈ 1.465 Hz wide, so counting starts at bin 15053.
    if (static_cast<double>(k) * kQualityOutRate / n > 22050.0)
      image += power;
  }
  // The small offset keeps the logarithm finite when the image band holds no energy.
  return 10.0 * std::log10(image / total + 1e-30);
}

double FitSnr(const std::vector<float>& x, std::span<const double> tones) {
  return tamrel::test::TonesFitSnrDb(std::span<const float>(x).subspan(kQualitySkip, kQualityLength), kQualityOutRate,
                                     tones);
}

TEST(ResampleCoreExQualityTest, FarEndPathBesideSoxr) {
  const double tone[1] = {997.0};
  const struct {
    const char* name;
    bool multitone;
    std::span<const double> tones;
  } signals[] = {{"997 Hz", false, tone},
                 {"multitone", true, tamrel::test::kMultitoneFrequencies}};
  // Thresholds a little below the first run's figures (tone 63.7 … 65.0 dB,
  // multitone 63.0 … 64.9 dB, image -84.0 dB); speexdsp's quality 0 for
  // upsampling is expected to trail the reference's 80 dB.
  constexpr double kMinToneSnrDb = 62.5;
  constexpr double kMinMultitoneSnrDb = 61.5;
  constexpr double kMaxImageDb = -82.0;
  const struct {
    int rate;
    int channels;
  } cases[] = {{16000, 2}, {32000, 2}, {44100, 2}, {16000, 6}, {32000, 6}, {44100, 6}};
  for (const auto& c : cases) {
    for (const auto& s : signals) {
      SCOPED_TRACE(testing::Message() << s.name << " at " << c.rate << " Hz, " << c.channels
                                      << " channels");
      const std::vector<float> in =
          s.multitone ? tamrel::test::Multitone(c.rate, 3000.0, static_cast<size_t>(c.rate))
                      : tamrel::test::Sine(c.rate, 997.0, 10000.0, static_cast<size_t>(c.rate));
      const std::vector<float> ours = ThroughCoreEx(in, c.rate, c.channels);
      const std::vector<float> soxr = ThroughSoxr(in, c.rate);
      // The fit window ends at 4800 + 38400 = 43200 samples, so each output must be longer than
      // that.
      ASSERT_GT(ours.size(), kQualitySkip + kQualityLength);
      ASSERT_GT(soxr.size(), kQualitySkip + kQualityLength);
      const double ours_snr = FitSnr(ours, s.tones);
      const double soxr_snr = FitSnr(soxr, s.tones);
      std::printf("%-9s %5d Hz %d ch: SNR ours %.1f dB, soxr %.1f dB", s.name, c.rate, c.channels,
                  ours_snr, soxr_snr);
      // The 22.05 to 24 kHz band lies just above a 44.1 kHz input's Nyquist frequency, so the
      // image is measured at that rate only.
      if (c.rate == 44100) {
        const double ours_image = ImageLevelDb(ours);
        std::printf("; image ours %.1f dB, soxr %.1f dB", ours_image, ImageLevelDb(soxr));
        EXPECT_LT(ours_image, kMaxImageDb);
      }
      std::printf("\n");
      // Only this converter's SNR is asserted. The soxr figure is printed for comparison.
      EXPECT_GT(ours_snr, s.multitone ? kMinMultitoneSnrDb : kMinToneSnrDb);
    }
  }
}

}  // namespace
