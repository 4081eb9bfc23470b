/*
 * Checks the volume adjuster from outside: how SetVolume clamps and counts, which gain each curve
 * yields, and which class Create picks. It also checks that output up to unity matches the Q16
 * formula sample for sample, that the gain stage stops the peak at full scale, that a volume
 * change waits for each channel's zero crossing, how the limiter shapes steady and stepped input,
 * and what happens when volume changes race with processing. The helpers build interleaved sines,
 * measure peaks, reproduce the gain stage's unclamped Q16 product and read status counters from a
 * snapshot.
 */
#include "audio/engine2/volume_adjuster.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_config_keys.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/statistics/status_center.h"
#include "testing/audio/audio_engine_test.h"

namespace tamrel::audio {
namespace {

constexpr int kRate = 48000;
constexpr AudioFormat kStereo{kRate, 2, kAudioFormatPcm16};
constexpr AudioFormat kMono{kRate, 1, kAudioFormatPcm16};

double Db(double ratio) {
  return 20.0 * std::log10(ratio);
}

// The Q16 product of the gain stage, unsaturated.
int64_t Q16(uint32_t gain, int16_t s) {
  return static_cast<int64_t>(gain >> 16) * s + ((static_cast<int64_t>(gain & 0xFFFF) * s) >> 16);
}

// A sine of `peak` on each channel; the right channel lags by `phase`.
std::vector<int16_t> Sine(size_t instants, int channels, double peak, double hz, size_t start = 0,
                          double phase = 0.0) {
  std::vector<int16_t> samples(instants * channels);
  for (size_t i = 0; i < instants; ++i) {
    // The phase runs from `start`, so consecutive blocks built with a running start join into one
    // continuous sine.
    const double t = 2.0 * M_PI * hz * static_cast<double>(start + i) / kRate;
    for (int c = 0; c < channels; ++c)
      samples[i * channels + c] = static_cast<int16_t>(std::lround(peak * std::sin(t - c * phase)));
  }
  return samples;
}

int Peak(const std::vector<int16_t>& samples, size_t from = 0) {
  int peak = 0;
  for (size_t i = from; i < samples.size(); ++i)
    peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  return peak;
}

uint32_t Counter(uint64_t key) {
  // A key absent from the snapshot reads as 0.
  const StatusSnapshot snapshot = StatusCenter::GetInstance()->TakeSnapshot(0);
  const auto it = snapshot.values.find(key);
  return it == snapshot.values.end() ? 0 : it->second;
}

class VolumeAdjusterTest : public tamrel::test::AudioEngineTest {};

TEST_F(VolumeAdjusterTest, SetVolumeClampsAndCountsEachBandOnce) {
  LogVolumeAdjuster adjuster;
  StatusCenter::GetInstance()->TakeSnapshot(0);  // start from nothing
  struct Case {
    int32_t set;
    int32_t stored;
    uint64_t counter;  // 0: none
  };
  // Example: 200 clamps to 150 and 141 both land in 11034, since (141 - 101) / 10 = 4. Expecting 1
  // each time, and 0 for 11030 at the end, relies on each snapshot starting the counts over.
  const Case kCases[] = {
      {200, 150, 11034}, {-5, 0, 0},        {105, 105, 11030}, {115, 115, 11031},
      {125, 125, 11032}, {135, 135, 11033}, {141, 141, 11034}, {100, 100, 0},
  };
  for (const Case& c : kCases) {
    adjuster.SetVolume(c.set);
    adjuster.SetVolume(c.set);  // the same value again counts nothing
    EXPECT_EQ(adjuster.GetVolume(), c.stored);
    if (c.counter != 0) {
      EXPECT_EQ(Counter(c.counter), 1u) << c.set;
    }
  }
  EXPECT_EQ(Counter(11030), 0u);
  // The comma operator sets 0 first, then tests IsMuted.
  EXPECT_TRUE((adjuster.SetVolume(0), adjuster.IsMuted()));
  adjuster.Reset();
  EXPECT_EQ(adjuster.GetVolume(), 100);
  EXPECT_EQ(adjuster.gain(), 65536u);
}

TEST_F(VolumeAdjusterTest, GainsFollowTheirCurves) {
  LogVolumeAdjuster log;
  LinearVolumeAdjuster linear;
  struct Case {
    VolumeAdjuster* adjuster;
    int32_t volume;
    double db;  // of gain / 65536
  };
  // The expected decibels come from the curves' breakpoints: log 26 gives -24.6 and log 1 gives
  // -39.4; linear 110 gives x2.0.
  const Case kCases[] = {
      {&log, 100, 0.0},     {&log, 150, 15.0},  {&log, 51, -14.7},   {&log, 50, -15.0},
      {&log, 26, -24.6},    {&log, 25, -25.0},  {&log, 1, -39.4},    {&linear, 50, Db(0.5)},
      {&linear, 150, Db(6.0)}, {&linear, 110, Db(2.0)}, {&linear, 1, Db(0.01)},
  };
  for (const Case& c : kCases) {
    c.adjuster->SetVolume(c.volume);
    // Q16 rounding is up to 0.005 dB at the smallest gains.
    EXPECT_NEAR(Db(c.adjuster->gain() / 65536.0), c.db, 0.01) << c.volume;
  }
  log.SetVolume(100);
  EXPECT_EQ(log.gain(), 65536u);
  log.SetVolume(150);
  // +15 dB is 10^(15/20) = 10^0.75 in amplitude.
  EXPECT_EQ(log.gain(), static_cast<uint32_t>(std::lround(std::pow(10.0, 0.75) * 65536)));
  linear.SetVolume(50);
  // 0.5 * 65536 = 32768, and 6 * 65536 = 393216.
  EXPECT_EQ(linear.gain(), 32768u);
  linear.SetVolume(150);
  EXPECT_EQ(linear.gain(), 393216u);
  for (VolumeAdjuster* adjuster : std::initializer_list<VolumeAdjuster*>{&log, &linear}) {
    adjuster->SetVolume(0);
    EXPECT_EQ(adjuster->gain(), 0u);
    AudioFrame frame(0, kRate, 2);
    const std::vector<int16_t> noise = Sine(480, 2, 9000, 440);
    frame.SetData(reinterpret_cast<const uint8_t*>(noise.data()), noise.size() * 2);
    // A non-zero peak set beforehand shows that ProcessFrame clears it.
    frame.SetPeakLevel(9000);
    EXPECT_EQ(adjuster->ProcessFrame(&frame), 0);
    EXPECT_EQ(frame.peak_level(), 0);
    // 960 samples are the 480 stereo instants the sine filled.
    EXPECT_EQ(Peak(std::vector<int16_t>(reinterpret_cast<const int16_t*>(frame.data()),
                                        reinterpret_cast<const int16_t*>(frame.data()) + 960)),
              0);
  }
}

TEST_F(VolumeAdjusterTest, CreateFollowsTheStrategyKey) {
  const std::string key =
      AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kVolumeAdjusterStrategy];
  EXPECT_NE(dynamic_cast<LogVolumeAdjuster*>(VolumeAdjuster::Create().get()), nullptr);
  ConfigCenter::GetInstance()->SetInt(key, 1, ConfigLevel::kOverride);
  EXPECT_NE(dynamic_cast<LinearVolumeAdjuster*>(VolumeAdjuster::Create().get()), nullptr);
  // Any value other than 1, here 2, keeps the logarithmic curve.
  ConfigCenter::GetInstance()->SetInt(key, 2, ConfigLevel::kOverride);
  EXPECT_NE(dynamic_cast<LogVolumeAdjuster*>(VolumeAdjuster::Create().get()), nullptr);
  ConfigCenter::GetInstance()->Remove(key, ConfigLevel::kOverride);
  // With the override removed, the default strategy's adjuster starts at volume 100.
  EXPECT_EQ(VolumeAdjuster::Create()->GetVolume(), 100);
}

// Up to 100 the output is the Q16 formula on every sample; no limiter runs.
TEST_F(VolumeAdjusterTest, UpToUnityTheOutputIsTheQ16Formula) {
  // A fixed seed makes the noise, and any failing index, repeat from run to run.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  // The odd count leaves a trailing half frame in stereo; up to unity one gain covers every
  // sample, so it is checked too.
  std::vector<int16_t> noise(1921);
  for (auto& s : noise)
    s = static_cast<int16_t>(sample(rng));
  LogVolumeAdjuster log;
  LinearVolumeAdjuster linear;
  for (VolumeAdjuster* adjuster : std::initializer_list<VolumeAdjuster*>{&log, &linear}) {
    // The volumes sit at both sides of each breakpoint of the logarithmic curve, plus 100.
    for (int32_t volume : {1, 25, 26, 50, 51, 99, 100}) {
      adjuster->SetVolume(volume);
      std::vector<int16_t> out = noise;
      adjuster->Process(out.size() * 2, out.data(), &kStereo);
      for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], std::clamp<int64_t>(Q16(adjuster->gain(), noise[i]), -32768, 32767))
            << volume << " " << i;
    }
  }
}

