/*
 * Checks the post-processor's readings against values planted in its state or traced by hand. Most
 * tests write smoothed ratios, echo powers or input spectra straight into the structure, call one
 * getter, and compare the result with means, decibel levels or bandwidth edges worked out from
 * those values. Other tests run frames of noise first, so that the spectra and the noise level
 * come from real processing. A reference edge search that smooths every spectrum entry checks the
 * getter's shortcut on random sparse spectra. The last test shows each reading leaves its output
 * alone when the processor, the output or a part it reads is missing or zero.
 */
#include <math.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "src/aecns/noise_estimator.h"
#include "src/aecns/post_processor.h"
#include "src/aecns/post_processor_internal.h"
#include "src/common/ruvo_math.h"
#include "testing/dsp/fake_ai_filters.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

using ScopedReadingsPp = RuvoScoped<RuvoPostProcessor, RuvoPostProcessor_Free>;

// Frames of noise through a post-processor at NLP level 0.
void RunReadingsFrames(RuvoPostProcessor* pp, int frames) {
  // The frame size comes from the processor, so the helper fits either rate; one seeded generator
  // draws the three signals in turn, so every run sees the same noise.
  const int n = pp->frame_size;
  SignalRandom random(71);
  const std::vector<float> near = WhiteNoise(random, static_cast<size_t>(n) * frames, 300.0);
  const std::vector<float> error = WhiteNoise(random, near.size(), 100.0);
  const std::vector<float> far = WhiteNoise(random, near.size(), 1000.0);
  std::vector<float> out(n);
  for (int f = 0; f < frames; ++f) {
    const size_t at = static_cast<size_t>(f) * n;
    // The microphone doubles as the echo estimate, and each frame overwrites the same output
    // buffer, because only the state the frames leave behind is read afterwards.
    RuvoPostProcessor_Process(pp, &near[at], &error[at], &far[at], &near[at], out.data(), n);
  }
}

TEST(RuvoPostProcessorReadingsTest, MeansCoverTheBinsBelowSixKilohertz) {
  for (int rate : {16000, 32000}) {
    ScopedReadingsPp pp(RuvoPostProcessor_Create(rate / 50, rate, 1));
    const int b6000 = pp->band[RUVO_POST_PROCESSOR_B6000];
    ASSERT_EQ(97, b6000);
    for (int k = 0; k < pp->num_bins; ++k) {
      // Bins past the band hold values far from the expected means, so any of them counted would
      // pull the ratio off 0.5 and the level off 1000.
      pp->ratio_smoothed[k] = k < b6000 ? 0.5f : 9.0f;
      pp->echo_power_smoothed[k] = k < b6000 ? 1000.0f : 1e9f;
    }
    float ratio = -1.0f, level = -1.0f;
    RuvoPostProcessor_GetRatioMean(pp.get(), &ratio);
    RuvoPostProcessor_GetLevelMean(pp.get(), &level);
    EXPECT_FLOAT_EQ(0.5f, ratio) << rate;
    EXPECT_FLOAT_EQ(1000.0f, level) << rate;
  }
}

TEST(RuvoPostProcessorReadingsTest, LevelDbSumsTheEchoPowerOverEveryBin) {
  // 2048·s / frame_size = 32768² is full scale.
  struct Case {
    int rate, bin;
    float sum;
    float expected_db;
  };
  // The getter gives S16AmplitudeToDb(sqrt(2048·sum / frame_size)); with frame_size 320, kFull16
  // makes that root 32768, full scale at 0 dB, and a hundredth of it gives 3276.8, which is −20
  // dB.
  const float kFull16 = 32768.0f * 32768.0f * 320.0f / 2048.0f;
  // At 32000 Hz the frame is 640 samples; a ten-thousandth of kFull32 gives amplitude 327.68,
  // which is −40 dB.
  const float kFull32 = 32768.0f * 32768.0f * 640.0f / 2048.0f;
  // A zero sum reads −90.3 dB, and so does a full-scale power in bin 300, because the sum stops at
  // num_bins, 257 at this rate.
  const Case kCases[] = {
      {16000, 0, 0.0f, -90.3f},
      {16000, 0, kFull16, 0.0f},
      {16000, 256, kFull16 / 100.0f, -20.0f},
      // Beyond the bins at 16000 Hz.
      {16000, 300, kFull16, -90.3f},
      {32000, 512, kFull32 / 10000.0f, -40.0f},
  };
  for (const Case& c : kCases) {
    ScopedReadingsPp pp(RuvoPostProcessor_Create(c.rate / 50, c.rate, 1));
    // Only the chosen bin is set on a fresh processor, so the sum equals c.sum whenever that bin
    // is counted.
    pp->echo_power_smoothed[c.bin] = c.sum;
    float db = 1.0f;
    RuvoPostProcessor_GetLevelDb(pp.get(), &db);
    EXPECT_NEAR(c.expected_db, db, 0.01f) << c.rate << " bin " << c.bin << " sum " << c.sum;
  }
}

