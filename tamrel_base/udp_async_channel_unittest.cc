/*
 * Tests UdpAsyncChannel on loopback sockets: the channel lives on its own IO-pump queue, and the
 * test thread drives it through Run, which blocks until the task has run there. UdpListener
 * collects what the channel reports under a mutex, and the test waits on it with a 10 s limit;
 * DatagramSocket and PosixPeer stand in for remote peers. TestSocks5Proxy plays the proxy step by
 * step on a blocking control connection and owns a UDP relay socket, so each SOCKS5 case scripts
 * exactly what the proxy sends. A virtual clock that the tests advance drives the 4 s reset limit,
 * the 3 s drop-log limit and the handshake timeout. Captured log lines show whether resets and
 * drops happened.
 */
#include "tamrel_base/udp_async_channel.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/net/socket/socket_test_util.h"
#include "tamrel_base/default_dispatch_queue.h"
#include "tamrel_base/socks5_udp_header.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/run_on_queue.h"

namespace tamrel {
namespace {

// Every wait on the listener gives up after this, so a missing callback fails the test instead of
// hanging it.
constexpr auto kWaitLimit = std::chrono::seconds(10);
constexpr char kUser[] = "kelvora";
constexpr char kPassword[] = "loopback-only";

const net::IPEndPoint kAnyLoopbackPort(net::IPAddress::IPv4Localhost(), 0);

// Records what the channel reports, on its thread; the test waits for it.
class UdpListener : public UdpAsyncChannelListener {
 public:
  struct Datagram {
    std::string data;
    net::IPEndPoint from;
    int64_t time_us;
  };

  void OnReceive(const SharedBuffer& data, const net::IPEndPoint& from,
                 int64_t receive_time_us) override {
    // Callbacks run on the channel's queue thread while the test reads from its own thread, so
    // every member access holds mutex_ and each change wakes all waiters.
    std::lock_guard<std::mutex> lock(mutex_);
    // The payload is copied into a std::string, so the record does not depend on the buffer after
    // the call returns.
    datagrams_.push_back(
        {std::string(reinterpret_cast<const char*>(data.data()), data.size()), from,
         receive_time_us});
    changed_.notify_all();
  }

  void OnError(int32_t code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(code);
    changed_.notify_all();
  }

  // The index-th datagram; empty when it did not come in time.
  std::optional<Datagram> WaitForDatagram(size_t index) {
    // datagrams_ is never cleared, so an index counts across every channel a test makes with this
    // listener.
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kWaitLimit, [&] { return datagrams_.size() > index; }))
      return std::nullopt;
    return datagrams_[index];
  }

  // The first error; -1 when none came in time.
  int32_t WaitForError() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kWaitLimit, [&] { return !errors_.empty(); }))
      return -1;
    // Returns the earliest error, not the latest, so tests that reuse the listener call
    // ClearErrors between cases.
    return errors_.front();
  }

  void ClearErrors() {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.clear();
  }

  // Returns a copy taken under the lock, so the caller can compare it without holding mutex_.
  std::vector<int32_t> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Datagram> datagrams_;
  std::vector<int32_t> errors_;
};

// A UDP socket on 127.0.0.1 that can wait a little for a datagram.
class DatagramSocket {
 public:
  DatagramSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)), 0);
  }
  ~DatagramSocket() { close(fd_); }

  net::IPEndPoint address() const {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length), 0);
    return net::IPEndPoint(net::IPAddress::IPv4Localhost(), ntohs(local.sin_port));
  }

  void SendTo(const std::string& data, const net::IPEndPoint& to) {
    sockaddr_in target{};
    socklen_t length = sizeof(target);
    ASSERT_TRUE(to.ToSockAddr(reinterpret_cast<sockaddr*>(&target), &length));
    EXPECT_EQ(sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&target),
                     length),
              static_cast<ssize_t>(data.size()));
  }

  // The next datagram if one comes within `timeout_ms`.
  std::optional<std::string> Receive(int timeout_ms, net::IPEndPoint* from) {
    // poll bounds the wait, so a timeout of 0 only checks whether a datagram is already queued.
    pollfd readable{fd_, POLLIN, 0};
    if (poll(&readable, 1, timeout_ms) != 1)
      return std::nullopt;
    // 2048 bytes is room for every datagram these tests relay; the largest is 58 bytes.
    char buffer[2048];
    sockaddr_storage sender{};
    socklen_t length = sizeof(sender);
    const ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0,
                               reinterpret_cast<sockaddr*>(&sender), &length);
    // A failed read or a sender address that cannot be parsed counts as no datagram.
    if (n < 0 || !from->FromSockAddr(reinterpret_cast<sockaddr*>(&sender), length))
      return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

 private:
  const int fd_;
};

