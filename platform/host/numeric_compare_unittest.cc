/*
 * Checks NumericCompare on version-like pairs, each pair in both orders so the sign flips when the
 * arguments swap.
 */
#include "platform/host/numeric_compare.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(NumericCompareTest, RunsOfDigitsCompareByValue) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // The twenty-digit run shows the comparison goes by run length, not by parsed value; "a" after
  // "B" shows letters compare by byte.
  const Case kCases[] = {
      {"1.10", "1.9", 1},   {"1.2.10", "1.2.9", 1}, {"10", "9", 1},       {"1.9", "1.9", 0},
      {"01.2", "1.2", 0},   {"1.2", "1.2.1", -1},   {"", "", 0},          {"", "0", -1},
      {"1.0a", "1.0b", -1}, {"v2", "v10", -1},      {"1.9", "1.10", -1},  {"99999999999999999999", "9", 1},
      {"a", "B", 1},        {"1.00", "1.0", 0},     {"2.0.0", "10.0", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(c.order, NumericCompare(c.a, c.b));
    EXPECT_EQ(-c.order, NumericCompare(c.b, c.a));
  }
}

}  // namespace
}  // namespace host
