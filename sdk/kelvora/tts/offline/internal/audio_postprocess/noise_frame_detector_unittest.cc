// The noise-frame detector: its frame grid and window, the band shares and
// the spectral rule, and whole ranges of high-passed noise, silence and
// voiced sound under gating masks.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/bluestein_dft.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/noise_frame_detector.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_dsp_oracle.h"

namespace tamrel::kelvora::tts {
namespace {

std::vector<double> HighPassedNoise(int32_t fs, size_t count, int seed) {
  return test::VocoderDspOracleValues(
      {"highpass", std::to_string(fs), std::to_string(count), std::to_string(seed)});
}

// Harmonics of 150 Hz up to the Nyquist rate, falling as 1/k: the spectral
// slope of a voiced vowel.
std::vector<double> Voiced(int32_t fs, size_t count, double amplitude) {
  std::vector<double> x(count, 0.0);
  for (int k = 1; 150.0 * k < fs / 2.0; ++k) {
    for (size_t t = 0; t < count; ++t)
      x[t] += amplitude / k * std::sin(2.0 * M_PI * 150.0 * k * t / fs + 0.7 * k);
  }
  return x;
}

// Flags as text, one digit a frame, for readable failures.
std::string Text(const std::vector<uint8_t>& flags) {
  std::string text;
  for (uint8_t flag : flags)
    text += static_cast<char>('0' + flag);
  return text;
}

std::string Flags(size_t count, std::initializer_list<std::pair<size_t, size_t>> runs) {
  std::string flags(count, '0');
  for (const auto& [begin, end] : runs)
    std::fill(flags.begin() + static_cast<std::ptrdiff_t>(begin),
              flags.begin() + static_cast<std::ptrdiff_t>(end), '1');
  return flags;
}

TEST(NoiseFrameDetectorTest, WindowIsTwentyFiveMillisecondsOnAChirpTransform) {
  struct Case {
    int32_t fs;
    int32_t window_length;
    int32_t transform_size;
  };
  const Case kCases[] = {{16000, 400, 1024}, {22050, 551, 2048}, {200, 5, 16}, {39, 0, 16}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fs);
    EXPECT_EQ(NoiseWindowLength(c.fs), c.window_length);
    EXPECT_EQ(BluesteinDft::TransformSize(c.window_length), c.transform_size);
  }
}

// Ranges where no frame can be judged succeed with every flag clear; a rate
// so low that its window needs the 16-point transform fails, flags clear.
TEST(NoiseFrameDetectorTest, ClearsEveryFlagWhenNothingCanBeJudged) {
  struct Case {
    int32_t fs;
    size_t n;
    int32_t result;
    size_t frame_count;
  };
  const Case kCases[] = {
      {16000, 399, 0, 5},  // shorter than one window
      {16000, 0, 0, 1},
      {39, 100, 0, 513},   // a window of no sample
      {200, 200, -1, 201},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.fs << " Hz, " << c.n << " samples");
    std::vector<double> samples(c.n);
    for (size_t t = 0; t < c.n; ++t)
      samples[t] = (t % 2 ? 0.5 : -0.5);
    std::vector<uint8_t> flags(3, 7);
    EXPECT_EQ(DetectNoiseFrames(samples, c.fs, std::vector<uint8_t>(c.n, 1), &flags), c.result);
    EXPECT_EQ(flags, std::vector<uint8_t>(c.frame_count, 0));
  }
  std::vector<uint8_t> flags(3, 7);
  EXPECT_EQ(DetectNoiseFrames({}, 16000, {}, nullptr), -1);
  EXPECT_EQ(DetectNoiseFrames({}, 0, {}, &flags), -1);
  EXPECT_TRUE(flags.empty());
}

TEST(NoiseFrameDetectorTest, BandEdgesAtOneAndThreeKilohertzCountAsMid) {
  struct Case {
    size_t bin;  // 40 Hz apart at 16 kHz over 400 points
    double high;
    double mid;
  };
  const Case kCases[] = {{24, 0, 0}, {25, 0, 1}, {50, 0, 1}, {75, 0, 1}, {76, 1, 0}, {200, 1, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bin);
    std::vector<double> magnitudes(201, 0.0);
    magnitudes[c.bin] = 3.0;
    const NoiseBandRatios ratios = MeasureNoiseBands(magnitudes, 16000, 400);
    EXPECT_NEAR(ratios.high, c.high, 1e-9);
    EXPECT_NEAR(ratios.mid, c.mid, 1e-9);
  }
  const NoiseBandRatios silent = MeasureNoiseBands(std::vector<double>(201, 0.0), 16000, 400);
  EXPECT_EQ(silent.high, 0.0);
  EXPECT_EQ(silent.mid, 0.0);
}