// Builds what a relay sends back to the channel: the SOCKS5 UDP header naming `address`, then the
// payload.
std::string Wrap(const std::string& payload, const net::IPEndPoint& address) {
  const auto packet = WrapSocks5UdpDatagram(payload.data(), payload.size(), address);
  return std::string(packet->data(), static_cast<size_t>(packet->size()));
}

std::string PortBytes(uint16_t port) {
  // Network byte order, high byte first: port 1080 (0x0438) gives the bytes 0x04 and 0x38.
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
}

// The proxy's side, played by the test: blocking steps on the control
// connection and a UDP relay socket.
class TestSocks5Proxy {
 public:
  // Listen binds the control socket, so settings() can read its port right away.
  TestSocks5Proxy() { control_.Listen(); }

  UdpProxySettings settings(const std::string& user = kUser) const {
    // handshake_timeout keeps its default, which StalledProxyHandshakeFailsAtItsTimeout relies on.
    return {"127.0.0.1", control_.local_address().port(), user, kPassword};
  }

  // Accepts the next control connection; the test speaks on it.
  net::test::PosixPeer& Accept() {
    // Replacing connection_ closes any earlier connection, so each case starts from a fresh
    // accept.
    connection_.emplace(control_.Accept());
    return *connection_;
  }
  void CloseConnection() { connection_.reset(); }

  std::string Read(size_t size) {
    std::string bytes;
    // Loops because a stream read may return fewer bytes than asked; an empty part means the peer
    // closed, so the result can be shorter than `size`.
    while (bytes.size() < size) {
      const std::string part = connection_->Recv(size - bytes.size());
      if (part.empty())
        break;
      bytes += part;
    }
    return bytes;
  }

  // Takes a login and grants a UDP ASSOCIATE at the relay socket; the port
  // the request names, 0 when the exchange went wrong.
  uint16_t GrantAssociation() {
    // Runs the whole exchange in order: greeting, method choice, username/password login, UDP
    // ASSOCIATE request, then the reply that names the relay socket.
    Accept();
    EXPECT_EQ(Read(4), std::string("\x05\x02\x00\x02", 4));
    connection_->Send(std::string("\x05\x02", 2));
    // sizeof counts each terminating NUL, hence the - 2: 3 + 8 + 14 - 2 = 23 bytes, which are the
    // version byte and one length byte before each of the 7-character user and the 13-character
    // password.
    EXPECT_EQ(Read(3 + sizeof(kUser) + sizeof(kPassword) - 2),
              std::string("\x01\x07") + kUser + "\x0d" + kPassword);
    connection_->Send(std::string("\x01\x00", 2));
    // The request's last two bytes carry the channel's own UDP port, which must become the source
    // port of what reaches the relay.
    const std::string request = Read(10);
    EXPECT_EQ(request.substr(0, 8), std::string("\x05\x03\x00\x01\x00\x00\x00\x00", 8));
    // A short read means the channel stopped early; returning 0 makes the caller's port check fail
    // rather than reading past the end.
    if (request.size() != 10)
      return 0;
    connection_->Send(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01", 8) +
                      PortBytes(relay.address().port()));
    return static_cast<uint16_t>((static_cast<uint8_t>(request[8]) << 8) |
                                 static_cast<uint8_t>(request[9]));
  }

