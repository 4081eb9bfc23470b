/*
 * Checks the stereo detector with 48 kHz frames of 20 ms in which one pair may differ. 250 stereo
 * frames, exactly 5 s, are not enough, and the 251st sets the flag. A frame without a distinct
 * pair restarts the count. Frames of other channel counts, and empty ones, neither add to the
 * count nor reset it. Durations count in whole milliseconds.
 */
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_stereo_detector.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/audio/audio_test_frames.h"

namespace tamrel {
namespace {

using audio::AudioFrame;

// 20 ms at 48 kHz; one pair in the middle differs by `difference`.
AudioFrame PairFrame(int difference) {
  std::vector<int16_t> samples(960 * 2, 1200);
  // Only the left sample of pair 480 moves, so that pair differs by exactly `difference`. A
  // negative value raises it instead, and -30000 gives 31200, which still fits int16.
  samples[2 * 480] = static_cast<int16_t>(1200 - difference);
  return test::PcmFrame(samples, 48000, 2);
}

AudioFrame StereoFrame() { return PairFrame(RuvoStereoDetector::kPairDifference); }

void FeedFrames(RuvoStereoDetector& detector, const AudioFrame& frame, int count) {
  for (int i = 0; i < count; ++i)
    detector.Feed(frame);
}

TEST(RuvoStereoDetectorTest, NeedsMoreThanFiveSecondsOfStereoFrames) {
  RuvoStereoDetector detector;
  FeedFrames(detector, StereoFrame(), 250);
  EXPECT_FALSE(detector.IsStereo());
  detector.Feed(StereoFrame());
  EXPECT_TRUE(detector.IsStereo());
  // The flag stays whatever follows.
  FeedFrames(detector, PairFrame(0), 5);
  EXPECT_TRUE(detector.IsStereo());
  detector.Reset();
  EXPECT_FALSE(detector.IsStereo());
  FeedFrames(detector, StereoFrame(), 250);
  EXPECT_FALSE(detector.IsStereo());
}

TEST(RuvoStereoDetectorTest, AMonoLookingFrameStartsTheCountAgain) {
  RuvoStereoDetector detector;
  FeedFrames(detector, StereoFrame(), 200);
  // A difference of 500 is one short of the threshold, so the count restarts and the next 250
  // frames only reach 5 s.
  detector.Feed(PairFrame(500));
  FeedFrames(detector, StereoFrame(), 250);
  EXPECT_FALSE(detector.IsStereo());
  detector.Feed(PairFrame(-30000));
  EXPECT_TRUE(detector.IsStereo());
}

TEST(RuvoStereoDetectorTest, FramesOfOtherChannelCountsChangeNothing) {
  const AudioFrame mono = test::PcmFrame(std::vector<int16_t>(960, 0), 48000, 1);
  const AudioFrame quad = test::PcmFrame(std::vector<int16_t>(960 * 4, 0), 48000, 4);
  const AudioFrame empty = test::PcmFrame({}, 48000, 2);
  RuvoStereoDetector detector;
  FeedFrames(detector, StereoFrame(), 200);
  // Mono, four-channel and empty frames return early, so the 200 counted frames (4 s) remain and
  // 51 more pass 5 s.
  for (const AudioFrame* frame : {&mono, &quad, &empty})
    FeedFrames(detector, *frame, 10);
  FeedFrames(detector, StereoFrame(), 50);
  EXPECT_FALSE(detector.IsStereo());
  detector.Feed(StereoFrame());
  EXPECT_TRUE(detector.IsStereo());
}

TEST(RuvoStereoDetectorTest, CountsWholeMillisecondsOfEachFrame) {
  // 463 pairs at 44.1 kHz last 10.5 ms and count as 10: 500 frames make
  // exactly 5 s, the 501st passes it.
  std::vector<int16_t> samples(463 * 2, 0);
  // The right sample of the first pair is 600 above its left, over the 501 threshold.
  samples[1] = 600;
  const AudioFrame frame = test::PcmFrame(samples, 44100, 2);
  RuvoStereoDetector detector;
  FeedFrames(detector, frame, 500);
  EXPECT_FALSE(detector.IsStereo());
  detector.Feed(frame);
  EXPECT_TRUE(detector.IsStereo());
}

}  // namespace
}  // namespace tamrel