TEST(RuvoPostProcessorReadingsTest, SpectraAndLevelsComeFromTheLastFrame) {
  ScopedReadingsPp pp(RuvoPostProcessor_Create(320, 16000, 1));
  float inference_ms = 0.0f;
  RuvoPostProcessor_GetAiecInferenceMs(pp.get(), &inference_ms);
  // Before any model has run, the inference time reads −1.
  EXPECT_EQ(-1.0f, inference_ms);
  RuvoPostProcessor_SetNlpLevel(pp.get(), 0);
  RuvoPostProcessor_SetNsLevel(pp.get(), 0);
  // With NLP and noise suppression at level 0, thirty frames of noise fill both spectra and the
  // noise estimate.
  RunReadingsFrames(pp.get(), 30);

  // 513 floats each, whatever the number of bins.
  std::vector<float> input(514, -1.0f), output(514, -1.0f);
  RuvoPostProcessor_GetInputSpectrum(pp.get(), input.data());
  RuvoPostProcessor_GetOutputSpectrum(pp.get(), output.data());
  EXPECT_EQ(std::vector<float>(pp->input_spectrum, pp->input_spectrum + 513),
            std::vector<float>(input.begin(), input.begin() + 513));
  EXPECT_EQ(std::vector<float>(pp->output_spectrum, pp->output_spectrum + 513),
            std::vector<float>(output.begin(), output.begin() + 513));
  // Entry 513 keeps its −1, so each copy stops at the end of the arrays.
  EXPECT_EQ(-1.0f, input[513]);
  EXPECT_EQ(-1.0f, output[513]);
  // After these frames the output spectrum at bin 10 reads below the input one, which shows the
  // two getters read different arrays.
  EXPECT_GT(input[10], output[10]);

  float noise_db = 1.0f;
  RuvoPostProcessor_GetNoiseLevel(pp.get(), &noise_db);
  // The reading passes the second noise estimator's level through unchanged; the bounds show
  // thirty frames of noise move it off the −90 dB floor.
  EXPECT_EQ(RuvoNoiseEstimator_GetLevelDb(pp->noise_2), noise_db);
  EXPECT_GT(noise_db, -90.0f);
  EXPECT_LT(noise_db, 0.0f);

  // Writing the field directly shows the getter reports whatever value processing left there.
  pp->aiec_inference_ms = 3.5f;
  RuvoPostProcessor_GetAiecInferenceMs(pp.get(), &inference_ms);
  EXPECT_EQ(3.5f, inference_ms);
}

TEST(RuvoPostProcessorReadingsTest, DccrnReadingsAreTheFiltersNoiseAndSpeechLevels) {
  ScopedReadingsPp pp(RuvoPostProcessor_Create(320, 16000, 1));
  float a = 5.0f, b = 5.0f;
  RuvoPostProcessor_GetDccrnReadingA(pp.get(), &a);
  RuvoPostProcessor_GetDccrnReadingB(pp.get(), &b);
  // Both readings change from 5 to 0 with no filter set, so the processor holds a DCCRN part from
  // creation on.
  EXPECT_EQ(0.0f, a);
  EXPECT_EQ(0.0f, b);

  auto probe = std::make_shared<FakeAiFilterProbe>(FakeAiFilterKind::kAinsDccrn);
  probe->set_noise_level_db(-42.0f);
  probe->set_speech_level_db(-17.0f);
  RuvoPostProcessor_SetDccrnFilter(pp.get(), MakeFakeAinsDccrnFilter(probe).release());
  RuvoPostProcessor_GetDccrnReadingA(pp.get(), &a);
  RuvoPostProcessor_GetDccrnReadingB(pp.get(), &b);
  // Reading A gives the filter's noise level and reading B its speech level, taken through the
  // installed fake.
  EXPECT_EQ(-42.0f, a);
  EXPECT_EQ(-17.0f, b);
}