TEST_F(VolumeAdjusterTest, GainStageStopsThePeakAtFullScale) {
  // This is the logarithmic gain for 150; on a 20000 peak it would give about 112000, so the stage
  // must lower it.
  const uint32_t gain = static_cast<uint32_t>(std::lround(std::pow(10.0, 0.75) * 65536));
  std::vector<int16_t> block = Sine(960, 1, 20000, 1000);
  const std::vector<int16_t> in = block;
  // Starting from 0, the stage applies the lowered gain at once and leaves it in `previous`.
  uint32_t previous = 0;
  ApplyVolumeGain(block.data(), block.size(), 1, gain, true, &previous);
  EXPECT_EQ(*std::max_element(block.begin(), block.end()), 32767);
  // One lowered gain throughout, and no sample needed the clamp.
  const uint32_t lowered = previous;
  EXPECT_LT(lowered, gain);
  for (size_t i = 0; i < block.size(); ++i) {
    const int64_t product = Q16(lowered, in[i]);
    ASSERT_EQ(block[i], product) << i;
    ASSERT_TRUE(product >= -32768 && product <= 32767) << i;
  }
}

// 100 to 150 in the middle of a stereo sine: each channel keeps the old gain
// up to its own first zero crossing in the block.
TEST_F(VolumeAdjusterTest, AVolumeChangeWaitsForEachChannelsZeroCrossing) {
  LogVolumeAdjuster adjuster;
  const size_t kBlock = 960;
  // At 48 kHz a 50 Hz sine has a 960-sample period, so one block holds a full cycle. The 1-radian
  // lag puts the right channel's crossing near sample 153 and the left's just after 480.
  std::vector<int16_t> first = Sine(kBlock, 2, 3000, 50, 0, 1.0);
  // At 100 the first block sets the carried gain to 65536, which leaves the samples as they are.
  adjuster.Process(first.size() * 2, first.data(), &kStereo);  // at 100: the old gain
  adjuster.SetVolume(150);
  const std::vector<int16_t> in = Sine(kBlock, 2, 3000, 50, kBlock, 1.0);
  std::vector<int16_t> out = in;
  adjuster.Process(out.size() * 2, out.data(), &kStereo);
  const uint32_t gain = adjuster.gain();
  std::vector<size_t> crossings;
  for (int c = 0; c < 2; ++c) {
    int last = 0;
    size_t crossing = kBlock;
    for (size_t i = 0; i < kBlock; ++i) {
      const int s = in[i * 2 + c];
      const int sign = (s > 0) - (s < 0);
      if (crossing == kBlock && sign != 0 && last != 0 && sign != last)
        crossing = i;
      if (sign != 0)
        last = sign;
      // Below -2 dB after the gain stage the limiter leaves samples alone.
      const int64_t expected = crossing <= i ? Q16(gain, in[i * 2 + c]) : in[i * 2 + c];
      ASSERT_EQ(out[i * 2 + c], expected) << "channel " << c << " sample " << i;
    }
    ASSERT_LT(crossing, kBlock) << c;
    crossings.push_back(crossing);
  }
  EXPECT_NE(crossings[0], crossings[1]);  // each at its own
}

