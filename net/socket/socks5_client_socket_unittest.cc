/*
 * Drives Socks5ClientSocket against ScriptedTransport, a fake that plays the proxy from a list of
 * turns. Once the client's writes reach a turn's expected length, that turn's reply becomes
 * readable. Each parameterized test runs under three deliveries: whole transfers, byte-by-byte
 * transfers, and byte-by-byte transfers whose completions wait for RunPending. This exercises
 * partial reads and writes as well as re-entry from callbacks. The time-out test moves a virtual
 * clock, and the credential test captures the log to see the warning.
 */
#include "net/socket/socks5_client_socket.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/net/base/net_errors.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

// "05 01 00" as bytes.
std::string Bytes(const std::string& hex) {
  // Reads one two-digit hex byte per three characters, skipping the separator, so "05 01 00"
  // yields three bytes. The input must be pairs separated by single spaces.
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 3)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// One turn of the proxy: once the client has written `expect` (after the
// turns before), `reply` becomes readable.
struct Turn {
  // While the script runs, expect is matched by length only; the tests compare the full written
  // bytes afterwards.
  std::string expect;
  std::string reply;
};

// How the transport hands over bytes.
struct Delivery {
  const char* name;
  // Cap on bytes per read or write.
  size_t read_chunk;
  size_t write_chunk;
  bool async;  // complete every read and write later, from RunPending
};

// The proxy's side of a script, on the test thread. A read with nothing
// readable gives `end_result` once the script is played out (0: the proxy
// closed); before that it waits, and the client is stuck.
class ScriptedTransport : public net::StreamSocket {
 public:
  ScriptedTransport(std::vector<Turn> script, Delivery delivery, int end_result)
      : script_(std::move(script)), delivery_(delivery), end_result_(end_result) {
    // Releases at once the replies of leading turns that expect nothing.
    Release();
  }

  // Appends turns, e.g. for a second handshake.
  void AddTurns(const std::vector<Turn>& turns) {
    script_.insert(script_.end(), turns.begin(), turns.end());
    // Turns already covered by what was written are released immediately.
    Release();
  }
  // Runs the completions of async operations until none is left.
  void RunPending() {
    // Loops until the queue is empty rather than over a snapshot. A completion lets the client
    // issue its next read or write, which queues a new task. A stuck read queues a task that never
    // calls back, which ends the chain.
    while (!pending_.empty()) {
      base::OnceClosure task = std::move(pending_.front());
      pending_.pop_front();
      std::move(task).Run();
    }
  }
  const std::string& written() const { return written_; }
  // Adds bytes outside any turn, such as tunnel data after the handshake.
  void set_readable(const std::string& bytes) { readable_ += bytes; }

  int Read(net::IOBuffer* buf, int buf_len, net::CompletionOnceCallback callback) override {
    // The bound operation holds a buffer reference, so an async completion still has the buffer
    // after the client dropped its own.
    return Complete(base::BindOnce(&ScriptedTransport::DoRead, base::Unretained(this),
                                   base::scoped_refptr<net::IOBuffer>(buf), static_cast<size_t>(buf_len)),
                    std::move(callback));
  }
  int Write(net::IOBuffer* buf, int buf_len, net::CompletionOnceCallback callback) override {
    return Complete(base::BindOnce(&ScriptedTransport::DoWrite, base::Unretained(this),
                                   base::scoped_refptr<net::IOBuffer>(buf), static_cast<size_t>(buf_len)),
                    std::move(callback));
  }
  int SetReceiveBufferSize(int32_t) override { return net::OK; }
  int SetSendBufferSize(int32_t) override { return net::OK; }
  void SetBeforeConnectCallback(const BeforeConnectCallback&) override {}
  int Connect(net::CompletionOnceCallback) override { return net::OK; }
  void Disconnect() override {
    connected_ = false;
    // Dropping pending_ means no queued completion reaches the client after a disconnect.
    pending_.clear();
  }
  bool IsConnected() const override { return connected_; }
  bool IsConnectedAndIdle() const override { return connected_ && readable_.empty(); }
  int GetPeerAddress(net::IPEndPoint*) const override { return net::ERR_SOCKET_NOT_CONNECTED; }
  int GetLocalAddress(net::IPEndPoint*) const override { return net::ERR_SOCKET_NOT_CONNECTED; }
  bool WasEverUsed() const override { return !written_.empty(); }
  bool WasAlpnNegotiated() const override { return false; }
  void GetConnectionAttempts(net::ConnectionAttempts* out) const override { out->clear(); }
  void ClearConnectionAttempts() override {}
  void AddConnectionAttempts(const net::ConnectionAttempts&) override {}
  int64_t GetTotalReceivedBytes() const override { return 0; }
  void ApplySocketTag(const net::SocketTag&) override {}