  DatagramSocket relay;

 private:
  net::test::PosixPeer control_{SOCK_STREAM};
  std::optional<net::test::PosixPeer> connection_;
};

class UdpAsyncChannelTest : public testing::Test {
 protected:
  // Runs `task` on the channel's queue and returns its result.
  template <typename Task>
  auto Run(Task task) {
    // RunOnQueue blocks until the task has run on the channel's queue, so the channel is made,
    // used and destroyed only there, as the header requires.
    return test::RunOnQueue(*queue_, std::move(task));
  }

  void TearDown() override {
    // Destroys the channel on its queue before the members go; resetting an already empty pointer
    // does nothing.
    Run([&] { channel_.reset(); });
  }

  bool Init(const UdpProxySettings& proxy, const std::string& adapter = "",
            const net::IPEndPoint& local = kAnyLoopbackPort) {
    return Run([&] {
      // The new channel replaces the previous one on the queue thread, so the old one is destroyed
      // there as well.
      channel_ = std::make_unique<UdpAsyncChannel>(&listener_, proxy, queue_);
      return channel_->Init(local, adapter);
    });
  }

  void Send(const std::string& data, const net::IPEndPoint& to) {
    // The copy into the buffer happens on the test thread; only the hand-off to the channel runs
    // on the queue.
    auto buffer = base::MakeRefCounted<net::IOBufferWithSize>(data.size());
    data.copy(buffer->data(), data.size());
    Run([&] { channel_->Send(std::move(buffer), to); });
  }

  // Sends until the relay has the datagram, since sends made before the
  // association is up are dropped; what the relay got, empty when nothing.
  std::string SendUntilRelayed(const std::string& data, const net::IPEndPoint& to,
                               net::IPEndPoint* from) {
    // Up to 200 tries of 50 ms each, about the 10 s wait limit, because the channel drops sends
    // until the association is up and nothing tells the test when that happens.
    for (int attempt = 0; attempt < 200; ++attempt) {
      Send(data, to);
      if (std::optional<std::string> relayed = proxy_.relay.Receive(50, from)) {
        net::IPEndPoint late;
        // Drains copies left by earlier attempts, so a later Receive sees only new datagrams.
        while (proxy_.relay.Receive(0, &late)) {
        }
        return *relayed;
      }
    }
    return std::string();
  }

  size_t LinesWith(const std::string& text) const {
    size_t count = 0;
    for (const auto& line : capture_.lines())
      count += line.text.find(text) != std::string::npos;
    return count;
  }

  // Before any thread that reads it.
  base::test::ScopedVirtualClock clock_;
  test::ScopedLogSinkCapture capture_;
  UdpListener listener_;
  // The channel needs an IO message pump; the bound callback stops the queue's thread when handed
  // it.
  std::shared_ptr<DispatchQueue> queue_ = std::make_shared<DefaultDispatchQueue>(
      "udp_channel_test",
      base::BindOnce([](std::unique_ptr<base::Thread> thread) { thread->Stop(); }),
      [] {
        base::Thread::Options options;
        options.message_pump_type = base::MessagePumpType::IO;
        return options;
      }(),
      nullptr);
  std::unique_ptr<UdpAsyncChannel> channel_;
  TestSocks5Proxy proxy_;
};

