// The inactive DNS hook and the global proxy setting: fixed answers, whatever
// is set.
#include "tamrel_base/http/custom_http_dns.h"

#include <memory>

#include <gtest/gtest.h>

#include "tamrel_base/http/proxy_config.h"

namespace tamrel {
namespace {

// Every property is set before the checks, so they show both that each one reads back what was
// stored and that none of them changes the fixed answers.
TEST(CustomHttpDnsTest, StaysInactiveWhateverIsSet) {
  CustomHttpDns* dns = CustomHttpDns::GetInstance();
  EXPECT_EQ(dns, CustomHttpDns::GetInstance());
  auto delegate = std::make_shared<CustomHttpDnsDelegate>();
  dns->set_enable_custom_http_dns(true);
  dns->set_custom_http_dns_delegate(delegate);
  dns->set_white_host_array({"a.test"});
  dns->EnableCustomHttpDNS(true, delegate);
  dns->OnCustomHttpDNS("a.test", {"192.0.2.1"});

  EXPECT_TRUE(dns->enable_custom_http_dns());
  EXPECT_EQ(dns->custom_http_dns_delegate(), delegate);
  EXPECT_EQ(dns->white_host_array(), std::vector<std::string>{"a.test"});
  EXPECT_FALSE(dns->IsEnableCustomHttpDNS());
  // The inputs are a name, the empty string and an IP literal, which a working resolver would each
  // treat differently.
  for (const char* host : {"a.test", "", "192.0.2.1"}) {
    EXPECT_EQ(dns->ParseAddressUseCustomHttpDNS(host, "GET"), "") << host;
    EXPECT_TRUE(dns->IsInWhiteHost(host));
    EXPECT_FALSE(dns->IsIPAddress(host));
    EXPECT_FALSE(dns->VerifyCustomHttpDNS(host, "GET"));
  }
  // The delegate is held weakly.
  delegate.reset();
  // The test held the only shared owner, so after the reset the weak pointer has expired and the
  // getter returns null.
  EXPECT_EQ(dns->custom_http_dns_delegate(), nullptr);
}

// The checks hold only while nothing else in the process has changed the global proxy store.
TEST(ProxyConfigTest, CopiesHoldTheDefaults) {
  ProxyConfigStore* global = ProxyConfig::GetInstance();
  EXPECT_EQ(global, ProxyConfig::GetInstance());
  const ProxyConfig copy = ProxyConfig::Get(global);
  EXPECT_TRUE(copy.host.empty());
  EXPECT_EQ(copy.port, 0);
  EXPECT_TRUE(copy.user.empty());
  EXPECT_TRUE(copy.password.empty());
  EXPECT_TRUE(copy.use_for_http);
  EXPECT_TRUE(copy.use_for_tcp);
  EXPECT_TRUE(copy.use_for_udp);
}

}  // namespace
}  // namespace tamrel
