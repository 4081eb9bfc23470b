// The F0 contour's repair steps on hand-made contours and candidate lists,
// its smoothing against scipy, and the sampling at the frame period.
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_contour.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_dsp_oracle.h"

namespace tamrel::kelvora::tts {
namespace {

// B frames of 0 with `value` over [start, end].
std::vector<double> VoicedSpan(size_t frames, size_t start, size_t end, double value) {
  std::vector<double> contour(frames, 0.0);
  for (size_t k = start; k <= end; ++k)
    contour[k] = value;
  return contour;
}

TEST(F0ContourTest, VoicedRunsNeverHoldTheEndFrames) {
  struct Case {
    std::vector<double> contour;
    std::vector<F0Run> runs;
  };
  const Case kCases[] = {
      {{100, 100, 100, 100, 100}, {{1, 3}}},
      {{0, 100, 0, 100, 100, 0}, {{1, 1}, {3, 4}}},
      {{100, 100}, {}},
      {{100, 100, 100}, {{1, 1}}},
      {{0, 0, 0, 0}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.contour));
    EXPECT_EQ(F0VoicedRuns(c.contour), c.runs);
  }
}

TEST(F0ContourTest, JumpsOffBothPredictionAndPredecessorAreRemoved) {
  struct Case {
    std::vector<double> base;
    std::vector<double> kept;
  };
  const Case kCases[] = {
      // 1.5 % off the prediction and the predecessor; frames 0 and 1 are 0
      // in any case.
      {{200, 200, 203}, {0, 0, 0}},
      {{200, 200, 201}, {0, 0, 201}},
      // On the line, though 1 % above the predecessor.
      {{198, 200, 202}, {0, 0, 202}},
      // 4 % off the prediction, 0.5 % above the predecessor.
      {{200, 210, 211}, {0, 0, 211}},
      // A negative prediction gives a negative ratio: within the limit.
      {{300, 100, 110}, {0, 0, 110}},
      // A voiced frame needs two voiced predecessors.
      {{0, 200, 200, 200, 200}, {0, 0, 0, 200, 200}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.base));
    EXPECT_EQ(RemoveF0Jumps(c.base), c.kept);
  }
}

TEST(F0ContourTest, RunsOfSixFramesOrFewerAreRemoved) {
  std::vector<double> six = VoicedSpan(40, 10, 15, 150);
  RemoveShortF0Runs(&six);
  EXPECT_EQ(six, std::vector<double>(40, 0.0));
  std::vector<double> seven = VoicedSpan(40, 10, 16, 150);
  RemoveShortF0Runs(&seven);
  EXPECT_EQ(seven, VoicedSpan(40, 10, 16, 150));
}

TEST(F0ContourTest, ExtensionFollowsCandidatesAndStopsAtTheFourthMiss) {
  // A run at 100 Hz over frames 100 … 110; after it a track gliding up 5 %
  // per frame beside a distractor 30 % higher; three frames without a
  // candidate are stepped over, four end the extension. Before it the
  // track glides down within 18 % and then leaves it.
  const size_t frames = 300;
  const std::vector<double> s2 = VoicedSpan(frames, 100, 110, 100.0);
  F0RefinedLists lists(frames);
  double f = 100.0;
  for (size_t j = 111; j <= 120; ++j) {
    f *= 1.05;
    lists[j] = {{f * 1.3, 9.0}, {f, 3.0}};
  }
  // 121 … 123 empty or without a positive entry.
  lists[122] = {{0.0, 0.0}};
  for (size_t j = 124; j <= 126; ++j)
    lists[j] = {{f, 3.0}};
  // 127 … 130 miss, 131 would continue.
  lists[131] = {{f, 3.0}};
  lists[99] = {{90.0, 3.0}, {84.0, 3.0}};
  lists[98] = {{80.0, 3.0}};
  lists[97] = {{60.0, 3.0}};

  const std::vector<double> s3 = ExtendF0Runs(s2, lists);
  std::vector<double> expected = s2;
  f = 100.0;
  for (size_t j = 111; j <= 120; ++j)
    expected[j] = f *= 1.05;
  for (size_t j = 124; j <= 126; ++j)
    expected[j] = f;
  expected[99] = 90.0;
  expected[98] = 80.0;
  EXPECT_EQ(s3, expected);

  // Of two entries equally close, the later one; the reach is 100 frames
  // and stops at frame B − 2.
  F0RefinedLists ties(frames);
  ties[50] = {{110.0, 1.0}, {90.0, 1.0}};
  std::vector<double> tie_run = VoicedSpan(frames, 51, 60, 100.0);
  EXPECT_EQ(ExtendF0Runs(tie_run, ties)[50], 90.0);
  F0RefinedLists everywhere(frames, std::vector<F0Score>{{100.0, 1.0}});
  const std::vector<double> far = ExtendF0Runs(VoicedSpan(frames, 150, 160, 100.0), everywhere);
  EXPECT_EQ(far[49], 0.0);
  EXPECT_EQ(far[50], 100.0);
  EXPECT_EQ(far[260], 100.0);
  EXPECT_EQ(far[261], 0.0);
  const std::vector<double> edge = ExtendF0Runs(VoicedSpan(frames, 250, 260, 100.0), everywhere);
  EXPECT_EQ(edge[frames - 2], 100.0);
  EXPECT_EQ(edge[frames - 1], 0.0);
  const std::vector<double> low = ExtendF0Runs(VoicedSpan(frames, 20, 30, 100.0), everywhere);
  EXPECT_EQ(low[0], 0.0);
  EXPECT_EQ(low[1], 100.0);
}

