/*
 * Checks that RandInt keeps to its inclusive bounds, including the full int range and a reversed
 * pair, and that it reaches every value of a small range. Also checks that RandBytesAsString gives
 * 64 bytes that differ between calls and from all zeros, and that zero lengths are accepted.
 */
#include "platform/base/rand_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

namespace base {
namespace {

TEST(RandUtilTest, RandIntStaysInItsInclusiveRange) {
  struct Case {
    int min;
    int max;
  };
  const Case kCases[] = {{0, 0}, {-3, 3}, {INT_MIN, INT_MAX}, {INT_MAX - 1, INT_MAX}, {5, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
    for (int i = 0; i < 200; ++i) {
      const int value = RandInt(c.min, c.max);
      EXPECT_GE(value, c.min);
      // For the reversed case {5, 1}, this check and the one above together accept only 5, the
      // min.
      EXPECT_LE(value, c.max < c.min ? c.min : c.max);
    }
  }
  // 500 draws miss one of seven values with odds below 1e-30.
  std::set<int> seen;
  for (int i = 0; i < 500; ++i)
    seen.insert(RandInt(-3, 3));
  EXPECT_EQ(seen.size(), 7u);
}

TEST(RandUtilTest, BytesDifferBetweenCalls) {
  const std::string first = RandBytesAsString(64);
  const std::string second = RandBytesAsString(64);
  EXPECT_EQ(first.size(), 64u);
  EXPECT_NE(first, second);
  EXPECT_NE(first, std::string(64, '\0'));
  EXPECT_TRUE(RandBytesAsString(0).empty());
  RandBytes(nullptr, 0);
}

}  // namespace
}  // namespace base
