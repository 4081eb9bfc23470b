/*
 * Tests AddressResolver against the system resolver. Numeric literals must come back unchanged
 * with no log line, and localhost must give only loopback addresses, each once. Names that cannot
 * resolve must give an empty list and exactly one error line carrying the resolver's message,
 * while scoped IPv6 text gives nothing and no line. The IPv6 cases run only where the host has a
 * global IPv6 address, because the configured-family filter would otherwise drop them.
 */
#include "tamrel_base/address_resolver.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::HasSubstr;

std::vector<std::string> ToText(const std::vector<net::IPAddress>& addresses) {
  std::vector<std::string> text;
  for (const net::IPAddress& address : addresses)
    text.push_back(address.ToString());
  return text;
}

// The resolver is asked for configured families only, and only a global
// IPv6 address makes IPv6 count as configured.
bool HasGlobalIPv6Address() {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0)
    return false;
  bool found = false;
  // The loop stops at the first match, and entries without an address are skipped.
  for (const ifaddrs* i = interfaces; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6)
      continue;
    const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
    // Only loopback and link-local addresses are excluded, so any other IPv6 address counts.
    found = !IN6_IS_ADDR_LOOPBACK(&address) && !IN6_IS_ADDR_LINKLOCAL(&address);
  }
  freeifaddrs(interfaces);
  return found;
}

TEST(AddressResolverTest, LiteralsResolveToThemselves) {
  std::vector<std::string> literals = {"127.0.0.1", "192.0.2.33"};
  if (HasGlobalIPv6Address())
    literals.insert(literals.end(), {"::1", "2001:db8::1", "::ffff:192.0.2.1"});
  test::ScopedLogSinkCapture capture;
  for (const std::string& literal : literals)
    EXPECT_EQ(ToText(AddressResolver::Resolve(literal)), std::vector<std::string>{literal});
  EXPECT_EQ(capture.count(), 0u);
}

TEST(AddressResolverTest, LocalhostGivesLoopbackAddressesEachOnce) {
  const std::vector<std::string> text = ToText(AddressResolver::Resolve("localhost"));
  EXPECT_THAT(text, testing::Contains("127.0.0.1"));
  for (const std::string& address : text) {
    EXPECT_TRUE(address == "::1" || address.rfind("127.", 0) == 0) << address;
    EXPECT_EQ(std::count(text.begin(), text.end(), address), 1) << address;
  }
}

TEST(AddressResolverTest, UnresolvableNamesGiveNothingAndTheResolverMessage) {
  // ".invalid" never resolves; the message depends on the resolver's setup.
  for (const char* host : {"kelvora-resolver-test.invalid", ""}) {
    test::ScopedLogSinkCapture capture;
    EXPECT_TRUE(AddressResolver::Resolve(host).empty()) << host;
    ASSERT_EQ(capture.count(), 1u) << host;
    EXPECT_THAT(capture.last(), HasSubstr("]error in AddressResolver: "));
    EXPECT_EQ(capture.lines()[0].severity, 2);
    // The resolver's message after the colon must not be empty.
    EXPECT_THAT(capture.last(), testing::Not(testing::EndsWith("AddressResolver: \n")));
  }
}

// Scoped IPv6 text is not an address this kit can hold: skipped silently.
TEST(AddressResolverTest, ScopedIPv6IsSkippedWithoutALine) {
  if (!HasGlobalIPv6Address())
    GTEST_SKIP() << "IPv6 is not configured here";
  test::ScopedLogSinkCapture capture;
  EXPECT_TRUE(AddressResolver::Resolve("fe80::1%lo").empty());
  EXPECT_EQ(capture.count(), 0u);
}

}  // namespace
}  // namespace tamrel