TEST(F0ContourTest, GapsOfUpToEightFramesAreBridged) {
  struct Case {
    size_t second_start;
    bool bridged;
  };
  const Case kCases[] = {{49, true}, {50, false}, {42, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.second_start);
    std::vector<double> contour = VoicedSpan(100, 20, 40, 200.0);
    for (size_t k = c.second_start; k <= 70; ++k)
      contour[k] = 220.0;
    const std::vector<double> before = contour;
    BridgeF0Gaps(&contour);
    const size_t gap = c.second_start - 41;
    for (size_t m = 1; m <= gap; ++m) {
      // The line from 201 to 219 Hz.
      const double expected =
          c.bridged ? 201.0 + 18.0 * static_cast<double>(m) / static_cast<double>(gap + 1) : 0.0;
      EXPECT_DOUBLE_EQ(contour[40 + m], expected) << m;
    }
    for (size_t k = 0; k < contour.size(); ++k) {
      if (k <= 40 || k >= c.second_start)
        EXPECT_EQ(contour[k], before[k]) << k;
    }
  }
}

TEST(F0ContourTest, SmoothingMatchesForwardBackwardFilteringInScipy) {
  struct Case {
    size_t frames;
    size_t start;
    size_t end;
  };
  const Case kCases[] = {{200, 20, 150}, {400, 1, 398}, {50, 10, 12}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.frames << " " << c.start << " " << c.end);
    const std::vector<double> values = test::VocoderDspOracleValues(
        {"smooth", std::to_string(c.frames), std::to_string(c.start), std::to_string(c.end)});
    ASSERT_EQ(values.size(), 2 * c.frames);
    std::span<const double> rest(values);
    const std::vector<double> contour = test::TakeReal(&rest, c.frames);
    const std::vector<double> expected = test::TakeReal(&rest, c.frames);
    const std::vector<double> smoothed = SmoothF0Runs(contour);
    for (size_t k = 0; k < c.frames; ++k)
      EXPECT_NEAR(smoothed[k], expected[k], 1e-9) << k;
  }
}

TEST(F0ContourTest, RunsAreSmoothedApartAndEndFramesStayUnvoiced) {
  // Voiced everywhere: frames 0 and B − 1 are not part of the run.
  const std::vector<double> all(30, 150.0);
  const std::vector<double> smoothed = SmoothF0Runs(all);
  EXPECT_EQ(smoothed.front(), 0.0);
  EXPECT_EQ(smoothed.back(), 0.0);
  for (size_t k = 1; k + 1 < all.size(); ++k)
    EXPECT_NEAR(smoothed[k], 150.0, 1e-9) << k;
  // Two constant runs keep their own values: no run sees the other.
  std::vector<double> two = VoicedSpan(100, 10, 40, 100.0);
  for (size_t k = 50; k <= 80; ++k)
    two[k] = 300.0;
  const std::vector<double> out = SmoothF0Runs(two);
  for (size_t k = 0; k < out.size(); ++k)
    EXPECT_NEAR(out[k], two[k], 1e-9) << k;
}

TEST(F0ContourTest, SamplingReadsTheNearestBasicFrame) {
  std::vector<double> contour(31);
  for (size_t k = 0; k < contour.size(); ++k)
    contour[k] = static_cast<double>(k);
  struct Case {
    uint64_t n;
    int32_t fs;
    double period;
    std::vector<double> f0;
  };
  const Case kCases[] = {
      {480, 16000, 5.0, {0, 5, 10, 15, 20, 25, 30}},
      // round(i·2.5) half away from zero; 3 → 7.5 → 8.
      {160, 16000, 2.5, {0, 3, 5, 8, 10}},
      {480, 16000, 7.5, {0, 8, 15, 23, 30}},
      // Frames past the grid read its last frame.
      {640, 16000, 5.0, {0, 5, 10, 15, 20, 25, 30, 30, 30}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.period);
    EXPECT_EQ(SampleF0Contour(contour, c.n, c.fs, c.period), c.f0);
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts
