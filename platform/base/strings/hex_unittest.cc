/*
 * Checks the hex functions against the base16 vectors in both directions, upper-case output from
 * both overloads, and a null pointer. Then checks that decoding refuses odd lengths, non-hex
 * characters and a null output, leaving an existing vector unchanged on failure.
 */
#include "platform/base/strings/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(HexTest, EncodesTheBase16TestVectors) {
  struct Case {
    const char* input;
    const char* hex;
  };
  // RFC 4648, section 10.
  const Case kCases[] = {
      {"", ""},           {"f", "66"},           {"fo", "666F"},
      {"foo", "666F6F"},  {"foob", "666F6F62"}, {"fooba", "666F6F6261"},
      {"foobar", "666F6F626172"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    const std::string input(c.input);
    EXPECT_EQ(HexEncode(input.data(), input.size()), c.hex);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(HexDecode(c.hex, &decoded));
    // Decoding the expected hex must give back the input bytes exactly, so each vector is a full
    // round trip.
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), input);
  }
  const std::vector<uint8_t> bytes = {0x00, 0xAB, 0x10, 0xFF};
  EXPECT_EQ(HexEncode(bytes), "00AB10FF");
  EXPECT_EQ(HexEncode(nullptr, 0), "");
}

TEST(HexTest, DecodeRejectsMalformedInput) {
  struct Case {
    const char* hex;
    bool ok;
    std::vector<uint8_t> bytes;
  };
  const Case kCases[] = {
      {"00ab10", true, {0x00, 0xAB, 0x10}},
      {"aBcD", true, {0xAB, 0xCD}},
      {"abc", false, {}},
      {"0g", false, {}},
      {"0 ", false, {}},
      {"-1", false, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hex);
    // The 0x42 sentinel shows whether a failed decode wrote to the vector.
    std::vector<uint8_t> decoded = {0x42};
    EXPECT_EQ(HexDecode(c.hex, &decoded), c.ok);
    EXPECT_EQ(decoded, c.ok ? c.bytes : std::vector<uint8_t>{0x42});
  }
  // A null output is refused even for valid text.
  EXPECT_FALSE(HexDecode("00", nullptr));
}

}  // namespace
}  // namespace base
