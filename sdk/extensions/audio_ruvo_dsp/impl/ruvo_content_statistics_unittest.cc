#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_content_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/engine2/statistics/audio_status_item.h"
#include "testing/audio/audio_test_frames.h"

namespace tamrel {
namespace {

using audio::AudioFrame;

// 20 ms of `left` (and `right` on a stereo frame) at `rate`.
AudioFrame SteadyFrame(int rate, int channels, int16_t left, int16_t right = 0) {
  std::vector<int16_t> samples;
  for (int i = 0; i < rate / 50; ++i) {
    for (int channel = 0; channel < channels; ++channel)
      samples.push_back(channels == 2 && channel == 1 ? right : left);
  }
  return test::PcmFrame(samples, rate, channels);
}

double DbOfAmplitude(double amplitude) {
  return 20.0 * std::log10(amplitude / 32767.0);
}

TEST(RuvoContentStatisticsTest, FrameLevelTable) {
  struct Case {
    const char* what;
    AudioFrame frame;
    double level;
  };
  const Case kCases[] = {
      {"48 kHz mono at 16384", SteadyFrame(48000, 1, 16384), DbOfAmplitude(16384)},
      {"zeros", SteadyFrame(48000, 1, 0), -90.0},
      {"one LSB is above the silence floor", SteadyFrame(16000, 1, 1), DbOfAmplitude(1)},
      {"full scale", SteadyFrame(8000, 1, -32768), DbOfAmplitude(32768)},
      {"44.1 kHz", SteadyFrame(44100, 1, 1024), DbOfAmplitude(1024)},
      {"22.05 kHz is not measured", SteadyFrame(22050, 1, 16384), 0.0},
      {"three channels are not measured", SteadyFrame(48000, 3, 16384), 0.0},
      {"an empty frame", test::PcmFrame({}, 48000, 1), 0.0},
      {"stereo takes the louder left", SteadyFrame(32000, 2, -16384, 4096), DbOfAmplitude(16384)},
      {"stereo takes the louder right", SteadyFrame(24000, 2, 100, -16384), DbOfAmplitude(16384)},
      {"stereo tie", SteadyFrame(48000, 2, 8192, -8192), DbOfAmplitude(8192)},
  };
  for (const Case& c : kCases)
    EXPECT_NEAR(RuvoContentStatistics::FrameLevelDb(c.frame), c.level, 0.01) << c.what;
  EXPECT_NEAR(RuvoContentStatistics::FrameLevelDb(SteadyFrame(48000, 1, 16384)), -6.02, 0.01);
}

TEST(RuvoContentStatisticsTest, StereoLevelMixesTheLouderSampleOfEachPair) {
  // Pairs (0, 3000) and (-4000, 1000): the squares of 3000 and 4000 make an
  // rms of sqrt((9e6 + 16e6) / 2).
  const AudioFrame frame = test::PcmFrame({0, 3000, -4000, 1000}, 48000, 2);
  EXPECT_NEAR(RuvoContentStatistics::FrameLevelDb(frame), DbOfAmplitude(std::sqrt(12.5e6)),
              0.001);
}

TEST(RuvoContentStatisticsTest, NinetyFifthPercentileOfAHistogram) {
  RuvoContentHistogram levels(100, -100, 0);
  for (int i = 0; i < 95; ++i)
    levels.Add(-90);
  for (int i = 0; i < 4; ++i)
    levels.Add(-50);
  EXPECT_EQ(levels.entries(), 99);
  EXPECT_EQ(levels.Percentile95(), 0);
  levels.Add(-50);
  EXPECT_EQ(levels.Percentile95(), -90);

  // Values outside the range fall into the end bins.
  RuvoContentHistogram bands(16, 0, 16000);
  for (int i = 0; i < 94; ++i)
    bands.Add(-5);
  for (int i = 0; i < 6; ++i)
    bands.Add(20000);
  EXPECT_EQ(bands.Percentile95(), 15000);
  bands.Add(999);
  EXPECT_EQ(bands.Percentile95(), 0);
}

// Publishes into a fresh capture status set whose output-level slot keeps
// each value instead of averaging it over 2 s.
class RuvoContentStatisticsPublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio::AudioStatusRegistry::RemoveCaptureStatusSet();
    set_ = audio::AudioStatusRegistry::GetCaptureStatusSet();
    set_->dsp_statistic_1.Attach(nullptr);
  }
  void TearDown() override { audio::AudioStatusRegistry::RemoveCaptureStatusSet(); }

  std::shared_ptr<audio::CaptureStatusSet> set_;
};

// One group of identical frames of the script.
struct ScriptGroup {
  int frames;
  bool voip;
  int core_flag;
  float speech;      // speech level of the DCCRN filter
  float noise;       // noise level of the DCCRN filter
  float e;           // the echo suppressor's smoothed echo level
  float suppressor;  // output level of the echo suppressor
  int32_t band;
  bool music;
  int16_t amplitude;
};

