/*
 * Tests the tracker through its public fields and scores: the accepted bin counts, handling of
 * allocation failures, and what Reset keeps. It also checks the steady state under constant power,
 * the window timing of the minimum for both updates, and the hard update's bin range.
 * FeedMinTracker drives each test with flat spectra over all bins and keeps the last frame score.
 */
#include "src/common/ruvo_spectral_min_tracker.h"

#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/ruvo_allocations.h"

namespace {

using MinTrackerUpdate = float (*)(RuvoSpectralMinTracker*, const float*, int);

// Every bin gets the same power, so all bins follow the same path and checking one stands for all.
float FeedMinTracker(RuvoSpectralMinTracker* tracker, MinTrackerUpdate update, float power,
                     int frames) {
  const std::vector<float> spectrum(static_cast<size_t>(tracker->num_bins), power);
  float score = 0.0f;
  for (int i = 0; i < frames; ++i)
    score = update(tracker, spectrum.data(), tracker->num_bins);
  return score;
}

TEST(RuvoSpectralMinTrackerTest, CreateTakesTwoTo513BinsAndResetKeepsTheFloorLevel) {
  struct Case {
    int bins;
    bool made;
  };
  const Case kCases[] = {{2, true}, {65, true}, {257, true}, {513, true},
                         {1, false}, {0, false}, {514, false}};
  for (const Case& c : kCases) {
    RuvoSpectralMinTracker* tracker = RuvoSpectralMinTracker_Create(c.bins);
    EXPECT_EQ(tracker != nullptr, c.made) << c.bins;
    RuvoSpectralMinTracker_Free(tracker);
  }
  tamrel::test::ExpectEveryAllocationFailureHandled([] {
    RuvoSpectralMinTracker* tracker = RuvoSpectralMinTracker_Create(257);
    RuvoSpectralMinTracker_Free(tracker);
    return tracker != nullptr;
  });

  RuvoSpectralMinTracker* tracker = RuvoSpectralMinTracker_Create(65);
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(tracker->floor_level, 0.0f);
  EXPECT_EQ(tracker->smoothed[64], 100.0f);
  EXPECT_EQ(tracker->minimum[0], 100.0f);
  EXPECT_EQ(tracker->window_minimum[0], 100.0f);
  // Thirty frames move the floor level off its start of 0, so the check after Reset can see it
  // kept.
  FeedMinTracker(tracker, RuvoSpectralMinTracker_UpdateSoft, 3.0f, 30);
  const float floor_level = tracker->floor_level;
  EXPECT_GT(floor_level, 0.0f);
  RuvoSpectralMinTracker_Reset(tracker);
  EXPECT_EQ(tracker->frame_count, 0);
  EXPECT_EQ(tracker->floor_level, floor_level);
  for (int i = 0; i < 65; ++i) {
    EXPECT_EQ(tracker->smoothed[i], 100.0f);
    EXPECT_EQ(tracker->minimum[i], 100.0f);
    EXPECT_EQ(tracker->window_minimum[i], 100.0f);
    EXPECT_EQ(tracker->presence[i], 0.0f);
  }
  // Counts the tracker does not hold change nothing.
  const std::vector<float> big(600, 1.0f);
  // 66 exceeds the 65 bins and 1 is below 2, so both calls return 0 without counting a frame, as
  // does the null tracker.
  EXPECT_EQ(RuvoSpectralMinTracker_UpdateSoft(tracker, big.data(), 66), 0.0f);
  EXPECT_EQ(RuvoSpectralMinTracker_UpdateHard(tracker, big.data(), 1), 0.0f);
  EXPECT_EQ(RuvoSpectralMinTracker_UpdateSoft(nullptr, big.data(), 65), 0.0f);
  EXPECT_EQ(tracker->frame_count, 0);
  RuvoSpectralMinTracker_Free(tracker);
  RuvoSpectralMinTracker_Free(nullptr);
}

TEST(RuvoSpectralMinTrackerTest, ConstantPowerSettlesOnItsOwnFloor) {
  RuvoSpectralMinTracker* tracker = RuvoSpectralMinTracker_Create(257);
  ASSERT_NE(tracker, nullptr);
  // From 100 each frame halves the distance to 1: after 26 frames smoothed is 1 + 99/2^26, about 1
  // + 1.5e-6, still outside the tolerance; one more frame brings it to about 1 + 7.4e-7.
  FeedMinTracker(tracker, RuvoSpectralMinTracker_UpdateSoft, 1.0f, 26);
  EXPECT_GT(tracker->smoothed[0] - 1.0f, 1e-6f);
  FeedMinTracker(tracker, RuvoSpectralMinTracker_UpdateSoft, 1.0f, 1);
  for (int i = 0; i < 257; ++i) {
    ASSERT_NEAR(tracker->smoothed[i], 1.0f, 1e-6f) << i;
    // The minimum fell with the smoothed power, since a fall is taken at once.
    ASSERT_NEAR(tracker->minimum[i], 1.0f, 1e-6f) << i;
  }
  // Power equal to the floor scores 0.01, in the frame and in every bin.
  const float score = FeedMinTracker(tracker, RuvoSpectralMinTracker_UpdateSoft, 1.0f, 150);
  EXPECT_NEAR(score, 0.01f, 1e-6f);
  std::vector<float> presence(257);
  RuvoSpectralMinTracker_GetPresence(tracker, presence.data(), 257);
  for (float p : presence)
    ASSERT_NEAR(p, 0.01f, 1e-6f);

  // A hundred times the floor everywhere: full presence and score.
  const float loud = FeedMinTracker(tracker, RuvoSpectralMinTracker_UpdateSoft, 100.0f, 40);
  EXPECT_NEAR(loud, 1.0f, 1e-6f);
  RuvoSpectralMinTracker_GetPresence(tracker, presence.data(), 257);
  for (float p : presence)
    ASSERT_NEAR(p, 1.0f, 1e-6f);
  RuvoSpectralMinTracker_Free(tracker);
}

TEST(RuvoSpectralMinTrackerTest, MinimumFollowsARiseAtTheSecondWindowEndAndAFallAtOnce) {
  struct Case {
    const char* name;
    MinTrackerUpdate update;
    int window;
  };
  const Case kCases[] = {{"soft", RuvoSpectralMinTracker_UpdateSoft, 200},
                         {"hard", RuvoSpectralMinTracker_UpdateHard, 50}};
  for (const Case& c : kCases) {
    RuvoSpectralMinTracker* tracker = RuvoSpectralMinTracker_Create(65);
    ASSERT_NE(tracker, nullptr);
    FeedMinTracker(tracker, c.update, 1.0f, 10);
    const float low = tracker->minimum[0];
    EXPECT_LT(low, 1.1f);
    // At power 4 the minimum keeps its value from the low frames through the first window end and
    // up to the frame before the second.
    for (int frame = 11; frame < 2 * c.window; ++frame) {
      FeedMinTracker(tracker, c.update, 4.0f, 1);
      ASSERT_EQ(tracker->minimum[0], low) << c.name << " frame " << frame;
      if (frame == c.window) {
        // At the first window end the window minimum restarts at the current smoothed power, which
        // is by then within tolerance of 4.
        EXPECT_NEAR(tracker->window_minimum[0], 4.0f, 1e-6f) << c.name;
      }
    }
    // The second window end drops the low frames, and the minimum becomes the window minimum of
    // about 4.
    FeedMinTracker(tracker, c.update, 4.0f, 1);
    EXPECT_NEAR(tracker->minimum[0], 4.0f, 1e-6f) << c.name;
    EXPECT_EQ(tracker->frame_count, 2 * c.window);
    // A fall shows at once: smoothed becomes (4 + 0.5) / 2 = 2.25 and the minimum takes it.
    FeedMinTracker(tracker, c.update, 0.5f, 1);
    EXPECT_EQ(tracker->minimum[0], tracker->smoothed[0]) << c.name;
    EXPECT_NEAR(tracker->minimum[0], 2.25f, 1e-6f) << c.name;
    RuvoSpectralMinTracker_Free(tracker);
  }
}

TEST(RuvoSpectralMinTrackerTest, HardUpdateExaminesTheBinsBelowSixKilohertz) {
  RuvoSpectralMinTracker* tracker = RuvoSpectralMinTracker_Create(257);
  ASSERT_NE(tracker, nullptr);
  // From the start state a power of 10000 stands out in every bin: each
  // examined bin's presence goes to 0.5, and the score is their mean.
  const float score = FeedMinTracker(tracker, RuvoSpectralMinTracker_UpdateHard, 10000.0f, 1);
  EXPECT_EQ(score, 0.5f);
  std::vector<float> presence(257, -1.0f);
  RuvoSpectralMinTracker_GetPresence(tracker, presence.data(), 257);
  for (int i = 0; i < 257; ++i)
    EXPECT_EQ(presence[static_cast<size_t>(i)], i < 192 ? 0.5f : 0.0f) << i;

  // A quiet frame misses everywhere and halves the scores.
  EXPECT_EQ(FeedMinTracker(tracker, RuvoSpectralMinTracker_UpdateHard, 1.0f, 1), 0.25f);
  RuvoSpectralMinTracker_Free(tracker);
}

}  // namespace