TEST_F(UdpAsyncChannelTest, EchoesDirectlyWithTheRealSender) {
  struct Case {
    const char* adapter;
    std::vector<int32_t> errors;
  };
  // No adapter has addresses here: the channel says so and works unbound.
  const Case kCases[] = {{"", {}}, {"en0", {UdpAsyncChannelListener::kAdapterBindFailed}}};
  // The listener is shared across cases, so datagram indices and errors accumulate: the second
  // case expects exactly the one adapter error because the first case reported none.
  size_t received = 0;
  for (const Case& c : kCases) {
    ASSERT_TRUE(Init(UdpProxySettings(), c.adapter)) << c.adapter;
    EXPECT_EQ(listener_.errors(), c.errors) << c.adapter;

    net::test::PosixPeer peer(SOCK_DGRAM);
    // An embedded NUL and a 1400-byte datagram check that the buffer's whole size is sent, not a
    // C-string length.
    const std::string kDatagrams[] = {std::string("one\0", 4), "two", std::string(1400, 'x')};
    for (const std::string& datagram : kDatagrams)
      Send(datagram, peer.local_address());
    net::IPEndPoint channel_address;
    // channel_address is filled from each reply, so the peer learns the channel's real source
    // address.
    for (const std::string& datagram : kDatagrams)
      EXPECT_EQ(peer.RecvFrom(&channel_address), datagram) << c.adapter;

    peer.SendTo(std::string("pong\0", 5), channel_address);
    const auto reply = listener_.WaitForDatagram(received++);
    ASSERT_TRUE(reply) << c.adapter;
    EXPECT_EQ(reply->data, std::string("pong\0", 5));
    EXPECT_EQ(reply->from, peer.local_address());
    // The clock never moves here, so the receive time must equal the virtual clock's current
    // ticks.
    EXPECT_EQ(reply->time_us, clock_.NowTicks().ToInternalValue());
    // Destroyed on its queue before the next case makes a new channel.
    Run([&] { channel_.reset(); });
  }
}

TEST_F(UdpAsyncChannelTest, InitFailsWhenTheAddressCannotBeBound) {
  // TEST-NET-1 is on no interface.
  EXPECT_FALSE(Init(UdpProxySettings(), "",
                    net::IPEndPoint(net::IPAddress(192, 0, 2, 1), 0)));
  // The listen failure is logged exactly once, with the error's name.
  EXPECT_EQ(LinesWith("socket listen failed net::ERR_ADDRESS_INVALID"), 1u);
}

TEST_F(UdpAsyncChannelTest, ResetsAtMostOncePerFourSeconds) {
  // An empty endpoint fails as ERR_ADDRESS_INVALID (transient); port 0 as
  // ERR_INVALID_ARGUMENT (hard).
  struct Step {
    int64_t advance_ms;
    bool hard;
    bool resets;
    bool logs_drop;
  };
  // Each row advances the clock, then makes one failed send; resets and drops are tallied, so the
  // expected log counts are running totals. The hard error 3001 ms after Init is refused and the
  // one 4001 ms after Init resets; the next row comes 0 ms after that reset. The last row, 4001 ms
  // later, resets again. The drop line logs at 0 ms, is suppressed in the same instant, and logs
  // again at 3001 ms.
  const Step kSteps[] = {
      {0, false, false, true},      // a transient failure drops the datagram
      {0, false, false, false},     // the drop line waits 3 s
      {3001, false, false, true},   //
      {0, true, false, false},      // a hard error within 4 s keeps the socket
      {1000, true, true, false},    // 4.001 s after Init
      {0, true, false, false},      // right after that reset
      {4001, false, true, true},    // transient errors reset too
  };
  ASSERT_TRUE(Init(UdpProxySettings()));
  net::test::PosixPeer peer(SOCK_DGRAM);
  net::IPEndPoint channel_address;
  Send("first", peer.local_address());
  // This first datagram tells the peer which address the channel sends from.
  ASSERT_EQ(peer.RecvFrom(&channel_address), "first");

  size_t resets = 0;
  size_t drops = 0;
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    const Step& step = kSteps[i];
    clock_.Advance(base::TimeDelta::FromMilliseconds(step.advance_ms));
    Send("lost", step.hard ? kAnyLoopbackPort : net::IPEndPoint());
    resets += step.resets;
    drops += step.logs_drop;
    EXPECT_EQ(LinesWith(",reset socket now!"), resets) << "step " << i;
    EXPECT_EQ(LinesWith("sendto() has failed twice returning a error net::ERR_"), drops)
        << "step " << i;

    // The socket, old or new, still sends and reads.
    const std::string probe = "probe " + std::to_string(i);
    Send(probe, peer.local_address());
    net::IPEndPoint from;
    ASSERT_EQ(peer.RecvFrom(&from), probe) << "step " << i;
    // A reset may bind a new port, so the address is compared only when no reset happened, and the
    // new one is kept for the echo.
    if (!step.resets) {
      EXPECT_EQ(from, channel_address) << "step " << i;
    }
    channel_address = from;
    peer.SendTo(probe, channel_address);
    // Each step echoes exactly one probe, so the i-th datagram belongs to step i.
    const auto echoed = listener_.WaitForDatagram(i);
    ASSERT_TRUE(echoed) << "step " << i;
    EXPECT_EQ(echoed->data, probe);
  }
  // Step 4 made the only hard-error reset, and step 6 the only reset after a transient error.
  EXPECT_EQ(LinesWith("socket error:net::ERR_INVALID_ARGUMENT,reset socket now!"), 1u);
  EXPECT_EQ(LinesWith("socket error:net::ERR_ADDRESS_INVALID,reset socket now!"), 1u);
}

