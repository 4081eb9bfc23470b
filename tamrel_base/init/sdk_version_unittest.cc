/*
 * Checks the packing against worked values and malformed inputs, and checks that the build's own
 * version string packs to the number returned.
 */
#include "tamrel_base/init/sdk_version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamrel {
namespace {

TEST(SdkVersionTest, PacksFourPartsWithTheMiddleTwoMaskedToFourBits) {
  struct Case {
    const char* version;
    uint32_t number;
  };
  // "255.15.15.65535" fills all 32 bits; the zero rows cover wrong part counts, empty parts, a
  // sign, letters, a trailing space and overflow.
  const Case kCases[] = {
      {"1.2.3.4", 0x01230004},
      {"0.1.0.0", 0x00100000},
      {"255.15.15.65535", 0xFFFFFFFF},
      {"2.18.35.70000", 0x02231170},  // 18 & 15 = 2, 35 & 15 = 3, 70000 & 65535 = 0x1170
      {"1.2.3", 0},
      {"1.2.3.4.5", 0},
      {"1..3.4", 0},
      {"1.2.3.", 0},
      {"1.2.3.-4", 0},
      {"a.b.c.d", 0},
      {"1.2.3.4 ", 0},
      {"1.2.3.99999999999", 0},
      {"", 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(PackSdkVersion(c.version), c.number) << c.version;
}

TEST(SdkVersionTest, NumberIsThePackedStringOnEveryCall) {
  const std::string version = SdkVersionString();
  EXPECT_THAT(version, testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"));
  EXPECT_EQ(SdkVersionNumber(), PackSdkVersion(version));
  // A second call returns the same value, which was computed on the first call.
  EXPECT_EQ(SdkVersionNumber(), SdkVersionNumber());
  EXPECT_EQ(SdkVersionString(), version);
}

}  // namespace
}  // namespace tamrel
