#include "src/ains/ains_weak_suppression.h"

#include <math.h>

#include <vector>

#include <gtest/gtest.h>

namespace tamrel::test {
namespace {

constexpr int kWeakBins = 641;

// A spectrum the test owns.
struct WeakTestSpectrum {
  explicit WeakTestSpectrum(float re_value = 0.f, float im_value = 0.f)
      : re(kWeakBins, re_value), im(kWeakBins, im_value) {}
  RuvoSplitComplex record() { return {re.data(), im.data(), kWeakBins, 0}; }
  std::vector<float> re;
  std::vector<float> im;
};

// Feeds frames whose noisy spectrum has `energy` (spread evenly over the
// bins) and whose output keeps `ratio` of the amplitude, counting frames on
// from *frame_index; returns the last output.
WeakTestSpectrum FeedWeakFrames(AinsWeakSuppression* weak, int frames, float ratio, float energy,
                                uint32_t* frame_index, float music = 0.f) {
  const float amplitude = sqrtf(energy / kWeakBins);
  WeakTestSpectrum noisy(amplitude);
  WeakTestSpectrum out;
  for (int f = 0; f < frames; ++f) {
    out = WeakTestSpectrum(amplitude * ratio);
    RuvoSplitComplex y = out.record();
    RuvoSplitComplex x = noisy.record();
    weak->Process(&y, &x, kWeakBins, ++*frame_index, music);
  }
  return out;
}

TEST(AinsWeakSuppressionTest, VoiceTurnsOffAfter100LowFramesAndOnAfter10HighOnes) {
  AinsWeakSuppression weak;
  uint32_t index = 0;
  EXPECT_TRUE(weak.voice_active());
  // A ratio of exactly 0.5 counts as low (0.25 of the power is exact in
  // float).
  FeedWeakFrames(&weak, 99, 0.5f, 641.f, &index);
  EXPECT_TRUE(weak.voice_active());
  FeedWeakFrames(&weak, 1, 0.5f, 641.f, &index);
  EXPECT_FALSE(weak.voice_active());
  // A high run that breaks off at 9 frames starts the count again.
  FeedWeakFrames(&weak, 9, 0.6f, 641.f, &index);
  FeedWeakFrames(&weak, 1, 0.1f, 641.f, &index);
  FeedWeakFrames(&weak, 9, 0.6f, 641.f, &index);
  EXPECT_FALSE(weak.voice_active());
  FeedWeakFrames(&weak, 1, 0.6f, 641.f, &index);
  EXPECT_TRUE(weak.voice_active());
  // Silent input gives the ratio 0: low.
  WeakTestSpectrum silent;
  for (int f = 0; f < 100; ++f) {
    RuvoSplitComplex y = silent.record();
    RuvoSplitComplex x = silent.record();
    weak.Process(&y, &x, kWeakBins, ++index, 0.f);
  }
  EXPECT_FALSE(weak.voice_active());
}

TEST(AinsWeakSuppressionTest, FramesLeaveUnprocessedWhileVoiceIsActive) {
  // Voice active, low SNR false, or music from 0.7 up: the noisy spectrum.
  const struct {
    int low_frames;  // frames with ratio 0.1 before the measured one, itself low
    float music;
    bool floored;
  } kCases[] = {
      {0, 0.f, false},     {98, 0.f, false},   {99, 0.f, true},
      {100, 0.7f, false}, {100, 0.69f, true}, {100, 1.f, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.low_frames << " " << c.music);
    AinsWeakSuppression weak;
    uint32_t index = 0;
    FeedWeakFrames(&weak, c.low_frames, 0.1f, 641.f, &index);
    const WeakTestSpectrum out = FeedWeakFrames(&weak, 1, 0.05f, 641.f, &index, c.music);
    // The output keeps 0.05 of the input: -26 dB, floored to -17 dB.
    const float expected = c.floored ? powf(10.f, -17.f / 20.f) : 1.f;
    EXPECT_NEAR(out.re[300], expected, 1e-5f);
    EXPECT_EQ(out.im[300], 0.f);
  }
}

TEST(AinsWeakSuppressionTest, FloorRaisesOnlyBinsMoreThan17DbDown) {
  AinsWeakSuppression weak;
  uint32_t index = 0;
  FeedWeakFrames(&weak, 100, 0.1f, 641.f, &index);
  ASSERT_FALSE(weak.voice_active());

  const float g = powf(10.f, -17.f / 20.f);
  WeakTestSpectrum noisy(3.f, -4.f);  // |X| = 5
  WeakTestSpectrum out(0.3f, 0.f);    // 0.06 of |X| unless a row says otherwise
  const struct {
    int bin;
    float re, im;
    float expected_magnitude;  // of the output
  } kBins[] = {
      {0, 0.f, 0.f, 0.f},          // exactly 0 stays 0
      {1, 0.f, 0.1f, 5.f * g},     // raised, its phase kept
      {2, 0.f, 2.f, 2.f},          // -8 dB: untouched
      {3, 5.f * g * 1.01f, 0.f, 5.f * g * 1.01f},
      {4, 5.f, 0.f, 5.f},
      {640, -0.2f, 0.2f, 5.f * g},
  };
  for (const auto& b : kBins) {
    out.re[b.bin] = b.re;
    out.im[b.bin] = b.im;
  }
  RuvoSplitComplex y = out.record();
  RuvoSplitComplex x = noisy.record();
  weak.Process(&y, &x, kWeakBins, ++index, 0.f);
  for (const auto& b : kBins) {
    SCOPED_TRACE(b.bin);
    EXPECT_NEAR(hypotf(out.re[b.bin], out.im[b.bin]), b.expected_magnitude, 1e-5f);
    // The phase is the output's own.
    if (b.expected_magnitude > 0.f) {
      EXPECT_NEAR(atan2f(out.im[b.bin], out.re[b.bin]), atan2f(b.im, b.re), 1e-5f);
    }
  }
  EXPECT_EQ(out.re[0], 0.f);
  EXPECT_EQ(out.im[0], 0.f);
  // No bin ends more than 17 dB below its input.
  for (int k = 1; k < kWeakBins; ++k)
    EXPECT_GE(hypotf(out.re[k], out.im[k]), 5.f * g * (1.f - 1e-5f)) << k;
}

TEST(AinsWeakSuppressionTest, StatisticsNeedTenFramesOfOneKindAndExpire) {
  AinsWeakSuppression weak;
  uint32_t index = 0;
  // The first speech entry comes with the tenth speech frame, and is the
  // oldest of the window.
  FeedWeakFrames(&weak, 9, 0.9f, 641.f, &index);
  EXPECT_EQ(weak.speech_frame_count(), 0);
  FeedWeakFrames(&weak, 1, 0.9f, 641.f, &index);
  EXPECT_EQ(weak.speech_frame_count(), 1);
  FeedWeakFrames(&weak, 150, 0.9f, 641.f, &index);
  EXPECT_EQ(weak.speech_frame_count(), 100);
  // Ratios from 0.2 to 0.5 count as neither; a mixed window adds nothing.
  FeedWeakFrames(&weak, 5, 0.1f, 641.f, &index);
  FeedWeakFrames(&weak, 20, 0.3f, 641.f, &index);
  FeedWeakFrames(&weak, 20, 0.2f, 641.f, &index);
  EXPECT_EQ(weak.speech_frame_count(), 100);
  EXPECT_EQ(weak.noise_frame_count(), 0);
  // Noise below 0.2.
  FeedWeakFrames(&weak, 19, 0.19f, 641.f, &index);
  EXPECT_EQ(weak.noise_frame_count(), 10);

  // The newest speech entry came from frame 151 (the oldest of frames
  // 151-160); it goes once the counter is 1501 frames past it.
  const uint32_t newest_speech = 151;
  uint32_t at = newest_speech + 1500 - 1;
  FeedWeakFrames(&weak, 1, 0.3f, 641.f, &at);
  EXPECT_EQ(weak.speech_frame_count(), 1);
  FeedWeakFrames(&weak, 1, 0.3f, 641.f, &at);
  EXPECT_EQ(weak.speech_frame_count(), 0);
  EXPECT_EQ(weak.noise_frame_count(), 10);
}

TEST(AinsWeakSuppressionTest, LowSnrSwitchesAfter100EvaluationsInARow) {
  AinsWeakSuppression weak;
  uint32_t index = 0;
  // 100 speech entries at 10 and 100 noise entries at 1: 9.5 dB.
  FeedWeakFrames(&weak, 109, 0.9f, 10.f, &index);
  FeedWeakFrames(&weak, 108, 0.1f, 1.f, &index);
  ASSERT_EQ(weak.speech_frame_count(), 100);
  ASSERT_EQ(weak.noise_frame_count(), 99);
  EXPECT_FLOAT_EQ(weak.snr_db(), -90.3f);
  EXPECT_EQ(weak.low_snr_count(), 0);
  // Middle ratios leave the lists as they are: one evaluation per frame.
  FeedWeakFrames(&weak, 1, 0.1f, 1.f, &index);
  EXPECT_NEAR(weak.snr_db(), 10.f * log10f(9.f), 0.01f);
  FeedWeakFrames(&weak, 98, 0.3f, 1.f, &index);
  EXPECT_EQ(weak.low_snr_count(), 99);
  EXPECT_FALSE(weak.low_snr());
  FeedWeakFrames(&weak, 1, 0.3f, 1.f, &index);
  EXPECT_TRUE(weak.low_snr());

  // Once every entry has expired the estimate is skipped: low_snr and both
  // counters stay.
  index += 1501;
  FeedWeakFrames(&weak, 1, 0.3f, 1.f, &index);
  EXPECT_EQ(weak.speech_frame_count(), 0);
  EXPECT_FLOAT_EQ(weak.snr_db(), -90.3f);
  EXPECT_TRUE(weak.low_snr());
  EXPECT_EQ(weak.low_snr_count(), 100);

  // Speech no louder than noise: skipped as well.
  FeedWeakFrames(&weak, 109, 0.9f, 1.f, &index);
  FeedWeakFrames(&weak, 110, 0.1f, 1.f, &index);
  EXPECT_FLOAT_EQ(weak.snr_db(), -90.3f);
  EXPECT_EQ(weak.low_snr_count(), 100);
  EXPECT_EQ(weak.high_snr_count(), 0);

  // 40 dB: the hundredth evaluation above 30 dB clears it; 25 to 30 dB
  // changes nothing.
  index += 1501;
  FeedWeakFrames(&weak, 109, 0.9f, 10001.f, &index);
  FeedWeakFrames(&weak, 109, 0.1f, 1.f, &index);
  EXPECT_NEAR(weak.snr_db(), 40.f, 0.01f);
  EXPECT_EQ(weak.high_snr_count(), 1);
  EXPECT_EQ(weak.low_snr_count(), 0);
  FeedWeakFrames(&weak, 98, 0.3f, 1.f, &index);
  EXPECT_TRUE(weak.low_snr());
  FeedWeakFrames(&weak, 1, 0.3f, 1.f, &index);
  EXPECT_FALSE(weak.low_snr());
}

TEST(AinsWeakSuppressionTest, SnrBetween25And30DbChangesNothing) {
  AinsWeakSuppression weak;
  uint32_t index = 0;
  // 27 dB: 10^2.7 + 1 over 1.
  FeedWeakFrames(&weak, 109, 0.9f, 502.187f, &index);
  FeedWeakFrames(&weak, 109, 0.1f, 1.f, &index);
  FeedWeakFrames(&weak, 200, 0.3f, 1.f, &index);
  EXPECT_NEAR(weak.snr_db(), 27.f, 0.01f);
  EXPECT_EQ(weak.low_snr_count(), 0);
  EXPECT_EQ(weak.high_snr_count(), 0);
  EXPECT_FALSE(weak.low_snr());
}

TEST(AinsWeakSuppressionTest, MusicEmptiesTheStatisticsAboveSevenTenths) {
  const struct {
    float music;
    int speech_entries;
  } kCases[] = {{0.7f, 100}, {0.71f, 0}, {1.f, 0}, {0.f, 100}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.music);
    AinsWeakSuppression weak;
    uint32_t index = 0;
    FeedWeakFrames(&weak, 109, 0.9f, 10.f, &index);
    FeedWeakFrames(&weak, 1, 0.9f, 10.f, &index, c.music);
    EXPECT_EQ(weak.speech_frame_count(), c.speech_entries);
  }
}

}  // namespace
}  // namespace tamrel::test