 private:
  using Operation = base::OnceCallback<int()>;

  // Runs `operation` now, or later when async; a stuck read never completes.
  int Complete(Operation operation, net::CompletionOnceCallback callback) {
    // Synchronous mode: the result, including ERR_IO_PENDING for a stuck read, goes straight back
    // and the callback is never called.
    if (!delivery_.async)
      return std::move(operation).Run();
    pending_.push_back(base::BindOnce(
        [](Operation operation, net::CompletionOnceCallback callback) {
          const int result = std::move(operation).Run();
          // A stuck read's callback is dropped here, so the client waits forever, as it would on a
          // silent proxy.
          if (result != net::ERR_IO_PENDING)
            std::move(callback).Run(result);
        },
        std::move(operation), std::move(callback)));
    return net::ERR_IO_PENDING;
  }

  int DoRead(base::scoped_refptr<net::IOBuffer> buf, size_t length) {
    // Empty with turns left means wait. Empty with the script done returns end_result: 0 makes the
    // client see a closed proxy, an error is passed through, and ERR_IO_PENDING stalls for good.
    if (readable_.empty())
      return next_turn_ < script_.size() ? net::ERR_IO_PENDING : end_result_;
    // Hands over the smallest of the request, the chunk size and what is available; byte by byte,
    // a ten-byte reply takes ten reads.
    const size_t n = std::min({length, delivery_.read_chunk, readable_.size()});
    readable_.copy(buf->data(), n);
    readable_.erase(0, n);
    return static_cast<int>(n);
  }

  int DoWrite(base::scoped_refptr<net::IOBuffer> buf, size_t length) {
    // Accepting only write_chunk bytes forces the client to write the rest; each write may release
    // the next reply.
    const size_t n = std::min(length, delivery_.write_chunk);
    written_.append(buf->data(), n);
    Release();
    return static_cast<int>(n);
  }

  // Makes readable the replies of every turn the client has written.
  void Release() {
    // expected_ is the byte count of all turns released so far. A turn fires when written_ reaches
    // that count plus its own expect. For example, a three-byte greeting sent one byte at a time
    // releases its reply on the third write.
    while (next_turn_ < script_.size() &&
           written_.size() >= expected_ + script_[next_turn_].expect.size()) {
      expected_ += script_[next_turn_].expect.size();
      readable_ += script_[next_turn_++].reply;
    }
  }

  std::vector<Turn> script_;
  const Delivery delivery_;
  const int end_result_;
  size_t next_turn_ = 0;
  size_t expected_ = 0;
  std::string written_;
  std::string readable_;
  bool connected_ = true;
  std::deque<base::OnceClosure> pending_;
};

// The largest size_t, so std::min always picks the other limits.
constexpr size_t kAll = std::numeric_limits<size_t>::max();
// One-shot transfers; partial transfers finished inside DoLoop; and partial transfers resumed from
// callbacks through OnIOComplete.
const Delivery kDeliveries[] = {
    {"Whole", kAll, kAll, false},
    {"ByteByByte", 1, 1, false},
    {"ByteByByteAsync", 1, 1, true},
};

// A completion that must run at most once.
struct Completion {
  net::CompletionOnceCallback callback() {
    return base::BindOnce(
        [](Completion* self, int result) {
          // Fails the test if the socket runs a completion twice.
          EXPECT_FALSE(self->result.has_value());
          self->result = result;
        },
        base::Unretained(this));
  }
  // Empty until the callback runs.
  std::optional<int> result;
};

class Socks5ClientSocketTest : public testing::TestWithParam<Delivery> {
 protected:
  // A socket toward `host`:`port` over a transport playing `script`.
  void Create(const std::string& host, uint16_t port, std::vector<Turn> script,
              int end_result = 0) {
    // The raw pointer is valid only while socket_ owns the transport; the next Create replaces
    // both.
    auto transport = std::make_unique<ScriptedTransport>(std::move(script), GetParam(), end_result);
    transport_ = transport.get();
    socket_ = std::make_unique<Socks5ClientSocket>(std::move(transport),
                                                   net::HostPortPair(host, port));
  }

