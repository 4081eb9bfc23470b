/*
 * Checks how an IPEndPoint prints, which socket-address family it reports, and how it converts to
 * and from a sockaddr, using a helper that parses address literals. The table test covers IPv4,
 * IPv6, the all-zero IPv6 address and a default endpoint. The round-trip test also checks that a
 * length one byte short is refused in both directions. It also checks that a refused FromSockAddr
 * leaves the endpoint as it was.
 */
#include "platform/net/base/ip_endpoint.h"

#include <netinet/in.h>
#include <sys/un.h>

#include <gtest/gtest.h>

namespace net {
namespace {

// A literal that does not parse fails the test without stopping it, and the address returned is
// then whatever a default IPAddress holds.
IPAddress Parse(const char* literal) {
  IPAddress address;
  EXPECT_TRUE(address.AssignFromIPLiteral(literal));
  return address;
}

TEST(IPEndPointTest, TextAndFamilyFollowTheAddress) {
  struct Case {
    IPEndPoint endpoint;
    const char* text;
    int sockaddr_family;
  };
  // A default endpoint has no address, so it is expected to print as empty text and to report
  // AF_UNSPEC.
  const Case kCases[] = {
      {IPEndPoint(Parse("192.0.2.1"), 80), "192.0.2.1:80", AF_INET},
      {IPEndPoint(Parse("2001:db8::1"), 443), "[2001:db8::1]:443", AF_INET6},
      {IPEndPoint(Parse("::"), 0), "[::]:0", AF_INET6},
      {IPEndPoint(), "", AF_UNSPEC},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.endpoint.ToString(), c.text);
    EXPECT_EQ(c.endpoint.GetSockAddrFamily(), c.sockaddr_family);
  }
}

TEST(IPEndPointTest, RoundTripsThroughSockaddr) {
  const IPEndPoint kEndpoints[] = {
      IPEndPoint(Parse("127.0.0.1"), 65535),
      IPEndPoint(Parse("fe80::1:2"), 1),
  };
  for (const IPEndPoint& endpoint : kEndpoints) {
    SCOPED_TRACE(endpoint.ToString());
    sockaddr_storage storage;
    // This is an in/out value: ToSockAddr is expected to lower it to the size it wrote, which is
    // what makes length - 1 below too short.
    socklen_t length = sizeof(storage);
    ASSERT_TRUE(endpoint.ToSockAddr(reinterpret_cast<sockaddr*>(&storage), &length));
    IPEndPoint back;
    ASSERT_TRUE(back.FromSockAddr(reinterpret_cast<sockaddr*>(&storage), length));
    EXPECT_EQ(back, endpoint);

    // Too little room, or a short length, is refused.
    socklen_t short_length = length - 1;
    EXPECT_FALSE(endpoint.ToSockAddr(reinterpret_cast<sockaddr*>(&storage), &short_length));
    EXPECT_FALSE(back.FromSockAddr(reinterpret_cast<sockaddr*>(&storage), length - 1));
  }
  // A Unix-domain address is not an IP family, so FromSockAddr must refuse it and keep the old
  // value, and an empty endpoint cannot be written out either.
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  IPEndPoint unchanged(Parse("192.0.2.1"), 80);
  EXPECT_FALSE(unchanged.FromSockAddr(reinterpret_cast<sockaddr*>(&local), sizeof(local)));
  EXPECT_EQ(unchanged.ToString(), "192.0.2.1:80");
  socklen_t length = sizeof(local);
  EXPECT_FALSE(IPEndPoint().ToSockAddr(reinterpret_cast<sockaddr*>(&local), &length));
}

}  // namespace
}  // namespace net
