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
    uint64_t value = 12345;
    EXPECT_EQ(c.ok, StringToUint64(c.input, &value));
    if (c.ok) {
      EXPECT_EQ(c.value, value);
    }
  }
}

}  // namespace
}  // namespace base
