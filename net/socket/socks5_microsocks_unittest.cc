// The SOCKS5 client against an independent server: Debian's microsocks on
// 127.0.0.1, with a login.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/socket/socks5_client_socket.h"
#include "platform/net/base/net_errors.h"
#include "platform/net/socket/socket_test_util.h"
#include "platform/net/socket/tcp_client_socket.h"

extern char** environ;

namespace tamrel {
namespace {

constexpr char kMicrosocks[] = "/usr/bin/microsocks";
constexpr char kUser[] = "kelvora";
constexpr char kPassword[] = "loopback-only";

// A port the system just handed out on 127.0.0.1; microsocks cannot report
// the one it picks itself.
uint16_t UnusedPort() {
  return net::test::PosixPeer(SOCK_STREAM).local_address().port();
}

bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

// microsocks as a child process, stopped with the object.
class Microsocks {
 public:
  ~Microsocks() { Stop(); }

  // Starts it with a login; false when it never listens. The port is taken
  // again, so a port that another test grabbed meanwhile costs a retry.
  bool Start() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = UnusedPort();
      const std::string port = std::to_string(port_);
      std::vector<std::string> args = {kMicrosocks, "-i", "127.0.0.1", "-p", port,
                                       "-u",        kUser, "-P",        kPassword};
      std::vector<char*> argv;
      for (std::string& arg : args)
        argv.push_back(arg.data());
      argv.push_back(nullptr);
      if (posix_spawn(&pid_, kMicrosocks, nullptr, nullptr, argv.data(), environ) != 0)
        return false;
      if (WaitUntilListening())
        return true;
      Stop();
    }
    return false;
  }

  net::IPEndPoint endpoint() const {
    return net::IPEndPoint(net::IPAddress::IPv4Localhost(), port_);
  }

 private:
  // microsocks says nothing once it listens, so its port is polled, for at
  // most 10 s; an early exit (its port was taken) ends the wait.
  bool WaitUntilListening() {
    for (int i = 0; i < 1000; ++i) {
      if (Accepts(port_))
        return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      poll(nullptr, 0, 10);
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0)
      return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

class Socks5MicrosocksTest : public testing::Test {
 protected:
  void SetUp() override {
    if (access(kMicrosocks, X_OK) != 0)
      GTEST_SKIP() << "needs the Debian package microsocks";
    ASSERT_TRUE(proxy_.Start());
    destination_.Listen();
  }

  void TearDown() override {
    io_.Run([&] { socket_.reset(); });
  }

  // Connects to the proxy and runs the handshake toward the destination.
  int Handshake(const std::optional<std::pair<std::string, std::string>>& credentials) {
    net::test::TestCompletion connected;
    std::unique_ptr<net::TCPClientSocket> transport;
    const int tcp_rv = io_.Run([&] {
      transport = std::make_unique<net::TCPClientSocket>(net::AddressList(proxy_.endpoint()));
      return transport->Connect(connected.callback());
    });
    EXPECT_EQ(connected.GetResult(tcp_rv), net::OK);

    net::test::TestCompletion handshake;
    const int rv = io_.Run([&] {
      socket_ = std::make_unique<Socks5ClientSocket>(
          std::move(transport), net::HostPortPair::FromIPEndPoint(destination_.local_address()));
      if (credentials) {
        EXPECT_TRUE(socket_->SetAuth(credentials->first, credentials->second));
      }
      return socket_->Connect(handshake.callback());
    });
    return handshake.GetResult(rv);
  }

  net::test::IoThread io_;
  Microsocks proxy_;
  net::test::PosixPeer destination_{SOCK_STREAM};
  std::unique_ptr<Socks5ClientSocket> socket_;
};

TEST_F(Socks5MicrosocksTest, LogsInAndTunnelsToTheDestination) {
  ASSERT_EQ(Handshake(std::pair(kUser, kPassword)), net::OK);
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
  const std::optional<std::pair<std::string, std::string>> kCases[] = {
      std::pair(kUser, "wrong"), std::pair("", ""), std::nullopt};
  for (const auto& credentials : kCases) {
    EXPECT_EQ(Handshake(credentials), net::ERR_SOCKS_CONNECTION_FAILED)
        << (credentials ? credentials->first + ":" + credentials->second : "none");
    io_.Run([&] { socket_.reset(); });
  }
}

}  // namespace
}  // namespace tamrel