  // The handshake's result; ERR_IO_PENDING when it got stuck.
  int Connect() {
    Completion completion;
    const int rv = socket_->Connect(completion.callback());
    // Drives async deliveries to the end; synchronous ones queue nothing.
    transport_->RunPending();
    if (rv != net::ERR_IO_PENDING) {
      // A synchronous result must not also arrive through the callback.
      EXPECT_FALSE(completion.result.has_value());
      return rv;
    }
    // No result after every queued completion ran means the handshake got stuck.
    return completion.result.value_or(net::ERR_IO_PENDING);
  }

  std::unique_ptr<Socks5ClientSocket> socket_;
  ScriptedTransport* transport_ = nullptr;  // owned by socket_
};

// Names each instantiation after its delivery, such as ByteByByteAsync.
INSTANTIATE_TEST_SUITE_P(Deliveries, Socks5ClientSocketTest, testing::ValuesIn(kDeliveries),
                         [](const auto& info) { return std::string(info.param.name); });

const std::string kGreetNoAuth = Bytes("05 01 00");
const std::string kGreetWithAuth = Bytes("05 02 00 02");
// CONNECT to 192.0.2.7:80, and a reply binding 10.0.0.1:4660.
const std::string kConnectIPv4 = Bytes("05 01 00 01 c0 00 02 07 00 50");
const std::string kReplyIPv4 = Bytes("05 00 00 01 0a 00 00 01 12 34");

