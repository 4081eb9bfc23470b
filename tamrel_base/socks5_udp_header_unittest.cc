/*
 * Checks the SOCKS5 UDP header in both directions with table cases. Wrapping is compared byte for
 * byte with a hand-built header plus payload. Parsing is checked by the result, address type,
 * header size and sender it reports.
 */
#include "tamrel_base/socks5_udp_header.h"

#include <string>

#include <gtest/gtest.h>

namespace tamrel {
namespace {

// Fails the test when `text` is not an IP literal, and still returns the address.
net::IPAddress Literal(const char* text) {
  net::IPAddress address;
  EXPECT_TRUE(address.AssignFromIPLiteral(text)) << text;
  return address;
}

TEST(Socks5UdpHeaderTest, WrapsBehindTheDestination) {
  struct Case {
    const char* address;
    uint16_t port;
    std::string header;
  };
  // After the address bytes, port 123 is written as 0x00 0x7b and port 0x1234 as 0x12 0x34.
  const Case kCases[] = {
      {"192.0.2.7", 123, std::string("\0\0\0\x01\xc0\x00\x02\x07\x00\x7b", 10)},
      {"2001:db8::1", 0x1234,
       std::string("\0\0\0\x04\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01\x12\x34", 22)},
  };
  const std::string payload(48, 'n');
  for (const Case& c : kCases) {
    const auto packet = WrapSocks5UdpDatagram(payload.data(), payload.size(),
                                              net::IPEndPoint(Literal(c.address), c.port));
    EXPECT_EQ(std::string(packet->data(), static_cast<size_t>(packet->size())),
              c.header + payload)
        << c.address;
  }
}

TEST(Socks5UdpHeaderTest, ParsesOnlyWholeUnfragmentedDatagrams) {
  struct Case {
    const char* name;
    std::string bytes;
    Socks5UdpParseResult result;
    uint8_t address_type;
    std::string from;  // for kOk
    size_t header_size;
  };
  const std::string v4_header("\0\0\0\x01\x7f\0\0\x01\x00\x7b", 10);
  const std::string v6_header("\0\0\0\x04\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\x01\x00", 22);
  // The 11-byte IPv6 case shows that header_size follows ATYP, 22, even beyond the bytes present.
  // ATYP 3 parses as IPv4. FRAG 1 with a payload gives kFragment and no sender.
  const Case kCases[] = {
      {"three bytes", std::string("\0\0\0", 3), Socks5UdpParseResult::kTooShort, 0, "", 0},
      {"IPv4 header alone", v4_header, Socks5UdpParseResult::kNoPayload, 1, "", 10},
      {"IPv6 header alone", v6_header, Socks5UdpParseResult::kNoPayload, 4, "", 22},
      {"IPv6 type, IPv4 length", v6_header.substr(0, 11), Socks5UdpParseResult::kNoPayload, 4,
       "", 22},
      {"IPv4 with payload", v4_header + "x", Socks5UdpParseResult::kOk, 1, "127.0.0.1:123", 10},
      {"IPv6 with payload", v6_header + "xy", Socks5UdpParseResult::kOk, 4, "[::1]:256", 22},
      {"domain type read as IPv4", std::string("\0\0\0\x03", 4) + v4_header.substr(4) + "x",
       Socks5UdpParseResult::kOk, 3, "127.0.0.1:123", 10},
      {"fragment", std::string("\0\0\x01", 3) + v4_header.substr(3) + "x",
       Socks5UdpParseResult::kFragment, 1, "", 10},
  };
  for (const Case& c : kCases) {
    Socks5UdpDatagram datagram;
    EXPECT_EQ(ParseSocks5UdpDatagram(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                     c.bytes.size(), &datagram),
              c.result)
        << c.name;
    // These are checked whatever the result, since the parser sets them once 4 bytes are present;
    // with fewer they keep their defaults of 0.
    EXPECT_EQ(datagram.address_type, c.address_type) << c.name;
    EXPECT_EQ(datagram.header_size, c.header_size) << c.name;
    EXPECT_EQ(datagram.from.ToString(), c.from) << c.name;
  }
}

}  // namespace
}  // namespace tamrel