TEST(NoiseFrameDetectorTest, NoisyWhenHighBandDominatesWithLittleOrMuchMidBand) {
  struct Case {
    double high;
    double mid;
    bool noisy;
  };
  const Case kCases[] = {
      {0.58, 0.31, true},  {0.58, 0.2, false},  {0.61, 0.14, true}, {0.6, 0.1, false},
      {0.61, 0.15, false}, {0.55, 0.35, false}, {0.56, 0.3, true},  {0.9, 0.2, false},
      {0.2, 0.7, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.high << ", " << c.mid);
    EXPECT_EQ(IsNoiseDominated({c.high, c.mid}), c.noisy);
  }
}

// Frames start every 80 samples at 16 kHz; frames 96 to 100 of 0.5 s have
// windows that run past the range and are never flagged.
TEST(NoiseFrameDetectorTest, FlagsHighPassedNoiseFrameByFrameInsideTheGate) {
  const std::vector<double> noise = HighPassedNoise(16000, 8000, 1);
  ASSERT_EQ(noise.size(), 8000u);
  std::vector<uint8_t> mask(8000, 0);
  std::fill(mask.begin() + 800, mask.begin() + 2400, 1);
  std::fill(mask.begin() + 6400, mask.end(), 255);
  std::vector<uint8_t> flags;
  ASSERT_EQ(DetectNoiseFrames(noise, 16000, mask, &flags), 0);
  EXPECT_EQ(Text(flags), Flags(101, {{10, 30}, {80, 96}}));

  ASSERT_EQ(DetectNoiseFrames(noise, 16000, std::vector<uint8_t>(8000, 0), &flags), 0);
  EXPECT_EQ(Text(flags), Flags(101, {}));
  // A mask cut short allows nothing past its end.
  ASSERT_EQ(DetectNoiseFrames(noise, 16000, std::vector<uint8_t>(1000, 1), &flags), 0);
  EXPECT_EQ(Text(flags), Flags(101, {{0, 13}}));
}

// At 22.05 kHz frames start every 110.25 samples, rounded.
TEST(NoiseFrameDetectorTest, FlagsHighPassedNoiseAt22050Hz) {
  const std::vector<double> noise = HighPassedNoise(22050, 11025, 2);
  ASSERT_EQ(noise.size(), 11025u);
  std::vector<uint8_t> flags;
  ASSERT_EQ(DetectNoiseFrames(noise, 22050, std::vector<uint8_t>(11025, 1), &flags), 0);
  EXPECT_EQ(Text(flags), Flags(101, {{0, 96}}));
}

TEST(NoiseFrameDetectorTest, LeavesSilenceAndVoicedSoundAlone) {
  for (int32_t fs : {16000, 22050}) {
    SCOPED_TRACE(fs);
    const size_t n = static_cast<size_t>(fs / 2);
    const std::vector<uint8_t> mask(n, 1);
    std::vector<uint8_t> flags;
    ASSERT_EQ(DetectNoiseFrames(std::vector<double>(n, 0.0), fs, mask, &flags), 0);
    EXPECT_EQ(Text(flags), Flags(101, {}));
    ASSERT_EQ(DetectNoiseFrames(Voiced(fs, n, 0.3), fs, mask, &flags), 0);
    EXPECT_EQ(Text(flags), Flags(101, {}));
  }
}

// Voiced sound for 0.25 s, then high-passed noise whose RMS is a share of
// the voiced sound's: at 3 % it stays below the loudness threshold of 5 % of
// the loudest frame; at 30 % its frames are flagged.
TEST(NoiseFrameDetectorTest, IgnoresNoiseQuieterThanTheLoudnessThreshold) {
  const std::vector<double> voiced = Voiced(16000, 4000, 0.3);
  double energy = 0.0;
  for (double v : voiced)
    energy += v * v;
  const double voiced_rms = std::sqrt(energy / voiced.size());
  const std::vector<double> noise = HighPassedNoise(16000, 4000, 3);  // RMS 0.1
  ASSERT_EQ(noise.size(), 4000u);
  for (double share : {0.03, 0.3}) {
    SCOPED_TRACE(share);
    std::vector<double> samples = voiced;
    for (double v : noise)
      samples.push_back(v * share * voiced_rms / 0.1);
    std::vector<uint8_t> flags;
    ASSERT_EQ(DetectNoiseFrames(samples, 16000, std::vector<uint8_t>(8000, 1), &flags), 0);
    ASSERT_EQ(flags.size(), 101u);
    const std::string text = Text(flags);
    if (share < 0.05) {
      EXPECT_EQ(text, Flags(101, {}));
    } else {
      // Windows of frames 0 to 45 hold voiced sound only, those of frames 50
      // to 95 noise only; in between it depends on the mixture.
      EXPECT_EQ(text.substr(0, 46), std::string(46, '0'));
      EXPECT_EQ(text.substr(50), Flags(51, {{0, 46}}));
    }
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts
