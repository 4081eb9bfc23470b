/*
 * Drives StereoDownmixer with 960-sample stereo frames of seeded noise and checks mode choices,
 * hold lengths and log texts. It also checks exact outputs of the sum and difference mixes, plus
 * the frequency-domain mix's delay, gain, short-frame repeats and lack of allocations. Helpers
 * build frames of three kinds (right negated, identical, or independent noise) and run them
 * through Process, expecting each call to accept the whole frame. Tests that need mode 2 first run
 * DriveToFrequencyDomainMix, whose four frames each cause exactly one change.
 */
#include "src/common/ruvo_stereo_downmixer.h"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace {

using tamrel::test::RuvoScoped;
using ScopedDownmixer = RuvoScoped<StereoDownmixer, StereoDownmixer_Free>;

// 960 samples is 15 whole 64-sample hops, so in mode 2 these frames never come up short; the logs
// count each as 20 ms.
constexpr int kDownmixTestFrame = 960;

// The same seed yields the same samples, so expectations can rebuild a frame's channels.
std::vector<int16_t> DownmixNoise(uint64_t seed, size_t n) {
  tamrel::test::SignalRandom random(seed);
  return tamrel::test::ToS16(tamrel::test::WhiteNoise(random, n, 5000.0));
}

// Left goes to even and right to odd indices; right must be at least as long as left.
std::vector<int16_t> Stereo(const std::vector<int16_t>& left, const std::vector<int16_t>& right) {
  std::vector<int16_t> out(2 * left.size());
  for (size_t i = 0; i < left.size(); ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
  return out;
}

std::vector<int16_t> Negated(const std::vector<int16_t>& x) {
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i)
    out[i] = static_cast<int16_t>(-x[i]);
  return out;
}

// Frame kinds that drive the detector.
enum class DownmixFrame { kInverted, kIdentical, kUncorrelated };

// kUncorrelated draws right from seed + 1000 so it differs from left; such frames have side about
// as loud as mid and a correlation near 0, so they never detect but do count as side_strong.
std::vector<int16_t> MakeDownmixFrame(DownmixFrame kind, uint64_t seed) {
  const std::vector<int16_t> left = DownmixNoise(seed, kDownmixTestFrame);
  switch (kind) {
    case DownmixFrame::kInverted:
      return Stereo(left, Negated(left));
    case DownmixFrame::kIdentical:
      return Stereo(left, left);
    case DownmixFrame::kUncorrelated:
      break;
  }
  return Stereo(left, DownmixNoise(seed + 1000, kDownmixTestFrame));
}

// Every frame here is valid, so Process must return its full length.
std::vector<int16_t> RunDownmixFrame(StereoDownmixer* d, const std::vector<int16_t>& stereo) {
  const int n = static_cast<int>(stereo.size() / 2);
  std::vector<int16_t> out(static_cast<size_t>(n), 0);
  EXPECT_EQ(StereoDownmixer_Process(d, stereo.data(), 2, n, 1, out.data()), n);
  return out;
}

// Inverted, identical, inverted, identical: the fourth change enters mode 2.
void DriveToFrequencyDomainMix(StereoDownmixer* d) {
  // Frame 1 detects (hold 1) and enters mode 1. Frame 2 has zero side, so mode 0; hold only
  // reaches 0 there, so the detection count survives. Frame 3 is the second detection (hold 10,
  // mode 1). Frame 4 drops to 0, the fourth change.
  const DownmixFrame kinds[4] = {DownmixFrame::kInverted, DownmixFrame::kIdentical,
                                 DownmixFrame::kInverted, DownmixFrame::kIdentical};
  for (int i = 0; i < 4; ++i)
    RunDownmixFrame(d, MakeDownmixFrame(kinds[i], 50 + static_cast<uint64_t>(i)));
  ASSERT_EQ(StereoDownmixer_GetMode(d), 2);
}

TEST(StereoDownmixerTest, InvertedChannelsSwitchToTheDifferenceAtOnce) {
  tamrel::test::ScopedRuvoLogCapture log;
  ScopedDownmixer d(StereoDownmixer_Create());
  ASSERT_TRUE(d);
  const std::vector<int16_t> left = DownmixNoise(1, kDownmixTestFrame);
  // (l − (−l)) / 2 = l, so the difference mix returns left exactly.
  EXPECT_EQ(RunDownmixFrame(d.get(), Stereo(left, Negated(left))), left);
  EXPECT_EQ(StereoDownmixer_GetMode(d.get()), 1);
  // frame_counter is 1 for the first frame, hence pts 20 ms.
  EXPECT_EQ(log.TextsContaining("StereoDownmixer"),
            std::vector<std::string>{"StereoDownmixer: pts 20 ms, switch mix mode 0 -> 1"});
}

TEST(StereoDownmixerTest, IdenticalChannelsStayInTheSum) {
  ScopedDownmixer d(StereoDownmixer_Create());
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    const std::vector<int16_t> left = DownmixNoise(seed, kDownmixTestFrame);
    // (l + l) / 2 = l; the side is zero, so side_db is −100 and the frame is never side_strong.
    EXPECT_EQ(RunDownmixFrame(d.get(), Stereo(left, left)), left);
  }
  EXPECT_EQ(StereoDownmixer_GetMode(d.get()), 0);
  EXPECT_EQ(StereoDownmixer_GetSwitchCount(d.get()), 0);
}

TEST(StereoDownmixerTest, SumTruncatesTowardZero) {
  ScopedDownmixer d(StereoDownmixer_Create());
  // Uncorrelated enough to stay in the sum.
  std::vector<int16_t> stereo = MakeDownmixFrame(DownmixFrame::kUncorrelated, 9);
  // Sample pairs (−3, 0) and (3, 0): the sum gives −3/2 = −1 and 3/2 = 1, where rounding down
  // would give −2 for the first.
  stereo[0] = -3;
  stereo[1] = 0;
  stereo[2] = 3;
  stereo[3] = 0;
  const std::vector<int16_t> out = RunDownmixFrame(d.get(), stereo);
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(out[1], 1);
}

// The hold of 1 ends on the next frame, and the identical frame isn't side_strong either; one
// change in, one out.
TEST(StereoDownmixerTest, OneInvertedFrameHoldsForThatFrameOnly) {
  ScopedDownmixer d(StereoDownmixer_Create());
  RunDownmixFrame(d.get(), MakeDownmixFrame(DownmixFrame::kInverted, 3));
  EXPECT_EQ(StereoDownmixer_GetMode(d.get()), 1);
  RunDownmixFrame(d.get(), MakeDownmixFrame(DownmixFrame::kIdentical, 4));
  EXPECT_EQ(StereoDownmixer_GetMode(d.get()), 0);
  EXPECT_EQ(StereoDownmixer_GetSwitchCount(d.get()), 2);
}

TEST(StereoDownmixerTest, RepeatedDetectionsGrantLongerHolds) {
  // Detections in a row, then frames whose difference is as loud as their
  // sum but which are not inverted: the difference mix lasts while the hold
  // of 1, 10 or 100 frames runs.
  const struct {
    int detections;
    int extra_frames;
  } cases[] = {{1, 0}, {2, 9}, {3, 99}, {5, 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detections);
    ScopedDownmixer d(StereoDownmixer_Create());
    for (int i = 0; i < c.detections; ++i)
      RunDownmixFrame(d.get(), MakeDownmixFrame(DownmixFrame::kInverted, 10 + i));
    int frames_in_difference = 0;
    // The 120-frame cap bounds the loop should the mode never drop.
    for (int i = 0; i < 120 && StereoDownmixer_GetMode(d.get()) == 1; ++i) {
      RunDownmixFrame(d.get(), MakeDownmixFrame(DownmixFrame::kUncorrelated, 200 + i));
      frames_in_difference += StereoDownmixer_GetMode(d.get()) == 1;
    }
    EXPECT_EQ(frames_in_difference, c.extra_frames);
    EXPECT_EQ(StereoDownmixer_GetSwitchCount(d.get()), 2);
  }
}