TEST_F(UdpAsyncChannelTest, RelaysThroughSocks5) {
  ASSERT_TRUE(Init(proxy_.settings()));
  net::test::PosixPeer server(SOCK_DGRAM);
  const net::IPEndPoint server_address = server.local_address();
  // Before the association: dropped, not kept for later.
  Send("early", server_address);
  // Returns the port the channel named in its request, which relayed datagrams must come from.
  const uint16_t channel_port = proxy_.GrantAssociation();

  const std::string request(48, '\x23');
  net::IPEndPoint from;
  const std::string relayed = SendUntilRelayed(request, server_address, &from);
  EXPECT_EQ(from, net::IPEndPoint(net::IPAddress::IPv4Localhost(), channel_port));
  // 58 = a 10-byte header for an IPv4 target + the 48-byte payload.
  ASSERT_EQ(relayed.size(), 58u);
  EXPECT_EQ(relayed, std::string("\x00\x00\x00\x01\x7f\x00\x00\x01", 8) +
                         PortBytes(server_address.port()) + request);

  // The relay forwards to the server and wraps its answer.
  proxy_.relay.SendTo(relayed.substr(10), server_address);
  net::IPEndPoint relay_address;
  const std::string at_server = server.RecvFrom(&relay_address);
  EXPECT_EQ(at_server, request);
  EXPECT_EQ(relay_address, proxy_.relay.address());
  // Sent to the channel's own socket and wrapped with the server as origin; the listener must see
  // the server, not the relay, as sender.
  proxy_.relay.SendTo(Wrap("reply", server_address), from);
  const auto reply = listener_.WaitForDatagram(0);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->data, "reply");
  EXPECT_EQ(reply->from, server_address);

  // None of these reaches the listener; the datagram after them does.
  const std::string header = Wrap("x", server_address).substr(0, 10);
  // A header with no payload.
  proxy_.relay.SendTo(header, from);
  // A header cut to 3 bytes.
  proxy_.relay.SendTo(header.substr(0, 3), from);
  // A nonzero third byte, which sits in the SOCKS5 fragment field.
  proxy_.relay.SendTo(header.substr(0, 2) + '\x01' + header.substr(3) + "fragment", from);
  net::test::PosixPeer stranger(SOCK_DGRAM);
  // Well formed, but from a socket other than the relay.
  stranger.SendTo(Wrap("spoofed", server_address), from);
  proxy_.relay.SendTo(Wrap("last", server_address), from);
  // Arriving as index 1 means none of the four datagrams before it was delivered.
  const auto last = listener_.WaitForDatagram(1);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->data, "last");
  EXPECT_EQ(listener_.errors(), std::vector<int32_t>());
}