TEST_P(Socks5ClientSocketTest, Handshakes) {
  struct Case {
    const char* name;
    std::string host;
    uint16_t port;
    std::optional<std::pair<std::string, std::string>> credentials;
    std::vector<Turn> script;
    int result;
    std::string relay;  // the relay endpoint's text; empty for none
    int end_result = 0;
  };
  // The 16 bytes of "::" as the UDP ASSOCIATE request carries them.
  const std::string ipv6_zeros(16, '\0');
  // Exactly the limit that SetAuth accepts and one length byte can express, sent as ff.
  const std::string long_name(255, 'u');
  // Failing cases list only the turns written before the failure, because the loop below requires
  // the written bytes to equal all expects. "host name of 256 bytes" has no turns because nothing
  // is written. In "transport error", the empty reply leaves the read to end_result, and
  // ERR_CONNECTION_RESET passes through unchanged.
  const Case kCases[] = {
      {"no authentication", "192.0.2.7", 80, std::nullopt,
       {{kGreetNoAuth, Bytes("05 00")}, {kConnectIPv4, kReplyIPv4}},
       net::OK, ""},
      {"username and password", "192.0.2.7", 80, std::pair("user", "secret"),
       {{kGreetWithAuth, Bytes("05 02")},
        {Bytes("01 04") + "user" + Bytes("06") + "secret", Bytes("01 00")},
        {kConnectIPv4, kReplyIPv4}},
       net::OK, ""},
      {"credentials the proxy does not ask for", "192.0.2.7", 80, std::pair("user", "secret"),
       {{kGreetWithAuth, Bytes("05 00")}, {kConnectIPv4, kReplyIPv4}},
       net::OK, ""},
      {"255-byte username", "192.0.2.7", 80, std::pair(long_name, ""),
       {{kGreetWithAuth, Bytes("05 02")},
        {Bytes("01 ff") + long_name + Bytes("00"), Bytes("01 00")},
        {kConnectIPv4, kReplyIPv4}},
       net::OK, ""},
      {"UDP ASSOCIATE over IPv4", "0.0.0.0", 0x1234, std::nullopt,
       {{kGreetNoAuth, Bytes("05 00")},
        {Bytes("05 03 00 01 00 00 00 00 12 34"), Bytes("05 00 00 01 0a 01 02 03 ab cd")}},
       net::OK, "10.1.2.3:43981"},
      {"UDP ASSOCIATE over IPv6", "::", 5000, std::nullopt,
       {{kGreetNoAuth, Bytes("05 00")},
        {Bytes("05 03 00 04") + ipv6_zeros + Bytes("13 88"),
         Bytes("05 00 00 04 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 05 1f 90")}},
       net::OK, "[2001:db8::5]:8080"},
      {"CONNECT to IPv6 keeps no relay", "2001:db8::9", 443, std::nullopt,
       {{kGreetNoAuth, Bytes("05 00")},
        {Bytes("05 01 00 04 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 09 01 bb"),
         Bytes("05 00 00 04 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 05 1f 90")}},
       net::OK, ""},
      {"host name", "example.test", 443, std::nullopt,
       {{kGreetNoAuth, Bytes("05 00")},
        {Bytes("05 01 00 03 0c") + "example.test" + Bytes("01 bb"),
         Bytes("05 00 00 03 0a") + "relay.test" + Bytes("04 38")}},
       net::OK, ""},
      {"host name of 256 bytes", std::string(256, 'h'), 443, std::nullopt, {},
       net::ERR_SOCKS_CONNECTION_FAILED, ""},
      {"GSSAPI chosen", "192.0.2.7", 80, std::nullopt, {{kGreetNoAuth, Bytes("05 01")}},
       net::ERR_SOCKS_CONNECTION_FAILED, ""},
      {"no acceptable method", "192.0.2.7", 80, std::pair("user", "secret"),
       {{kGreetWithAuth, Bytes("05 ff")}},
       net::ERR_SOCKS_CONNECTION_FAILED, ""},
      {"password method not offered", "192.0.2.7", 80, std::nullopt,
       {{kGreetNoAuth, Bytes("05 02")}},
       net::ERR_SOCKS_CONNECTION_FAILED, ""},
      {"empty credentials offer no password method", "192.0.2.7", 80, std::pair("", ""),
       {{kGreetNoAuth, Bytes("05 02")}},
       net::ERR_SOCKS_CONNECTION_FAILED, ""},
      {"SOCKS4 reply", "192.0.2.7", 80, std::nullopt, {{kGreetNoAuth, Bytes("04 00")}},
       net::ERR_SOCKS_CONNECTION_FAILED, ""},
      {"login refused", "192.0.2.7", 80, std::pair("user", "wrong"),
       {{kGreetWithAuth, Bytes("05 02")},
        {Bytes("01 04") + "user" + Bytes("05") + "wrong", Bytes("01 01")}},
       net::ERR_SOCKS_CONNECTION_FAILED, ""},
      {"request refused", "192.0.2.7", 80, std::nullopt,
       {{kGreetNoAuth, Bytes("05 00")}, {kConnectIPv4, Bytes("05 05 00 01 00 00 00 00 00 00")}},
       net::ERR_SOCKS_CONNECTION_FAILED, ""},
      {"reserved byte set", "192.0.2.7", 80, std::nullopt,
       {{kGreetNoAuth, Bytes("05 00")}, {kConnectIPv4, Bytes("05 00 01 01 00 00 00 00 00 00")}},
       net::ERR_SOCKS_CONNECTION_FAILED, ""},
      {"unknown address type", "192.0.2.7", 80, std::nullopt,
       {{kGreetNoAuth, Bytes("05 00")}, {kConnectIPv4, Bytes("05 00 00 02 00 00 00 00 00 00")}},
       net::ERR_SOCKS_CONNECTION_FAILED, ""},
      {"proxy closes within the method reply", "192.0.2.7", 80, std::nullopt,
       {{kGreetNoAuth, Bytes("05")}},
       net::ERR_SOCKS_CONNECTION_FAILED, ""},
      {"proxy closes within the address", "192.0.2.7", 80, std::nullopt,
       {{kGreetNoAuth, Bytes("05 00")}, {kConnectIPv4, Bytes("05 00 00 01 0a 00")}},
       net::ERR_SOCKS_CONNECTION_FAILED, ""},
      {"transport error", "192.0.2.7", 80, std::nullopt, {{kGreetNoAuth, ""}},
       net::ERR_CONNECTION_RESET, "", net::ERR_CONNECTION_RESET},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh socket and transport, so no state carries over between cases.
    Create(c.host, c.port, c.script, c.end_result);
    if (c.credentials) {
      ASSERT_TRUE(socket_->SetAuth(c.credentials->first, c.credentials->second));
    }
    EXPECT_EQ(Connect(), c.result);
    std::string expected_written;
    for (const Turn& turn : c.script)
      expected_written += turn.expect;
    // Checks the exact bytes, which Release only counted.
    EXPECT_EQ(transport_->written(), expected_written);
    // Only UDP ASSOCIATE destinations answered with an IP address fill in the relay. CONNECT and
    // domain replies leave it at its default.
    EXPECT_EQ(socket_->GetRelayEndpoint().ToString(), c.relay);
    // IsConnected needs both a finished handshake and a live transport.
    EXPECT_EQ(socket_->IsConnected(), c.result == net::OK);
  }
}