TEST(StereoDownmixerTest, FourthChangeMovesToTheFrequencyDomainMixForGood) {
  tamrel::test::ScopedRuvoLogCapture log;
  ScopedDownmixer d(StereoDownmixer_Create());
  DriveToFrequencyDomainMix(d.get());
  EXPECT_EQ(log.TextsContaining("StereoDownmixer"),
            (std::vector<std::string>{
                "StereoDownmixer: pts 20 ms, switch mix mode 0 -> 1",
                "StereoDownmixer: pts 40 ms, switch mix mode 1 -> 0",
                "StereoDownmixer: pts 60 ms, switch mix mode 0 -> 1",
                "StereoDownmixer: pts 80 ms, switch mix mode 1 -> 0",
                "StereoDownmixer: pts 80 ms, phase change too much, switch mix mode 0 -> 2"}));
  // Even inverted frames leave mode 2 untouched.
  for (int i = 0; i < 3; ++i)
    RunDownmixFrame(d.get(), MakeDownmixFrame(DownmixFrame::kInverted, 90 + i));
  EXPECT_EQ(StereoDownmixer_GetMode(d.get()), 2);
  StereoDownmixer_Reset(d.get());
  EXPECT_EQ(StereoDownmixer_GetMode(d.get()), 0);
  EXPECT_EQ(StereoDownmixer_GetSwitchCount(d.get()), 0);
}

TEST(StereoDownmixerTest, FrequencyDomainMixHalvesTheRightChannelSixtyFourSamplesLate) {
  ScopedDownmixer d(StereoDownmixer_Create());
  DriveToFrequencyDomainMix(d.get());
  const int frames = 10;
  const std::vector<int16_t> right = DownmixNoise(77, frames * kDownmixTestFrame);
  const std::vector<int16_t> silent(right.size(), 0);
  const std::vector<int16_t> stereo = Stereo(silent, right);
  std::vector<int16_t> out;
  // Process must allocate nothing.
  const uint64_t allocations = tamrel::test::RuvoAllocationsDuring([&] {
    for (int f = 0; f < frames; ++f) {
      std::vector<int16_t> frame(stereo.begin() + 2 * f * kDownmixTestFrame,
                                 stereo.begin() + 2 * (f + 1) * kDownmixTestFrame);
      std::vector<int16_t> mono(kDownmixTestFrame);
      StereoDownmixer_Process(d.get(), frame.data(), 2, kDownmixTestFrame, 1, mono.data());
      out.insert(out.end(), mono.begin(), mono.end());
    }
  });
  EXPECT_EQ(allocations, 0u);
  // Whole hops never repeat: the output is the stream itself, 64 late.
  int worst = 0;
  for (size_t t = 128; t < out.size(); ++t)
    worst = std::max(worst, std::abs(out[t] - right[t - 64] / 2));
  // A tolerance of 1 covers truncation both in the float-to-int16 conversion and in the integer
  // halving of the expectation.
  EXPECT_LE(worst, 1);
}

TEST(StereoDownmixerTest, FrequencyDomainMixKeepsInvertedToneAtOneOverRootTwo) {
  ScopedDownmixer d(StereoDownmixer_Create());
  DriveToFrequencyDomainMix(d.get());
  const std::vector<int16_t> left =
      tamrel::test::ToS16(tamrel::test::Sine(48000, 1000.0, 10000.0, 20 * kDownmixTestFrame));
  const std::vector<int16_t> stereo = Stereo(left, Negated(left));
  std::vector<float> out;
  for (int f = 0; f < 20; ++f) {
    std::vector<int16_t> frame(stereo.begin() + 2 * f * kDownmixTestFrame,
                               stereo.begin() + 2 * (f + 1) * kDownmixTestFrame);
    const std::vector<int16_t> mono = RunDownmixFrame(d.get(), frame);
    // Frame 0 is skipped, since its start still holds the 64-sample delay and samples left from
    // the drive frames.
    if (f > 0)
      out.insert(out.end(), mono.begin(), mono.end());
  }
  // With R = −L the mix is L·(j − 1)/2, so the amplitude is 10000·√2/2 ≈ 7071.
  EXPECT_NEAR(tamrel::test::ToneAmplitude(out, 48000, 1000.0), 10000.0 / std::sqrt(2.0), 20.0);
}