// The limiter as seen from outside: steady sines leave at the static curve's
// level for their whole-dB peak, full scale at -1.2 dB.
TEST_F(VolumeAdjusterTest, LimiterHoldsSteadySinesOnItsCurve) {
  struct Case {
    double in_dbfs;
    double out_dbfs;
  };
  const Case kCases[] = {{-6.0, -6.0}, {-3.0, -3.0}, {0.0, -1.2}};
  for (const Case& c : kCases) {
    VolumeLimiter limiter;
    // Example: -6 dBFS gives about 16422; 0 dBFS gives 32767 through the min.
    const double peak = std::min(32767.0, 32768.0 * std::pow(10.0, c.in_dbfs / 20.0) - 1.0);
    std::vector<int16_t> last;
    // 960 stereo instants at 48 kHz are 20 ms, so 50 blocks settle the limiter for one second.
    for (int block = 0; block < 50; ++block) {  // one second of 20 ms blocks
      last = Sine(960, 2, peak, 997, 960 * block);
      limiter.Process(last.data(), last.size(), kStereo);
    }
    EXPECT_NEAR(Db(Peak(last) / 32768.0), c.out_dbfs, 0.2) << c.in_dbfs;
  }

  // Volume 120 on sustained full-scale stereo, end to end.
  LogVolumeAdjuster adjuster;
  adjuster.SetVolume(120);
  std::vector<int16_t> block;
  for (int i = 0; i < 50; ++i) {
    block = Sine(960, 2, 32767, 997, 960 * i);
    adjuster.Process(block.size() * 2, block.data(), &kStereo);
  }
  // Volume 120 is +6 dB on the logarithmic curve; the gain stage holds the peak at full scale, and
  // the limiter then brings it to about -1.2 dBFS.
  EXPECT_NEAR(Db(Peak(block) / 32768.0), -1.2, 0.2);
}

