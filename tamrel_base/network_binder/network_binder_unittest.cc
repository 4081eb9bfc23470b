#include "tamrel_base/network_binder/network_binder.h"

#include <sys/socket.h>

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/net/base/net_errors.h"
#include "platform/net/socket/socket_test_util.h"
#include "tamrel_base/network_binder/network_adapter.h"
#include "tamrel_base/network_binder/network_binder_status.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::EndsWith;

TEST(NetworkAdapterTest, KindFollowsTheStartOfTheName) {
  struct Case {
    const char* name;
    int32_t kind;
  };
  const Case kCases[] = {
      {"pdp_ip0", kNetworkAdapterCellular}, {"pdp_ip_en1", kNetworkAdapterCellular},
      {"en0", kNetworkAdapterEthernetOrWifi}, {"enp0s3", kNetworkAdapterEthernetOrWifi},
      {"ten0", kNetworkAdapterOther},        {"xpdp_ip0", kNetworkAdapterOther},
      {"lo", kNetworkAdapterOther},          {"", kNetworkAdapterOther},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(GetNetworkAdapterKind(c.name), c.kind) << c.name;
}

TEST(NetworkAdapterTest, LinuxLookupFindsNothing) {
  NetworkAdapterInfo info;
  info.ipv4_addresses = {"untouched"};
  EXPECT_FALSE(GetNetworkAdapterAddresses(kNetworkAdapterEthernetOrWifi, &info));
  EXPECT_EQ(info.ipv4_addresses, std::vector<std::string>{"untouched"});
  EXPECT_TRUE(GetAdapterLocalAddresses("en0", net::IPEndPoint(net::IPAddress::IPv4AllZeros(), 0))
                  .empty());
}

class NetworkBinderTest : public testing::Test {
 protected:
  void SetUp() override {
    listener_.Listen();
    io_.Run([&] {
      udp_ = std::make_unique<net::UDPServerSocket>();
      ASSERT_EQ(udp_->Listen(net::IPEndPoint(net::IPAddress::IPv4Localhost(), 0)), net::OK);
      tcp_ = std::make_unique<net::TCPClientSocket>(net::AddressList(listener_.local_address()));
    });
  }

  void TearDown() override {
    SetNetworkAdapterAddressesHookForTesting(nullptr);
    io_.Run([&] {
      udp_.reset();
      tcp_.reset();
    });
  }

  bool BindUdp(const std::string& name, net::IPEndPoint* endpoint) {
    return io_.Run([&] { return BindSocket(name, udp_.get(), endpoint); });
  }
  bool BindTcp(const std::string& name, net::IPEndPoint* endpoint) {
    return io_.Run([&] { return BindSocket(name, tcp_.get(), endpoint); });
  }
  // The UDP socket's bound address; empty when it is closed.
  net::IPEndPoint UdpAddress() {
    net::IPEndPoint address;
    io_.Run([&] { udp_->GetLocalAddress(&address); });
    return address;
  }
  // Connects the TCP socket and returns its local address.
  net::IPEndPoint ConnectTcp() {
    net::test::TestCompletion completion;
    EXPECT_EQ(completion.GetResult(io_.Run([&] { return tcp_->Connect(completion.callback()); })),
              net::OK);
    net::IPEndPoint address;
    io_.Run([&] { tcp_->GetLocalAddress(&address); });
    return address;
  }

  net::test::IoThread io_;
  net::test::PosixPeer listener_{SOCK_STREAM};
  std::unique_ptr<net::UDPServerSocket> udp_;
  std::unique_ptr<net::TCPClientSocket> tcp_;
  test::ScopedLogSinkCapture capture_;
};

TEST_F(NetworkBinderTest, MissingArgumentsAreNamedAndTheSocketIsLeftAlone) {
  struct Case {
    const char* name;
    bool with_socket;
    bool with_endpoint;
    const char* line;
  };
  const Case kCases[] = {
      {"", true, true, "[BindSocket]: network_adapter_name is empty\n"},
      {"en0", false, true, "[BindSocket]: socket is null\n"},
      {"en0", true, false, "[BindSocket]: local_endpoint is null\n"},
      {"", false, false,
       "[BindSocket]: network_adapter_name is empty socket is null local_endpoint is null\n"},
  };
  const net::IPEndPoint bound = UdpAddress();
  for (const Case& c : kCases) {
    NetworkBinderStatus::Instance()->SetState(1);
    net::IPEndPoint endpoint(net::IPAddress::IPv4AllZeros(), 0);
    net::IPEndPoint* endpoint_arg = c.with_endpoint ? &endpoint : nullptr;
    const bool bound_udp = io_.Run([&] {
      return BindSocket(c.name, c.with_socket ? udp_.get() : nullptr, endpoint_arg);
    });
    EXPECT_FALSE(bound_udp) << c.line;
    EXPECT_THAT(capture_.last(), EndsWith(c.line));
    EXPECT_EQ(NetworkBinderStatus::Instance()->state(), 0);
    const bool bound_tcp = io_.Run([&] {
      return BindSocket(c.name, c.with_socket ? tcp_.get() : nullptr, endpoint_arg);
    });
    EXPECT_FALSE(bound_tcp) << c.line;
    EXPECT_THAT(capture_.last(), EndsWith(c.line));
  }
  EXPECT_EQ(UdpAddress(), bound);
  EXPECT_EQ(ConnectTcp().address(), net::IPAddress::IPv4Localhost());
}

// On Linux every valid call ends here.
TEST_F(NetworkBinderTest, WithoutAdapterAddressesUdpIsClosedAndTcpLeftUnbound) {
  NetworkBinderStatus::Instance()->SetState(1);
  const net::IPEndPoint wanted(net::IPAddress::IPv4AllZeros(), 0);
  net::IPEndPoint endpoint = wanted;
  EXPECT_FALSE(BindUdp("en0", &endpoint));
  EXPECT_THAT(capture_.last(), EndsWith("[BindSocket]: bind error, network_adapter_name is en0\n"));
  EXPECT_EQ(NetworkBinderStatus::Instance()->state(), 0);
  EXPECT_EQ(endpoint, wanted);
  EXPECT_EQ(UdpAddress(), net::IPEndPoint());

  EXPECT_FALSE(BindTcp("pdp_ip0", &endpoint));
  EXPECT_THAT(capture_.last(),
              EndsWith("[BindSocket]: bind error, network_adapter_name is pdp_ip0\n"));
  EXPECT_EQ(endpoint, wanted);
  EXPECT_EQ(ConnectTcp().address(), net::IPAddress::IPv4Localhost());
}

// Addresses the lookup would give on a platform that has them: a text that is
// no address, one that is not local, then a loopback address other than the
// one an unbound socket would use.
const net::IPAddress kAdapterAddress(127, 0, 0, 2);

bool LoopbackAdapter(int32_t, NetworkAdapterInfo* info) {
  info->ipv4_addresses = {"not-an-address", "192.0.2.1", "127.0.0.2"};
  info->ipv6_addresses = {"::1"};
  return true;
}

TEST_F(NetworkBinderTest, BindsTheFirstAdapterAddressThatTakes) {
  SetNetworkAdapterAddressesHookForTesting(&LoopbackAdapter);
  // The success lines are throttled to one a second per form; each run starts
  // further on than the one before, so an earlier run (--gtest_repeat) holds
  // nothing back.
  static int runs = 0;
  base::test::ScopedVirtualClock clock;
  clock.Advance(base::TimeDelta::FromSeconds(10) * ++runs);

  // The success lines are looked for among those logged since the bind, not
  // taken as the last: the IO thread's first task after the clock's jump
  // counts the jump as its own run time and may warn after the line.
  const size_t before_udp = capture_.count();
  net::IPEndPoint endpoint(net::IPAddress::IPv4AllZeros(), 0);
  ASSERT_TRUE(BindUdp("lo", &endpoint));
  EXPECT_EQ(endpoint, net::IPEndPoint(kAdapterAddress, 0));
  EXPECT_EQ(UdpAddress().address(), kAdapterAddress);
  EXPECT_EQ(NetworkBinderStatus::Instance()->state(), 1);
  const auto udp_lines = capture_.LinesContaining("bindSocket succ", before_udp);
  ASSERT_EQ(udp_lines.size(), 1u);
  EXPECT_THAT(udp_lines[0].text, EndsWith("[BindSocket]:udp bindSocket succ, name:lo\n"));

  // The family of the wanted endpoint picks the list; the line waits.
  const size_t lines = capture_.count();
  net::IPEndPoint endpoint6(net::IPAddress::IPv6AllZeros(), 0);
  ASSERT_TRUE(BindUdp("lo", &endpoint6));
  EXPECT_EQ(UdpAddress().address(), net::IPAddress::IPv6Localhost());
  EXPECT_EQ(capture_.count(), lines);

  NetworkBinderStatus::Instance()->SetState(0);
  endpoint = net::IPEndPoint(net::IPAddress::IPv4AllZeros(), 0);
  const size_t before_tcp = capture_.count();
  ASSERT_TRUE(BindTcp("lo", &endpoint));
  EXPECT_EQ(NetworkBinderStatus::Instance()->state(), 1);
  const auto tcp_lines = capture_.LinesContaining("bindSocket succ", before_tcp);
  ASSERT_EQ(tcp_lines.size(), 1u);
  EXPECT_THAT(tcp_lines[0].text, EndsWith("[BindSocket]:tcp bindSocket succ, name:lo\n"));
  EXPECT_EQ(ConnectTcp().address(), kAdapterAddress);
}

}  // namespace
}  // namespace tamrel
