/*
 * Checks that ToString puts brackets around a host only when it contains a colon. The hosts cover
 * a name, IPv4 text, the IPv6 unspecified address, and hosts taken from IPv6 and IPv4 endpoints.
 * It also checks that a default pair is empty.
 */
#include "platform/net/base/host_port_pair.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(HostPortPairTest, BracketsOnlyIPv6Hosts) {
  struct Case {
    HostPortPair pair;
    const char* text;
  };
  IPAddress v6;
  ASSERT_TRUE(v6.AssignFromIPLiteral("::1"));
  const Case kCases[] = {
      {HostPortPair("proxy.example", 1080), "proxy.example:1080"},
      {HostPortPair("0.0.0.0", 5353), "0.0.0.0:5353"},
      {HostPortPair("::", 0), "[::]:0"},
      {HostPortPair::FromIPEndPoint(IPEndPoint(v6, 443)), "[::1]:443"},
      {HostPortPair::FromIPEndPoint(IPEndPoint(IPAddress::IPv4Localhost(), 80)), "127.0.0.1:80"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.pair.ToString(), c.text);
  }
  // The stored host has no brackets; only ToString adds them.
  EXPECT_EQ(HostPortPair::FromIPEndPoint(IPEndPoint(v6, 443)).host(), "::1");
  EXPECT_TRUE(HostPortPair().IsEmpty());
}

}  // namespace
}  // namespace net