TEST(RuvoPostProcessorReadingsTest, EffectiveBandwidthIsTheTopOfTheSmoothedInputSpectrum) {
  // Entries [first, last] of the input spectrum hold `value`, the others 0.
  struct Case {
    int rate, first, last;
    float value;
    int input_rate, expected_hz;
  };
  // Each expected value is (edge + 1)·rate / fft_size, truncated, then capped at half a positive
  // input rate: edge 512 at 32000 Hz gives 513·32000 / 1024 = 16031, and an input rate of 32000
  // caps it at 16000.
  const Case kCases[] = {
      // Edge 302, whose window mean is 0.2: 303·16000 / 512.
      {16000, 0, 300, 1.0f, 48000, 9468},
      {16000, 0, 300, 1.0f, 0, 9468},
      {16000, 0, 300, 1.0f, 16000, 8000},
      {16000, 0, 512, 0.0f, 48000, 0},
      {32000, 0, 300, 1.0f, 48000, 9468},
      {32000, 0, 512, 1.0f, 48000, 16031},
      {32000, 0, 512, 1.0f, 32000, 16000},
      // Three entries average at the ends: 0.35 / 3 is above 0.1, 0.27 / 3
      // is not.
      {16000, 512, 512, 0.35f, 0, 16031},
      {16000, 512, 512, 0.27f, 0, 0},
      {16000, 0, 0, 0.35f, 0, 31},
      // A lone entry lifts the five windows around it: edge 102.
      {16000, 100, 100, 0.6f, 0, 3218},
      {16000, 100, 100, 0.45f, 0, 0},
      // Entries just below and just above the threshold everywhere.
      {32000, 0, 512, 0.0999f, 0, 0},
      {32000, 0, 512, 0.1001f, 0, 16031},
  };
  for (const Case& c : kCases) {
    ScopedReadingsPp pp(RuvoPostProcessor_Create(c.rate / 50, c.rate, 1));
    // All 513 entries are written even at 16000 Hz, where only 257 bins exist, because the reading
    // scans the whole array.
    for (int k = 0; k < 513; ++k)
      pp->input_spectrum[k] = k >= c.first && k <= c.last ? c.value : 0.0f;
    int hz = -1;
    RuvoPostProcessor_GetEffectiveBandwidth(pp.get(), c.input_rate, &hz);
    EXPECT_EQ(c.expected_hz, hz) << c.rate << " [" << c.first << ", " << c.last << "] "
                                 << c.value << " input " << c.input_rate;
  }
}

// The edge as the reading defines it: every entry smoothed, then the scan.
int EffectiveBandwidthEdgeOfSpectrum(const float* spectrum) {
  // Unlike the getter, every entry is smoothed before the scan, with no cut at the highest entry
  // that is not small.
  float smoothed[513];
  for (int k = 0; k < 513; ++k) {
    // The window ends clamp to entries 0 and 512: entry 0 averages entries 0 to 2, and entry 512
    // averages entries 510 to 512.
    const int a = std::max(k, 2) - 2;
    const int b = std::min(k, 510) + 2;
    smoothed[k] = RuvoMath_Mean(spectrum + a, b - a + 1);
  }
  // Groups of three run from 510 down, with the highest entry of each group checked first, so the
  // first entry above 0.1 is the edge.
  for (int j = 510; j >= 0; j -= 3) {
    for (int i = 2; i >= 0; --i) {
      if (smoothed[j + i] > 0.1f)
        return j + i;
    }
  }
  return -1;
}

