/*
 * Checks IsValidUtf8 on each kind of sequence it accepts, an embedded NUL and a noncharacter among
 * them. It also checks each kind it refuses: a bad continuation, a lone continuation, overlong
 * forms, a surrogate, a value above U+10FFFF, a cut-short sequence and an F5 lead.
 */
#include "platform/base/strings/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Utf8Test, AcceptsWellFormedTextOnly) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case kCases[] = {
      {"empty", "", true},
      {"ASCII with NUL", std::string("a\0b", 3), true},
      {"two to four bytes", "\xC2\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"U+FFFF noncharacter", "\xEF\xBF\xBF", true},
      {"c3 28", "\xC3\x28", false},
      {"lone continuation", "\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut short", "\xE2\x82", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.name;
}

}  // namespace
}  // namespace base