TEST_F(UdpAsyncChannelTest, LosingTheControlConnectionEndsTheAssociation) {
  struct Case {
    const char* name;
    int64_t advance_ms;  // since the last reset
    bool resets;
  };
  // 4000 ms is not more than kResetIntervalUs, so that case may not reset and must report
  // kSocks5Failed instead.
  const Case kCases[] = {{"after 4 s", 4001, true}, {"within 4 s", 4000, false}};
  for (const Case& c : kCases) {
    ASSERT_TRUE(Init(proxy_.settings())) << c.name;
    const uint16_t first_port = proxy_.GrantAssociation();
    net::IPEndPoint from;
    ASSERT_FALSE(SendUntilRelayed("before", kAnyLoopbackPort, &from).empty()) << c.name;
    EXPECT_EQ(from.port(), first_port) << c.name;

    const size_t resets = LinesWith(",reset socket now!");
    clock_.Advance(base::TimeDelta::FromMilliseconds(c.advance_ms));
    // The channel sees its control connection close and treats the association as lost.
    proxy_.CloseConnection();
    if (c.resets) {
      // A new socket asks for a new association.
      const uint16_t second_port = proxy_.GrantAssociation();
      ASSERT_FALSE(SendUntilRelayed("after", kAnyLoopbackPort, &from).empty()) << c.name;
      EXPECT_EQ(from.port(), second_port) << c.name;
      // The lost association is logged as a SOCKS connection error with one reset line.
      EXPECT_EQ(LinesWith("socket error:net::ERR_SOCKS_CONNECTION_FAILED,reset socket now!"),
                resets + 1)
          << c.name;
      EXPECT_EQ(listener_.errors(), std::vector<int32_t>()) << c.name;
    } else {
      EXPECT_EQ(listener_.WaitForError(), UdpAsyncChannelListener::kSocks5Failed) << c.name;
      EXPECT_EQ(LinesWith(",reset socket now!"), resets) << c.name;
    }
    Run([&] { channel_.reset(); });
  }
}

TEST_F(UdpAsyncChannelTest, ProxyFailuresReachTheListener) {
  struct Case {
    const char* name;
    UdpProxySettings settings;
    // What the proxy does with the connection; nothing when null.
    void (*serve)(TestSocks5Proxy& proxy);
    int32_t error;
  };
  // Bound but not listening: connections to it are refused.
  net::test::PosixPeer closed(SOCK_STREAM);
  // In the login case a 256-byte user name cannot fit the login message's one-byte length, so the
  // channel fails without the proxy replying. The unresolvable case uses a .invalid name, which
  // never resolves, and reports kProxyConnectFailed.
  const Case kCases[] = {
      {"refused", {"127.0.0.1", closed.local_address().port(), kUser, kPassword}, nullptr,
       UdpAsyncChannelListener::kProxyConnectFailed},
      {"unresolvable", {"kelvora-udp-channel-test.invalid", 1080, kUser, kPassword}, nullptr,
       UdpAsyncChannelListener::kProxyConnectFailed},
      {"no acceptable method", proxy_.settings(),
       [](TestSocks5Proxy& proxy) {
         net::test::PosixPeer& connection = proxy.Accept();
         proxy.Read(4);
         // Answers the greeting by refusing every offered method.
         connection.Send(std::string("\x05\xff", 2));
       },
       UdpAsyncChannelListener::kSocks5Failed},
      {"login too long", proxy_.settings(std::string(256, 'u')), nullptr,
       UdpAsyncChannelListener::kSocks5Failed},
  };
  for (const Case& c : kCases) {
    // Init still succeeds: proxy failures come later through OnError, not through Init's result.
    ASSERT_TRUE(Init(c.settings)) << c.name;
    if (c.serve)
      c.serve(proxy_);
    EXPECT_EQ(listener_.WaitForError(), c.error) << c.name;
    Run([&] { channel_.reset(); });
    proxy_.CloseConnection();
    // WaitForError returns the earliest error, so it must not see the previous case's.
    listener_.ClearErrors();
  }
}