TEST(StereoDownmixerTest, ShortFramesRepeatTheNewestSamples) {
  ScopedDownmixer d(StereoDownmixer_Create());
  DriveToFrequencyDomainMix(d.get());
  // 882 = 13·64 + 50, so hops don't align with frames and shortfalls recur.
  constexpr int kShort = 882;
  // What the mix holds back between frames (the fourth frame left nothing).
  int left_pending = 0;
  int output_pending = 0;
  std::vector<int16_t> previous;
  int repeats_seen = 0;
  for (int f = 0; f < 12; ++f) {
    const std::vector<int16_t> right = DownmixNoise(300 + static_cast<uint64_t>(f), kShort);
    const std::vector<int16_t> out =
        RunDownmixFrame(d.get(), Stereo(std::vector<int16_t>(kShort, 0), right));
    // Models the rings: whole hops move from left_pending to output_pending, and a frame short of
    // 882 takes the shortfall from the previous frame's tail and empties the ring. Frame 0 yields
    // 832 (short by 50, nothing to compare). Frame 1 has 50 + 882 = 932 pending, so 14 hops = 896
    // and 14 are left over.
    left_pending += kShort;
    output_pending += (left_pending / 64) * 64;
    left_pending %= 64;
    if (output_pending < kShort) {
      const int shortfall = kShort - output_pending;
      if (!previous.empty()) {
        // Moving back reads the previous frame's last `shortfall` samples before the new ones.
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + shortfall, previous.end() - shortfall))
            << "frame " << f;
        ++repeats_seen;
      }
      output_pending = 0;
    } else {
      output_pending -= kShort;
    }
    previous = out;
  }
  EXPECT_GT(repeats_seen, 0);
}

TEST(StereoDownmixerTest, RefusesWhatItCannotMix) {
  ScopedDownmixer d(StereoDownmixer_Create());
  // 1921 exceeds the 1920-sample limit; out is prefilled with 7 so any write would show.
  std::vector<int16_t> in(2 * 1921, 100);
  std::vector<int16_t> out(1921, 7);
  EXPECT_EQ(StereoDownmixer_Process(d.get(), in.data(), 2, 1921, 1, out.data()), 0);
  EXPECT_EQ(StereoDownmixer_Process(d.get(), in.data(), 1, 960, 1, out.data()), 0);
  EXPECT_EQ(StereoDownmixer_Process(d.get(), in.data(), 2, 960, 2, out.data()), 0);
  EXPECT_EQ(StereoDownmixer_Process(d.get(), in.data(), 2, 0, 1, out.data()), 0);
  EXPECT_EQ(StereoDownmixer_Process(nullptr, in.data(), 2, 960, 1, out.data()), 0);
  EXPECT_EQ(out, std::vector<int16_t>(1921, 7));
}

TEST(StereoDownmixerTest, CreateFailsCleanlyAndFreeAcceptsNull) {
  // Create itself allocates the state, ten float buffers, three rings and a transform, each of
  // which the helper makes fail in turn.
  EXPECT_GT((tamrel::test::ExpectCreateHandlesEveryAllocationFailure<StereoDownmixer_Create,
                                                                     StereoDownmixer_Free>()),
            10u);
  // Both must accept NULL.
  StereoDownmixer_Free(nullptr);
  StereoDownmixer_Reset(nullptr);
}

}  // namespace