TEST_F(VolumeAdjusterTest, LimiterCovers95PercentOfAStepIn1Ms) {
  VolumeLimiter limiter;
  // Steady at -12 dBFS, then full scale: constant blocks make out / in the
  // limiter's gain.
  std::vector<int16_t> quiet(4800, 8231);
  for (int i = 0; i < 10; ++i) {
    limiter.Process(quiet.data(), quiet.size(), kMono);
    ASSERT_EQ(quiet[0], 8231);  // unity below the knee
    // Process works in place, so the block is refilled before the next pass.
    quiet.assign(4800, 8231);
  }
  std::vector<int16_t> loud(960, 32767);
  limiter.Process(loud.data(), loud.size(), kMono);
  const double target = std::pow(10.0, -1.2 / 20.0);
  size_t reached = 0;
  for (size_t i = 0; i < loud.size(); ++i) {
    const double gain = loud[i] / 32767.0;
    // The gain counts as arrived once it has covered 95 % of the drop from 1 to the target.
    if ((1.0 - gain) >= 0.95 * (1.0 - target)) {
      reached = i + 1;  // samples processed since the step
      break;
    }
  }
  // 48 samples at 48 kHz are 1 ms.
  EXPECT_NEAR(static_cast<double>(reached), 48.0, 1.0);
  EXPECT_NEAR(loud.back() / 32767.0, target, 2e-4);  // settled
}

TEST_F(VolumeAdjusterTest, VolumeSetWhileAnotherThreadProcesses) {
  LogVolumeAdjuster adjuster;
  std::atomic<bool> done{false};
  std::thread control([&] {
    for (int i = 0; i < 2000; ++i)
      adjuster.SetVolume(i % 151);
    done = true;
  });
  std::vector<int16_t> block = Sine(480, 2, 10000, 440);
  while (!done.load()) {
    // A fresh copy each pass keeps every block's input the same.
    std::vector<int16_t> work = block;
    adjuster.Process(work.size() * 2, work.data(), &kStereo);
    // Since Peak takes absolute values, this fails only on a -32768 sample.
    ASSERT_LE(Peak(work), 32767);
  }
  control.join();
}

}  // namespace
}  // namespace tamrel::audio