TEST_P(Socks5ClientSocketTest, CompletedHandshakeIsNotRepeated) {
  Create("192.0.2.7", 80, {{kGreetNoAuth, Bytes("05 00")}, {kConnectIPv4, kReplyIPv4}});
  ASSERT_EQ(Connect(), net::OK);
  const std::string written = transport_->written();
  // Already connected: OK at once, the callback must never run, and nothing more is written.
  EXPECT_EQ(socket_->Connect(base::BindOnce([](int) { ADD_FAILURE(); })), net::OK);
  EXPECT_EQ(transport_->written(), written);

  socket_->Disconnect();
  EXPECT_FALSE(socket_->IsConnected());
  // Disconnect reaches the transport too.
  EXPECT_FALSE(transport_->IsConnected());
}

// The second attempt must not see what the first left behind.
TEST_P(Socks5ClientSocketTest, RetryStartsAgainFromTheGreeting) {
  const std::vector<Turn> udp_associate = {
      {kGreetNoAuth, Bytes("05 00")},
      {Bytes("05 03 00 01 00 00 00 00 00 07"), Bytes("05 00 00 01 7f 00 00 01 00 08")}};
  // The first attempt leaves the reply's header bytes in the client's buffer; the second attempt
  // must discard them.
  Create("0.0.0.0", 7,
         {{kGreetNoAuth, Bytes("05 00")},
          // Refused after the header: the rest of the reply never comes.
          {Bytes("05 03 00 01 00 00 00 00 00 07"), Bytes("05 01 00 01 00")}});
  // Fails at the header's non-zero reply code, before the missing five bytes are waited for.
  ASSERT_EQ(Connect(), net::ERR_SOCKS_CONNECTION_FAILED);
  // The new turns need bytes beyond what was written so far, so nothing is released until the
  // second greeting goes out.
  transport_->AddTurns(udp_associate);
  ASSERT_EQ(Connect(), net::OK);
  // The relay comes from the second reply, whose port bytes are 00 08.
  EXPECT_EQ(socket_->GetRelayEndpoint().ToString(), "127.0.0.1:8");
  // Both attempts wrote the same greeting and request, so the bytes appear twice.
  EXPECT_EQ(transport_->written(),
            kGreetNoAuth + udp_associate[1].expect + kGreetNoAuth + udp_associate[1].expect);
}

TEST_P(Socks5ClientSocketTest, TunnelPassesDataThroughAndNotesUse) {
  Create("192.0.2.7", 80, {{kGreetNoAuth, Bytes("05 00")}, {kConnectIPv4, kReplyIPv4}});
  ASSERT_EQ(Connect(), net::OK);
  const std::string handshake = transport_->written();
  // Handshake bytes went to the transport directly, not through Read or Write, so they do not
  // count as use.
  EXPECT_FALSE(socket_->WasEverUsed());

  // Waits for the result of `rv` the way Connect does.
  auto result = [&](int rv, Completion& completion) {
    transport_->RunPending();
    return rv == net::ERR_IO_PENDING ? completion.result.value_or(rv) : rv;
  };
  auto out = base::MakeRefCounted<net::IOBuffer>(4);
  std::string("ping").copy(out->data(), 4);
  Completion wrote;
  const int written = result(socket_->Write(out.get(), 4, wrote.callback()), wrote);
  // Whole delivery accepts all four bytes and byte-by-byte deliveries one, so written is 4 or 1.
  ASSERT_EQ(written, static_cast<int>(std::min<size_t>(4, GetParam().write_chunk)));
  EXPECT_EQ(transport_->written(), handshake + std::string("ping", written));
  EXPECT_TRUE(socket_->WasEverUsed());

  // Data with no turn behind it, like tunnel traffic after the handshake.
  transport_->set_readable("pong");
  auto in = base::MakeRefCounted<net::IOBuffer>(8);
  Completion read;
  const int got = result(socket_->Read(in.get(), 8, read.callback()), read);
  // The buffer holds 8 bytes but only 4 are available, capped further by read_chunk.
  ASSERT_EQ(got, static_cast<int>(std::min<size_t>(4, GetParam().read_chunk)));
  EXPECT_EQ(std::string(in->data(), got), std::string("pong", got));
}

TEST_P(Socks5ClientSocketTest, LoginReplyOfAnotherVersionFails) {
  // RFC 1929: the status reply carries the sub-negotiation's version, 1.
  Create("192.0.2.7", 80,
         {{kGreetWithAuth, Bytes("05 02")},
          {Bytes("01 04") + "user" + Bytes("06") + "secret", Bytes("05 00")},
          {kConnectIPv4, kReplyIPv4}});
  ASSERT_TRUE(socket_->SetAuth("user", "secret"));
  // The status byte is 0 but the version is 5, which the client rejects.
  EXPECT_EQ(Connect(), net::ERR_SOCKS_CONNECTION_FAILED);
  EXPECT_FALSE(socket_->IsConnected());
}

TEST(Socks5ClientSocketTimeoutTest, StalledHandshakeFailsAtItsTimeout) {
  struct Case {
    const char* name;
    std::vector<Turn> script;
    base::TimeDelta timeout;  // zero: the default
  };
  const Case kCases[] = {
      {"no method reply", {{kGreetNoAuth, ""}}, base::TimeDelta()},
      {"six of ten reply bytes",
       {{kGreetNoAuth, Bytes("05 00")}, {kConnectIPv4, Bytes("05 00 00 01 0a 00")}},
       base::TimeDelta::FromSeconds(3)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Gives the thread a task runner whose clock moves only when told, so the timer can start and
    // its deadline can be hit exactly.
    base::test::VirtualTimeTaskRunner runner;
    // A read with nothing readable stays pending: the proxy is silent.
    auto transport =
        std::make_unique<ScriptedTransport>(c.script, kDeliveries[0], net::ERR_IO_PENDING);
    ScriptedTransport* script = transport.get();
    Socks5ClientSocket socket(std::move(transport), net::HostPortPair("192.0.2.7", 80));
    // A zero timeout in the case means SetHandshakeTimeout is never called, so the 10 s default
    // applies.
    const base::TimeDelta timeout =
        c.timeout.is_zero() ? Socks5ClientSocket::kDefaultHandshakeTimeout : c.timeout;
    if (!c.timeout.is_zero())
      socket.SetHandshakeTimeout(c.timeout);
    Completion completion;
    ASSERT_EQ(socket.Connect(completion.callback()), net::ERR_IO_PENDING);
    // One microsecond short of the deadline nothing has happened; the last microsecond fires the
    // timer.
    runner.FastForwardBy(timeout - base::TimeDelta::FromMicroseconds(1));
    EXPECT_FALSE(completion.result.has_value());
    runner.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
    EXPECT_EQ(completion.result, net::ERR_SOCKS_CONNECTION_FAILED);
    // The time-out also disconnects the transport.
    EXPECT_FALSE(script->IsConnected());
  }
}

TEST(Socks5ClientSocketAuthTest, RefusesOverlongCredentialsAndKeepsTheEarlierOnes) {
  struct Case {
    size_t username_size;
    size_t password_size;
    bool accepted;
  };
  // 255 is the largest accepted length and 256 in either field is refused; two empty strings are
  // accepted.
  const Case kCases[] = {{255, 255, true}, {256, 0, false}, {0, 256, false}, {0, 0, true}};
  for (const Case& c : kCases) {
    // Captures log lines for this iteration only, so each case counts just its own warning.
    test::ScopedLogSinkCapture capture;
    auto transport = std::make_unique<ScriptedTransport>(
        std::vector<Turn>{{kGreetWithAuth, Bytes("05 02")},
                          {Bytes("01 04") + "user" + Bytes("02") + "pw", Bytes("01 00")},
                          {kConnectIPv4, kReplyIPv4}},
        kDeliveries[0], 0);
    ScriptedTransport* script = transport.get();
    Socks5ClientSocket socket(std::move(transport), net::HostPortPair("192.0.2.7", 80));
    // These credentials match the script and are set first, so a refused call can be seen to keep
    // them.
    ASSERT_TRUE(socket.SetAuth("user", "pw"));
    EXPECT_EQ(socket.SetAuth(std::string(c.username_size, 'u'), std::string(c.password_size, 'p')),
              c.accepted);
    // Accepted cases stop here, since the new credentials would not match the script's login turn.
    if (c.accepted) {
      EXPECT_EQ(capture.count(), 0u);
      continue;
    }
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_EQ(capture.lines()[0].severity, 1);
    EXPECT_THAT(capture.last(),
                testing::EndsWith("]length of username or password exceeds 255, username.size() = " +
                                  std::to_string(c.username_size) + " password.size() = " +
                                  std::to_string(c.password_size) + "\n"));
    // Whole delivery is synchronous, so the full handshake completes within Connect.
    EXPECT_EQ(socket.Connect(base::BindOnce([](int) {})), net::OK);
    // The earlier username went out in the login, showing the refused call left the credentials
    // untouched.
    EXPECT_THAT(script->written(), testing::HasSubstr("user"));
  }
}

}  // namespace
}  // namespace tamrel
