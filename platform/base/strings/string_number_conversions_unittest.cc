/*
 * Table tests for the decimal parsers. Plain digits and leading zeros are accepted. Signs, white
 * space, hex prefixes, an embedded NUL and values past the limit are refused. The 32-bit and
 * signed parsers keep exactly to their ranges, INT64_MIN included.
 */
#include "platform/base/strings/string_number_conversions.h"

#include <string>

namespace base {
namespace {

TEST(StringNumberConversionsTest, StringToUint64TakesPlainDigitsOnly) {
  struct Case {
    std::string input;
    bool ok;
    uint64_t value;
  };
  const Case kCases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"007", true, 7},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"+1", false, 0},
      {"-1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"\t1", false, 0},
      {"1a", false, 0},
      {"0x10", false, 0},
      {std::string("1\0", 2), false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("'" + c.input + "'");
    // The preset value is compared only on success, since after a failure the output is not
    // usable.
    uint64_t value = 12345;
    EXPECT_EQ(c.ok, StringToUint64(c.input, &value));
    if (c.ok) {
      EXPECT_EQ(c.value, value);
    }
  }
}

TEST(StringNumberConversionsTest, StringToUintAndStringToInt64KeepTheirRanges) {
  struct Case {
    std::string input;
    bool uint_ok;
    uint32_t uint_value;
    bool int64_ok;
    int64_t int64_value;
  };
  const Case kCases[] = {
      {"0", true, 0, true, 0},
      {"1400000000", true, 1400000000u, true, 1400000000},
      {"4294967295", true, UINT32_MAX, true, 4294967295},
      {"4294967296", false, 0, true, 4294967296},
      {"9223372036854775807", false, 0, true, INT64_MAX},
      {"9223372036854775808", false, 0, false, 0},
      {"-1", false, 0, true, -1},
      {"-9223372036854775808", false, 0, true, INT64_MIN},
      {"-9223372036854775809", false, 0, false, 0},
      {"+1", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"--1", false, 0, false, 0},
      {"", false, 0, false, 0},
      {" 1", false, 0, false, 0},
      {"1 ", false, 0, false, 0},
      {"12a", false, 0, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("'" + c.input + "'");
    uint32_t uint_value = 7;
    int64_t int64_value = 7;
    EXPECT_EQ(c.uint_ok, StringToUint(c.input, &uint_value));
    EXPECT_EQ(c.int64_ok, StringToInt64(c.input, &int64_value));
    if (c.uint_ok) {
      EXPECT_EQ(c.uint_value, uint_value);
    }
    if (c.int64_ok) {
      EXPECT_EQ(c.int64_value, int64_value);
    }
  }
}

}  // namespace
}  // namespace base
