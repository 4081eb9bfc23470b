#include "platform/base/strings/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(Base64Test, DecodesStrictStandardTextAndLeavesOutputAloneOnFailure) {
  struct Case {
    const char* text;
    bool valid;
    const char* decoded;
  };
  // RFC 4648, section 10, and texts the strict form refuses.
  const Case kCases[] = {
      {"", true, ""},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zm9v", true, "foo"},
      {"Zm9vYg==", true, "foob"},
      {"Zm9vYmE=", true, "fooba"},
      {"Zm9vYmFy", true, "foobar"},
      {"+/+/", true, "\xfb\xff\xbf"},
      {"Zg", false, ""},          // no padding
      {"Zg=", false, ""},         // short padding
      {"Zg==Zg==", false, ""},    // padding inside
      {"Zm9v\n", false, ""},      // line break
      {"-_-_", false, ""},        // URL-safe letters
      {"Zm 9v", false, ""},       // white space
      {"====", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string output = "untouched";
    EXPECT_EQ(Base64Decode(c.text, &output), c.valid);
    EXPECT_EQ(output, c.valid ? std::string(c.decoded) : std::string("untouched"));
  }
}

}  // namespace
}  // namespace base