// Sparse spectra of entries around the threshold, where rounding decides.
TEST(RuvoPostProcessorReadingsTest, EffectiveBandwidthSmoothsOnlyWhatTheScanNeeds) {
  // Rounding near the 0.1 threshold is where the shortcut could differ from the full search, so
  // the levels sit on and around it.
  ScopedReadingsPp pp(RuvoPostProcessor_Create(640, 32000, 1));
  SignalRandom random(120);
  // 0.1f is listed twice, so it is drawn twice as often; 0.10000001f is the float just above it.
  const float kLevels[] = {0.0f, 0.05f, 0.099f, 0.1f, 0.1f, 0.10000001f, 0.12f, 0.2f, 0.5f};
  for (int round = 0; round < 2000; ++round) {
    // With density from 1 to 64, each entry is nonzero with chance 1/density, which ranges from
    // every entry down to a few per spectrum; odd rounds use the levels as listed and even rounds
    // halve them.
    const uint64_t density = 1 + random.NextU64() % 64;
    for (float& entry : pp->input_spectrum) {
      entry = random.NextU64() % density == 0
                  ? kLevels[random.NextU64() % std::size(kLevels)] * (round % 2 ? 1.0f : 0.5f)
                  : 0.0f;
    }
    const int edge = EffectiveBandwidthEdgeOfSpectrum(pp->input_spectrum);
    int hz = -1;
    RuvoPostProcessor_GetEffectiveBandwidth(pp.get(), 0, &hz);
    // Input rate 0 leaves the hertz uncapped, so the getter must give the reference edge at 32000
    // / 1024 Hz per entry, or 0 when no window passes.
    ASSERT_EQ(edge < 0 ? 0 : (edge + 1) * 32000 / 1024, hz) << "round " << round;
  }
}

// Takes every reading into the given outputs.
void TakeEveryReading(const RuvoPostProcessor* pp, float* value, float* spectrum, int* hz) {
  // Every reading of a kind shares one output, so a single unchanged value shows that none of them
  // wrote.
  RuvoPostProcessor_GetRatioMean(pp, value);
  RuvoPostProcessor_GetLevelMean(pp, value);
  RuvoPostProcessor_GetLevelDb(pp, value);
  RuvoPostProcessor_GetInputSpectrum(pp, spectrum);
  RuvoPostProcessor_GetOutputSpectrum(pp, spectrum);
  RuvoPostProcessor_GetNoiseLevel(pp, value);
  RuvoPostProcessor_GetDccrnReadingA(pp, value);
  RuvoPostProcessor_GetDccrnReadingB(pp, value);
  RuvoPostProcessor_GetAiecInferenceMs(pp, value);
  RuvoPostProcessor_GetEffectiveBandwidth(pp, 48000, hz);
}

TEST(RuvoPostProcessorReadingsTest, ReadingsLeaveTheirOutputWithoutAPostProcessorOrItsPart) {
  ScopedReadingsPp pp(RuvoPostProcessor_Create(320, 16000, 1));
  const float kUnset = 123.0f;
  std::vector<float> spectrum(513, kUnset);
  float value = kUnset;
  int hz = 123;
  // A null processor must leave all three outputs as they were.
  TakeEveryReading(nullptr, &value, spectrum.data(), &hz);
  // NULL outputs are ignored.
  TakeEveryReading(pp.get(), nullptr, nullptr, nullptr);

  // Members taken away for the calls and put back for the free.
  RuvoNoiseEstimator* noise_2 = pp->noise_2;
  RuvoAinsProcessorDccrn* dccrn = pp->dccrn;
  // With the noise estimator and the DCCRN part cleared, their readings must not write.
  pp->noise_2 = nullptr;
  pp->dccrn = nullptr;
  RuvoPostProcessor_GetNoiseLevel(pp.get(), &value);
  RuvoPostProcessor_GetDccrnReadingA(pp.get(), &value);
  RuvoPostProcessor_GetDccrnReadingB(pp.get(), &value);
  pp->noise_2 = noise_2;
  pp->dccrn = dccrn;
  // A zero frame size would divide by zero inside the level's root, so the getter returns before
  // it.
  pp->frame_size = 0;
  RuvoPostProcessor_GetLevelDb(pp.get(), &value);
  pp->frame_size = 320;
  // With fft_size 0 the hertz formula would divide by zero; entry 100 at 1 would otherwise give a
  // nonzero edge, so an unchanged hz shows the guard returned first.
  pp->fft_size = 0;
  pp->input_spectrum[100] = 1.0f;
  RuvoPostProcessor_GetEffectiveBandwidth(pp.get(), 48000, &hz);
  pp->fft_size = 512;

  // value went through every float reading and hz through the bandwidth calls, and both still hold
  // their sentinels.
  EXPECT_EQ(kUnset, value);
  EXPECT_EQ(123, hz);
  EXPECT_EQ(std::vector<float>(513, kUnset), spectrum);
}

}  // namespace
}  // namespace tamrel::test
