// The SOCKS5 client against an independent server: Debian's microsocks on
// 127.0.0.1, with a login.
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "net/socket/socks5_client_socket.h"
#include "platform/net/base/net_errors.h"
#include "platform/net/socket/socket_test_util.h"
#include "platform/net/socket/tcp_client_socket.h"
#include "testing/net/microsocks.h"

namespace tamrel {
namespace {

// The proxy is started with this login in SetUp; the failure test reuses kUser with a wrong
// password.
constexpr char kUser[] = "kelvora";
constexpr char kPassword[] = "loopback-only";

class Socks5MicrosocksTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped rather than failed when the proxy binary is absent; the destination
    // listens before any handshake so the proxy's connection to it can be queued.
    if (!test::Microsocks::Available())
      GTEST_SKIP() << "needs the Debian package microsocks";
    ASSERT_TRUE(proxy_.Start(kUser, kPassword));
    destination_.Listen();
  }

  void TearDown() override {
    // The socket is created and used only inside io_.Run, so it is destroyed there as well.
    io_.Run([&] { socket_.reset(); });
  }

  // Connects to the proxy and runs the handshake toward the destination.
  int Handshake(const std::optional<std::pair<std::string, std::string>>& credentials) {
    net::test::TestCompletion connected;
    std::unique_ptr<net::TCPClientSocket> transport;
    // The TCP connection goes to the proxy's port on IPv4 localhost; the return value from the IO
    // thread is resolved through GetResult outside it.
    const int tcp_rv = io_.Run([&] {
      transport = std::make_unique<net::TCPClientSocket>(net::AddressList(
          net::IPEndPoint(net::IPAddress::IPv4Localhost(), proxy_.port())));
      return transport->Connect(connected.callback());
    });
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns int.
    EXPECT_EQ(connected.GetResult(tcp_rv), net::OK);

    net::test::TestCompletion handshake;
    const int rv = io_.Run([&] {
      // The transport is moved into the SOCKS socket; the destination given to the proxy is the
      // listening peer's own address.
      socket_ = std::make_unique<Socks5ClientSocket>(
          std::move(transport), net::HostPortPair::FromIPEndPoint(destination_.local_address()));
      // With no credentials, SetAuth is never called, so the proxy, which requires a login,
      // refuses the handshake.
      if (credentials) {
        EXPECT_TRUE(socket_->SetAuth(credentials->first, credentials->second));
      }
      return socket_->Connect(handshake.callback());
    });
    return handshake.GetResult(rv);
  }

  net::test::IoThread io_;
  test::Microsocks proxy_;
  net::test::PosixPeer destination_{SOCK_STREAM};
  std::unique_ptr<Socks5ClientSocket> socket_;
};

TEST_F(Socks5MicrosocksTest, LogsInAndTunnelsToTheDestination) {
  ASSERT_EQ(Handshake(std::pair(kUser, kPassword)), net::OK);
  // The accept happens after the handshake, because the proxy's connection waits in the listen
  // backlog until then.
  net::test::PosixPeer server = destination_.Accept();
  EXPECT_TRUE(io_.Run([&] { return socket_->IsConnected(); }));

  auto out = base::MakeRefCounted<net::IOBuffer>(4);
  std::string("ping").copy(out->data(), 4);
  net::test::TestCompletion wrote;
  const int write_rv = io_.Run([&] { return socket_->Write(out.get(), 4, wrote.callback()); });
  ASSERT_EQ(wrote.GetResult(write_rv), 4);
  EXPECT_EQ(server.Recv(4), "ping");

  server.Send("pong");
  std::string received;
  // A read may return fewer than four bytes, so the reads repeat; ASSERT_GT stops the loop on EOF
  // or an error instead of spinning.
  while (received.size() < 4) {
    auto in = base::MakeRefCounted<net::IOBuffer>(4);
    net::test::TestCompletion read;
    const int read_rv = io_.Run([&] { return socket_->Read(in.get(), 4, read.callback()); });
    const int n = read.GetResult(read_rv);
    ASSERT_GT(n, 0);
    received.append(in->data(), static_cast<size_t>(n));
  }
  EXPECT_EQ(received, "pong");
  EXPECT_TRUE(io_.Run([&] { return socket_->WasEverUsed(); }));
}

TEST_F(Socks5MicrosocksTest, WrongOrMissingLoginFails) {
  // There are three refusals: a wrong password, an empty user and password, and no login offered
  // at all.
  const std::optional<std::pair<std::string, std::string>> kCases[] = {
      std::pair(kUser, "wrong"), std::pair("", ""), std::nullopt};
  for (const auto& credentials : kCases) {
    EXPECT_EQ(Handshake(credentials), net::ERR_SOCKS_CONNECTION_FAILED)
        << (credentials ? credentials->first + ":" + credentials->second : "none");
    // The socket is dropped on the IO thread before the next Handshake replaces it.
    io_.Run([&] { socket_.reset(); });
  }
}

}  // namespace
}  // namespace tamrel
