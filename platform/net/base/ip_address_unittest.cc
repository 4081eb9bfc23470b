/*
 * Tests IPAddress against a table of literals, checking acceptance, the printed text, and a parse
 * of that text that must give back the same address. Every parse is also compared byte for byte
 * with inet_pton. It then checks which addresses count as zero, which byte lengths make an
 * address, and how the two families order.
 */
#include "platform/net/base/ip_address.h"

#include <arpa/inet.h>

#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace net {
namespace {

// glibc's inet_pton as an independent judge of what parses, and to what.
std::vector<uint8_t> InetPton(const char* text) {
  std::array<uint8_t, 16> bytes{};
  const bool v6 = std::string_view(text).find(':') != std::string_view::npos;
  // inet_pton returns 1 only on success; otherwise the empty vector matches the bytes of the empty
  // address that a rejected literal leaves.
  if (inet_pton(v6 ? AF_INET6 : AF_INET, text, bytes.data()) != 1)
    return {};
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + (v6 ? 16 : 4));
}

TEST(IPAddressTest, ParsesLiteralsAndPrintsRfc5952Text) {
  struct Case {
    const char* literal;
    const char* text;  // nullptr: rejected
  };
  const Case kCases[] = {
      {"0.0.0.0", "0.0.0.0"},
      {"127.0.0.1", "127.0.0.1"},
      {"255.255.255.255", "255.255.255.255"},
      {"1.2.3", nullptr},
      {"1.2.3.256", nullptr},
      {"1.2.3.4.5", nullptr},
      {"01.2.3.4", nullptr},  // leading zeros could mean octal
      {"1..3.4", nullptr},
      {"1.2.3.4 ", nullptr},
      {"0x7f.0.0.1", nullptr},
      {"", nullptr},
      // RFC 5952 §4.1 leading zeros, §4.2.1 longest compression, §4.3 case.
      {"2001:0db8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},
      {"2001:db8:0:0:0:0:2:1", "2001:db8::2:1"},
      {"2001:DB8::1", "2001:db8::1"},
      // §4.2.2: one zero group is not compressed.
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      // §4.2.3: the longest run, and the first of equal runs.
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8::1:0:0:1", "2001:db8::1:0:0:1"},
      {"::1", "::1"},
      {"::", "::"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"1::", "1::"},
      {"::1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"},
      // §5: IPv4-mapped addresses keep the dotted quad; other embeddings don't.
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
      {"::192.0.2.1", "::c000:201"},
      {"64:ff9b::192.0.2.1", "64:ff9b::c000:201"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"1::2::3", nullptr},
      {"12345::", nullptr},
      {":::", nullptr},
      {":1::", nullptr},
      {"1:", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7:8::", nullptr},
      {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
      {"::1.2.3", nullptr},
      {"::1.2.3.04", nullptr},
      {"1.2.3.4::", nullptr},
      {"::1.2.3.4:5", nullptr},
      {"g::1", nullptr},
      {"[::1]", nullptr},
      {"fe80::1%eth0", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.literal);
    IPAddress address;
    const bool parsed = address.AssignFromIPLiteral(c.literal);
    EXPECT_EQ(parsed, c.text != nullptr);
    const std::vector<uint8_t> expected = InetPton(c.literal);
    // Agreement with inet_pton covers both acceptance and the parsed value; for a rejected literal
    // both sides are empty.
    EXPECT_EQ(std::vector<uint8_t>(address.bytes().begin(), address.bytes().end()), expected);
    EXPECT_EQ(address.ToString(), c.text ? c.text : "");
    // Printing must give text that parses back to the same address, so ToString and
    // AssignFromIPLiteral stay inverses.
    if (parsed) {
      IPAddress reparsed;
      EXPECT_TRUE(reparsed.AssignFromIPLiteral(address.ToString()));
      EXPECT_EQ(reparsed, address);
    }
  }
}

TEST(IPAddressTest, ZeroMeansAllZeroBytesOfEitherFamily) {
  struct Case {
    IPAddress address;
    bool is_zero;
  };
  const std::array<uint8_t, 16> v6_one_bit = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Case kCases[] = {
      {IPAddress(), false},
      {IPAddress::IPv4AllZeros(), true},
      {IPAddress::IPv6AllZeros(), true},
      {IPAddress(0, 0, 0, 1), false},
      {IPAddress(v6_one_bit), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address.ToString());
    EXPECT_EQ(c.address.IsZero(), c.is_zero);
  }
}

TEST(IPAddressTest, OnlyFourOrSixteenBytesMakeAnAddress) {
  // Seventeen zero bytes let every length from 0 to 17 be tried; only 4 and 16 may give a valid
  // address.
  const uint8_t bytes[17] = {};
  for (size_t length = 0; length <= sizeof(bytes); ++length) {
    const IPAddress address(std::span(bytes, length));
    EXPECT_EQ(address.IsValid(), length == 4 || length == 16) << length;
    EXPECT_EQ(address.size(), address.IsValid() ? length : 0u) << length;
  }
  IPAddress address = IPAddress::IPv4Localhost();
  // A failed parse on an address that was already valid must still leave it empty.
  EXPECT_FALSE(address.AssignFromIPLiteral("not an address"));
  EXPECT_TRUE(address.empty());
  EXPECT_LT(IPAddress::IPv4Localhost(), IPAddress::IPv6AllZeros());
}

}  // namespace
}  // namespace net
