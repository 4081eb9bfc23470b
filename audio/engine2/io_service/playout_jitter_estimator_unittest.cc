#include "audio/engine2/io_service/playout_jitter_estimator.h"

#include <vector>

#include <gtest/gtest.h>

namespace tamrel::audio {
namespace {

constexpr int64_t kStartUs = 1000000;

// Feeds requests separated by `gaps_ms`, starting at kStartUs; the time of
// the last one.
int64_t FeedGaps(PlayoutJitterEstimator& estimator, const std::vector<int>& gaps_ms,
                 int64_t now_us = kStartUs) {
  estimator.Feed(now_us);
  for (int gap : gaps_ms) {
    now_us += int64_t{gap} * 1000;
    estimator.Feed(now_us);
  }
  return now_us;
}

std::vector<int> Gaps(int count, int ms) {
  return std::vector<int>(static_cast<size_t>(count), ms);
}

TEST(PlayoutJitterEstimatorTest, LevelCoversNinetyNinePercentOfTheGaps) {
  struct Case {
    const char* name;
    std::vector<int> gaps_ms;
    int32_t level;
  };
  std::vector<int> one_late = Gaps(99, 20);
  one_late.push_back(60);  // 1 %: within the 99 %
  std::vector<int> two_late = Gaps(98, 20);
  two_late.insert(two_late.end(), {60, 60});  // 2 %
  const Case kCases[] = {
      {"no gap yet", {}, 3},
      {"less than 2 s of requests", Gaps(99, 20), 3},
      {"steady 20 ms", Gaps(100, 20), 2},
      {"early requests", Gaps(100, 19), 1},
      {"one late in a hundred", one_late, 2},
      {"two late in a hundred", two_late, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PlayoutJitterEstimator estimator(20);
    FeedGaps(estimator, c.gaps_ms);
    EXPECT_EQ(estimator.level(), c.level);
  }
}

TEST(PlayoutJitterEstimatorTest, BinsFadeToAFifthEveryTenSeconds) {
  PlayoutJitterEstimator estimator(20);
  int64_t now = FeedGaps(estimator, Gaps(100, 20));  // 2 s after the first decay mark
  EXPECT_EQ(estimator.bins()[1], 100);
  now += 8000000;  // 10 s after the mark: this feed decays, then counts a 400 ms gap
  estimator.Feed(now);
  EXPECT_EQ(estimator.bins()[1], 20);
  EXPECT_EQ(estimator.bins()[15], 1);
  // 21 entries x 20 ms is under 2 s: the level stays.
  EXPECT_EQ(estimator.level(), 2);
}

}  // namespace
}  // namespace tamrel::audio