RuvoAudioEnhanceStatus RecordOf(const ScriptGroup& group) {
  RuvoAudioEnhanceStatus record = {};
  // The other core holds valid levels that must not count.
  const int core = group.core_flag == 1 ? 0 : 1;
  for (int other : {0, 1}) {
    record.dccrn_reading_b[other] = -70.0f;
    record.dccrn_reading_a[other] = -70.0f;
    record.post_level_db[other] = -70.0f;
    record.noise_level[other] = -70.0f;
    record.effective_bandwidth_hz[other] = 1000;
  }
  record.dccrn_reading_b[core] = group.speech;
  record.dccrn_reading_a[core] = group.noise;
  record.post_level_db[core] = group.e;
  record.noise_level[core] = group.suppressor;
  record.effective_bandwidth_hz[core] = group.band;
  record.music_probability = group.music ? 1.0f : 0.2f;
  return record;
}

TEST_F(RuvoContentStatisticsPublishTest, PublishesNothingBeforeTheFirstFrame) {
  RuvoContentStatistics statistics;
  statistics.Publish();
  EXPECT_FALSE(set_->dsp_packed_statistics.GetOptional());
  EXPECT_FALSE(set_->dsp_statistic_2.GetOptional());
  EXPECT_FALSE(set_->dsp_statistic_3.GetOptional());
}

TEST_F(RuvoContentStatisticsPublishTest, ScriptedFramesPublishThePackedSummary) {
  const ScriptGroup kScript[] = {
      // VOIP speech on core 0 with valid noise and e levels.
      {60, true, 1, -30.0f, -60.0f, -40.0f, -20.0f, 8000, false, 16384},
      // VOIP music: speech invalid, noise valid but no noise frame; e at the
      // -90 edge does not count.
      {40, true, 1, 0.0f, -55.0f, -90.0f, -25.5f, 12000, true, 1024},
      // Other speech on core 1, noise invalid.
      {100, false, 0, -20.0f, 0.0f, -50.0f, -10.0f, 4000, false, 16384},
      // Noise frames: speech below -90, e just under 0 is not valid.
      {20, false, 0, -95.0f, -50.0f, -0.000001f, -5.0f, 15000, false, 100},
      // Nothing valid: counts only as a frame.
      {10, false, 0, 0.0f, 0.0f, 0.0f, -7.9f, 2000, false, 100},
  };
  RuvoContentStatistics statistics;
  audio::AudioDeviceStatus status;
  for (const ScriptGroup& group : kScript) {
    status.is_VOIP_mode = group.voip;
    const RuvoAudioEnhanceStatus record = RecordOf(group);
    const AudioFrame frame = SteadyFrame(48000, 1, group.amplitude);
    for (int i = 0; i < group.frames; ++i) {
      statistics.Update(frame, record, status, group.core_flag);
      ASSERT_EQ(set_->dsp_statistic_1.GetValue(), static_cast<int32_t>(group.suppressor));
    }
  }

  // 230 frames: 40 music; 160 speech (60 at -30, 100 at -20); 20 noise at
  // -50; 120 noise-valid (60 + 40 + 20); 160 e-valid (60 at -40, 100 at -50).
  // Frame levels of the 200 music or speech frames: 40 at -30 dB, 160 at -6.
  const uint64_t level_p95 = 6;
  const uint64_t e_mean = 46;        // |-7400 / 160| = 46.25
  const uint64_t noise_mean = 50;    // |-1000 / 20|
  const uint64_t speech_mean = 23;   // |-3800 / 160| = 23.75, truncated
  const uint64_t e_share = 69;       // 160 * 100 / 230
  const uint64_t noise_share = 7;    // 20 * 100 / (160 + 120)
  const uint64_t music_share = 17;   // 40 * 100 / 230
  const uint64_t speech_share = 57;  // 160 * 100 / 280
  const uint64_t expected = level_p95 | e_mean << 8 | noise_mean << 16 | speech_mean << 24 |
                            e_share << 32 | noise_share << 40 | music_share << 48 |
                            speech_share << 56;
  EXPECT_EQ(static_cast<uint64_t>(set_->dsp_packed_statistics.GetValue()), expected);
  // VOIP bands: 60 at 8000 and 40 at 12000; others: 100 at 4000.
  EXPECT_EQ(set_->dsp_statistic_2.GetValue(), 12000u);
  EXPECT_EQ(set_->dsp_statistic_3.GetValue(), 4000u);
}

TEST_F(RuvoContentStatisticsPublishTest, MusicWithValidSpeechCountsAsBoth) {
  // Every frame is silent music with valid speech at -89 and nothing else
  // valid: speech mean 89, speech and music shares 100, level -90 dB, all
  // bands 0 outside VOIP mode.
  RuvoContentStatistics statistics;
  RuvoAudioEnhanceStatus record = {};
  record.dccrn_reading_b[0] = -89.0f;
  record.music_probability = 1.000001f;
  for (int i = 0; i < 100; ++i)
    statistics.Update(SteadyFrame(16000, 1, 0), record, audio::AudioDeviceStatus(), 1);
  const uint64_t expected = 90u | 89u << 24 | 100ull << 48 | 100ull << 56;
  EXPECT_EQ(static_cast<uint64_t>(set_->dsp_packed_statistics.GetValue()), expected);
  EXPECT_EQ(set_->dsp_statistic_3.GetValue(), 0u);
}

}  // namespace
}  // namespace tamrel