TEST_F(UdpAsyncChannelTest, StalledProxyHandshakeFailsAtItsTimeout) {
  struct Case {
    const char* name;
    // Plays the proxy until it stalls.
    void (*stall)(TestSocks5Proxy& proxy);
  };
  const Case kCases[] = {
      {"silent after accepting",
       [](TestSocks5Proxy& proxy) {
         proxy.Accept();
         EXPECT_EQ(proxy.Read(4).size(), 4u);
       }},
      {"six of the ten reply bytes",
       [](TestSocks5Proxy& proxy) {
         net::test::PosixPeer& connection = proxy.Accept();
         proxy.Read(4);
         connection.Send(std::string("\x05\x02", 2));
         proxy.Read(3 + sizeof(kUser) + sizeof(kPassword) - 2);
         connection.Send(std::string("\x01\x00", 2));
         EXPECT_EQ(proxy.Read(10).size(), 10u);
         // Six of the ten reply bytes, so the channel keeps waiting for the rest until the
         // timeout.
         connection.Send(std::string("\x05\x00\x00\x01\x7f\x00", 6));
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Init(proxy_.settings()));
    c.stall(proxy_);
    // 1 ms short of the timeout; Run([] {}) makes one round trip through the queue before the
    // check.
    clock_.Advance(Socks5ClientSocket::kDefaultHandshakeTimeout -
                   base::TimeDelta::FromMilliseconds(1));
    Run([] {});
    EXPECT_EQ(listener_.errors(), std::vector<int32_t>());
    // The final millisecond reaches the timeout exactly, which fails the handshake.
    clock_.Advance(base::TimeDelta::FromMilliseconds(1));
    EXPECT_EQ(listener_.WaitForError(), UdpAsyncChannelListener::kSocks5Failed);
    Run([&] { channel_.reset(); });
    proxy_.CloseConnection();
    listener_.ClearErrors();
  }
}

TEST_F(UdpAsyncChannelTest, LoginReplyOfAnotherVersionFailsTheAssociation) {
  ASSERT_TRUE(Init(proxy_.settings()));
  net::test::PosixPeer& connection = proxy_.Accept();
  proxy_.Read(4);
  connection.Send(std::string("\x05\x02", 2));
  proxy_.Read(3 + sizeof(kUser) + sizeof(kPassword) - 2);
  // A SOCKS version where RFC 1929's sub-negotiation version (1) belongs.
  connection.Send(std::string("\x05\x00", 2));
  EXPECT_EQ(listener_.WaitForError(), UdpAsyncChannelListener::kSocks5Failed);
}

TEST_F(UdpAsyncChannelTest, DatagramTheKernelRefusesCostsOnlyThatDatagram) {
  ASSERT_TRUE(Init(UdpProxySettings()));
  net::test::PosixPeer peer(SOCK_DGRAM);
  net::IPEndPoint channel_address;
  Send("first", peer.local_address());
  ASSERT_EQ(peer.RecvFrom(&channel_address), "first");
  // Past the 4 s in which no reset may happen anyway.
  clock_.Advance(base::TimeDelta::FromMicroseconds(UdpAsyncChannel::kResetIntervalUs + 1));

  // One byte more than an IPv4 datagram can carry.
  Send(std::string(65508, 'x'), peer.local_address());
  EXPECT_EQ(LinesWith("sendto() refused the datagram: net::ERR_MSG_TOO_BIG"), 1u);
  // The reset interval has already passed, so the missing reset line shows the refusal is not
  // handled as a hard error.
  EXPECT_EQ(LinesWith(",reset socket now!"), 0u);
  // The socket and its port are kept: what was on its way still arrives.
  peer.SendTo("in flight", channel_address);
  const auto received = listener_.WaitForDatagram(0);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->data, "in flight");
  Send("after", peer.local_address());
  net::IPEndPoint from;
  EXPECT_EQ(peer.RecvFrom(&from), "after");
  // The same source address shows that the socket was kept.
  EXPECT_EQ(from, channel_address);
}

// The process-wide setting names no proxy, so library channels go direct.
TEST(GlobalUdpProxySettingsTest, NameNoProxy) {
  const UdpProxySettings settings = GlobalUdpProxySettings();
  EXPECT_TRUE(settings.host.empty());
  EXPECT_EQ(settings.port, 0);
}

}  // namespace
}  // namespace tamrel
