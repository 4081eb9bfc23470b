// The WebSocket client against an independent peer: Python's websockets on
// 127.0.0.1, over ws:// and over wss:// with a test CA made by openssl.
#include "sdk/hyx/ptt/websockets/websockets_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/base/strings/hex.h"
#include "testing/net/test_certificates.h"
#include "sdk/hyx/ptt/websockets/test/websocket_test_peer.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel {
namespace {

using test::TestCertificates;
using test::WebsocketTestPeer;

// Generous: CI runs sanitizer builds on a busy two-core machine.
constexpr int kEventTimeoutMs = 30000;
// The JSON body that the test server sends with its refused upgrade; the error event must carry it
// unchanged.
constexpr char kRejectJson[] = R"({"code":4001,"message":"signature rejected"})";

// A steady clock, so changes to the wall clock do not disturb the elapsed-time checks.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Event {
  uint32_t code;
  std::string payload;
  // The defaulted comparison lets EXPECT_EQ compare events field by field.
  bool operator==(const Event&) const = default;
};

// gtest finds this through argument-dependent lookup, so failing expectations print events
// readably.
void PrintTo(const Event& event, std::ostream* out) {
  *out << "{" << event.code << ", \"" << event.payload << "\"}";
}

class RecordingListener : public WebsocketsClientListener {
 public:
  // Runs on the client's thread; it only stores the event and notifies, staying within the
  // interface's limits for listeners.
  void OnEvent(uint32_t code, std::string payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({code, std::move(payload)});
    arrived_.notify_all();
  }

  // The oldest event not taken yet.
  std::optional<Event> Next(int timeout_ms = kEventTimeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers events that arrived before the wait and spurious wake-ups; nullopt
    // means nothing arrived in time.
    if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return !events_.empty(); }))
      return std::nullopt;
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

  std::vector<Event> TakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Drains without waiting; tests use it to check that no unexpected event is pending.
    std::vector<Event> taken(events_.begin(), events_.end());
    events_.clear();
    return taken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Event> events_;
};

enum class Scheme { kWs, kWss };

std::string SchemeName(const testing::TestParamInfo<Scheme>& info) {
  // Gives the parameterised cases readable suffixes, e.g. "/Ws" and "/Wss".
  return info.param == Scheme::kWs ? "Ws" : "Wss";
}

// Both present from Debian packages: python3-websockets (found when the
// build was configured) and openssl.
bool PeerToolsInstalled() {
#ifdef KELVORA_HAVE_PYTHON_WEBSOCKETS
  // When the Python module was found at configure time, the openssl binary is also needed at this
  // path.
  return access("/usr/bin/openssl", X_OK) == 0;
#else
  return false;
#endif
}

class WebsocketsClientTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!PeerToolsInstalled())
      GTEST_SKIP() << "needs the Debian packages python3-websockets and openssl (the first "
                      "is looked for when the build is configured)";
    // A fresh directory per test holds the certificates; TearDown deletes it.
    ASSERT_TRUE(base::CreateNewTempDirectory("websockets_client_", &folder_));
    // The listener and the thread are ready before any test connects.
    client_->SetListener(listener_);
    client_->Init();
  }

  void TearDown() override {
    // Uninit waits for the connect task and stops the thread, so no event arrives after the test
    // ends.
    client_->Uninit();
    // Stays empty when SetUp skipped before creating the folder.
    if (!folder_.empty())
      base::DeletePathRecursively(folder_);
  }

  void MakeCertificates() {
    std::string error;
    ASSERT_TRUE(test::MakeTestCertificates(folder_, &certificates_, &error)) << error;
  }

  // Starts the peer; over TLS with `certificate` when `tls`.
  void StartPeer(bool tls, const test::CertificateAndKey& certificate = {}) {
    std::string error;
    ASSERT_TRUE(peer_.Start(tls ? certificate.cert_file : "", tls ? certificate.key_file : "",
                            &error))
        << error;
  }

  // Starts a TLS peer trusted through the test CA, or a plain one.
  void StartPeerFor(Scheme scheme) {
    use_ssl_ = scheme == Scheme::kWss;
    if (use_ssl_) {
      MakeCertificates();
      // Set before any connect, because ConnectToServer copies the CA path into its task.
      client_->SetTrustedCaFile(certificates_.ca_file);
    }
    // For kWs the certificate is default-constructed and goes unused.
    StartPeer(use_ssl_, certificates_.server);
  }

  WebsocketConnectParams Params(const std::string& path, const std::string& query = "",
                                std::map<std::string, std::string> headers = {}) const {
    return {"127.0.0.1", peer_.port(), path, query, use_ssl_, std::move(headers)};
  }

  // Connects to `path` and waits for the server's greeting.
  void ConnectAndGreet(const WebsocketConnectParams& params, const WebsocketOptions& options,
                       const std::string& greeting = "hello") {
    ASSERT_EQ(client_->ConnectToServer(params, options), kWebsocketOk);
    // The peer reports "open" once the handshake is done; the client stays unconnected until the
    // greeting.
    ASSERT_TRUE(peer_.WaitFor("open", kEventTimeoutMs));
    ASSERT_TRUE(peer_.SendText(greeting));
    // The first server message raises Connected with an empty payload, then the message itself.
    EXPECT_EQ(listener_->Next(), (Event{kWebsocketEventConnected, ""}));
    EXPECT_EQ(listener_->Next(), (Event{kWebsocketEventMessage, greeting}));
  }

  int32_t Send(const std::string& text) {
    return client_->Send(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                         kWebsocketText);
  }

  std::optional<base::Value::Dict> NextServerMessage() {
    return peer_.WaitFor("message", kEventTimeoutMs);
  }

  // Created with make_shared, because ConnectToServer requires the client to be owned by a
  // shared_ptr.
  std::shared_ptr<WebsocketsClient> client_ = std::make_shared<WebsocketsClient>();
  std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
  WebsocketTestPeer peer_;
  base::FilePath folder_;
  TestCertificates certificates_;
  bool use_ssl_ = false;
};

class WebsocketsClientSchemeTest : public WebsocketsClientTest,
                                   public testing::WithParamInterface<Scheme> {
 protected:
  void SetUp() override {
    WebsocketsClientTest::SetUp();
    // A skipped base SetUp means the peer tools are missing, so no peer is started.
    if (!IsSkipped())
      StartPeerFor(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Schemes, WebsocketsClientSchemeTest,
                         testing::Values(Scheme::kWs, Scheme::kWss), SchemeName);

TEST_P(WebsocketsClientSchemeTest, SendsOnlyAfterTheFirstServerMessageAndWithinLimits) {
  const std::vector<uint8_t> text = {'t', 'e', 'x', 't'};
  // With no connection, connected_ is false.
  EXPECT_EQ(client_->Send(text.data(), text.size(), kWebsocketText), kWebsocketNotConnected);

  ASSERT_EQ(client_->ConnectToServer(Params("/stream"), WebsocketOptions{}), kWebsocketOk);
  ASSERT_TRUE(peer_.WaitFor("open", kEventTimeoutMs));
  // The socket is open, but the server has not spoken yet.
  EXPECT_EQ(client_->Send(text.data(), text.size(), kWebsocketText), kWebsocketNotConnected);

  ASSERT_TRUE(peer_.SendText("hello"));
  base::Value::Dict binary;
  binary.Set("cmd", "send");
  binary.Set("kind", "binary");
  binary.Set("data", "00ff10");
  // The data is hex, three bytes in all.
  ASSERT_TRUE(peer_.Command(binary));
  EXPECT_EQ(listener_->Next(), (Event{kWebsocketEventConnected, ""}));
  EXPECT_EQ(listener_->Next(), (Event{kWebsocketEventMessage, "hello"}));
  // The explicit length of 3 keeps the zero byte in the expected payload.
  EXPECT_EQ(listener_->Next(), (Event{kWebsocketEventMessage, std::string("\x00\xff\x10", 3)}));

  // One byte under the cap: 20479 is accepted, while 20480 (too_long) is refused.
  std::vector<uint8_t> largest(kWebsocketMaxSendBytes - 1);
  for (size_t i = 0; i < largest.size(); ++i)
    largest[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> too_long(kWebsocketMaxSendBytes);
  // A non-null pointer for the empty message, because Send refuses null data even with length 0.
  const uint8_t empty = 0;
  struct Case {
    const char* name;
    const uint8_t* data;
    size_t length;
    uint32_t kind;
    int32_t result;
  };
  const Case kCases[] = {
      {"null data", nullptr, 4, kWebsocketText, kWebsocketBadArgument},
      {"20480 bytes", too_long.data(), too_long.size(), kWebsocketBinary, kWebsocketBadArgument},
      {"unknown kind", text.data(), text.size(), 2, kWebsocketBadArgument},
      {"20479 bytes", largest.data(), largest.size(), kWebsocketBinary, kWebsocketOk},
      {"empty", &empty, 0, kWebsocketText, kWebsocketOk},
      {"text", text.data(), text.size(), kWebsocketText, kWebsocketOk},
  };
  // All six calls are made while connected; only the last three are queued.
  for (const Case& c : kCases)
    EXPECT_EQ(client_->Send(c.data, c.length, c.kind), c.result) << c.name;

  // Only the accepted messages arrive, whole and in order.
  std::optional<base::Value::Dict> first = NextServerMessage();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first->FindString("kind"), "binary");
  std::vector<uint8_t> received;
  // The peer reports payloads in hex.
  ASSERT_TRUE(base::HexDecode(*first->FindString("data"), &received));
  EXPECT_EQ(received, largest);
  std::optional<base::Value::Dict> second = NextServerMessage();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second->FindString("kind"), "text");
  // The empty text message arrives as an empty string.
  EXPECT_EQ(*second->FindString("data"), "");
  std::optional<base::Value::Dict> third = NextServerMessage();
  ASSERT_TRUE(third);
  EXPECT_EQ(*third->FindString("data"), "text");
}

TEST_P(WebsocketsClientSchemeTest, HandshakeCarriesTheQueryAndEachConnectionsOwnHeaders) {
  struct Case {
    const char* path;
    const char* query;
    std::map<std::string, std::string> headers;
    const char* target;
  };
  const Case kCases[] = {
      {"/asr", "", {{"X-App-Id", "app-1"}, {"Authorization", "sig one"}}, "/asr?"},
      {"/asr/v2", "appid=2&ts=17", {{"X-App-Id", "app-2"}}, "/asr/v2?appid=2&ts=17"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    ASSERT_EQ(client_->ConnectToServer(Params(c.path, c.query, c.headers), WebsocketOptions{}),
              kWebsocketOk);
    std::optional<base::Value::Dict> open = peer_.WaitFor("open", kEventTimeoutMs);
    ASSERT_TRUE(open);
    EXPECT_EQ(*open->FindString("path"), c.target);
    const base::Value::Dict* headers = open->FindDict("headers");
    ASSERT_TRUE(headers);
    EXPECT_EQ(*headers->FindString("host"), "127.0.0.1");
    // Header names are looked up in lower case, as the peer reports them.
    EXPECT_EQ(*headers->FindString("x-app-id"), c.headers.at("X-App-Id"));
    const std::string* authorization = headers->FindString("authorization");
    if (c.headers.count("Authorization"))
      EXPECT_EQ(*authorization, c.headers.at("Authorization"));
    else
      EXPECT_EQ(authorization, nullptr) << "headers of an earlier connection";
    client_->Close();
    // Waiting for the close keeps the next iteration's "open" from being mistaken for this one.
    ASSERT_TRUE(peer_.WaitFor("closed", kEventTimeoutMs));
  }
}

TEST_P(WebsocketsClientSchemeTest, PongsKeepTheLinkAndASilentServerTimesOut) {
  // lws_timeout_s is 10, receive_timeout_s is 3 and ping_interval_s is 1.
  const WebsocketOptions options{10, 3, 1};
  ASSERT_EQ(client_->ConnectToServer(Params("/idle"), options), kWebsocketOk);
  ASSERT_TRUE(peer_.WaitFor("open", kEventTimeoutMs));
  const int64_t opened_ms = NowMs();
  // Only pongs come back, for longer than the receive time-out, and before
  // the server's first message too.
  while (NowMs() - opened_ms < (options.receive_timeout_s + 1) * 1000)
    ASSERT_TRUE(peer_.WaitFor("ping", kEventTimeoutMs));
  // No Connected event and no time-out yet, because pongs count as traffic.
  EXPECT_EQ(listener_->TakeAll(), std::vector<Event>{});
  ASSERT_TRUE(peer_.SendText("hello"));
  EXPECT_EQ(listener_->Next(), (Event{kWebsocketEventConnected, ""}));
  EXPECT_EQ(listener_->Next(), (Event{kWebsocketEventMessage, "hello"}));

  ASSERT_TRUE(peer_.Freeze());
  const int64_t frozen_ms = NowMs();
  // The time-out must follow from the silence after Freeze.
  EXPECT_EQ(listener_->Next(), (Event{kWebsocketEventReceiveTimeout, "Receive timeout"}));
  // The last pong came at most one ping interval before the freeze.
  EXPECT_GE(NowMs() - frozen_ms,
            static_cast<int64_t>(options.receive_timeout_s - options.ping_interval_s) * 1000);
}

TEST_P(WebsocketsClientSchemeTest, RefusedUpgradeReportsTheServersJsonBody) {
  // The second server sends the body well after the head.
  for (const char* path : {"/reject", "/reject_slow"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(client_->ConnectToServer(Params(path), WebsocketOptions{}), kWebsocketOk);
    // Both paths must yield the same body, whether it arrives with the head or later.
    EXPECT_EQ(listener_->Next(), (Event{kWebsocketEventConnectionError, kRejectJson}));
    // Ends the failed task before the next path is connected.
    client_->Close();
  }
}

TEST_P(WebsocketsClientSchemeTest, CloseRaisesNothingAndAReconnectStartsAfresh) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndGreet(Params("/first"), WebsocketOptions{}));
  // "stale" is queued on the first connection before Close.
  EXPECT_EQ(Send("stale"), kWebsocketOk);
  EXPECT_EQ(client_->Close(), kWebsocketOk);
  // At once, before the first connection has ended.
  ASSERT_EQ(client_->ConnectToServer(Params("/second"), WebsocketOptions{}), kWebsocketOk);
  // Sends race the end of the first connection until it refuses them, so
  // some are still queued when it ends: they must never reach the next one.
  const int64_t closed_ms = NowMs();
  // Send keeps succeeding while the first connection's connected_ is still true; the loop stops
  // once DestroyContext has cleared it.
  while (Send("stale") == kWebsocketOk)
    ASSERT_LT(NowMs() - closed_ms, kEventTimeoutMs) << "the closed connection never ended";

  std::optional<base::Value::Dict> closed = peer_.WaitFor("closed", kEventTimeoutMs);
  ASSERT_TRUE(closed);
  // The first connection must close before the second one opens.
  EXPECT_EQ(closed->FindInt("id"), 1);
  std::optional<base::Value::Dict> open = peer_.WaitFor("open", kEventTimeoutMs);
  ASSERT_TRUE(open);
  // The second connection's target, with its empty query.
  EXPECT_EQ(*open->FindString("path"), "/second?");
  ASSERT_TRUE(peer_.SendText("again"));
  EXPECT_EQ(listener_->Next(), (Event{kWebsocketEventConnected, ""}));
  EXPECT_EQ(listener_->Next(), (Event{kWebsocketEventMessage, "again"}));

  // After "again", the second connection counts as connected.
  ASSERT_EQ(Send("fresh"), kWebsocketOk);
  std::optional<base::Value::Dict> message;
  do {
    message = NextServerMessage();
    ASSERT_TRUE(message);
  } while (message->FindInt("id") != 2);
  EXPECT_EQ(*message->FindString("data"), "fresh");
}

TEST_P(WebsocketsClientSchemeTest, ClientReleasedDuringItsConnectionShutsDown) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndGreet(Params("/released"), WebsocketOptions{}));
  // Counted before the release, so the end of the client's thread can be seen.
  const int32_t threads = ThreadManager::ThreadCount();
  client_->Close();
  // Usually the connect task now holds the last reference, on its own thread.
  client_.reset();
  ASSERT_TRUE(peer_.WaitFor("closed", kEventTimeoutMs));
  // Its thread is stopped from elsewhere then; the process must not end under it.
  const int64_t released_ms = NowMs();
  // Polls until the client's thread has gone from the count.
  while (ThreadManager::ThreadCount() >= threads) {
    ASSERT_LT(NowMs() - released_ms, kEventTimeoutMs) << "the client's thread never ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // After Close no event is raised, not even a time-out.
  EXPECT_EQ(listener_->TakeAll(), std::vector<Event>{});
  client_ = std::make_shared<WebsocketsClient>();  // for TearDown
}

// {"cmd": "send_fragments", ...} of the test server.
base::Value::Dict Fragments(const char* kind, std::vector<std::string> parts) {
  // Each part becomes one frame of the same message.
  base::Value::List list;
  for (std::string& part : parts)
    list.Append(std::move(part));
  base::Value::Dict command;
  command.Set("cmd", "send_fragments");
  command.Set("kind", kind);
  command.Set("parts", std::move(list));
  return command;
}

// One raw frame, sent as it is.
base::Value::Dict Frame(int opcode, bool fin, const std::string& hex) {
  base::Value::Dict command;
  command.Set("cmd", "send_frame");
  command.Set("opcode", opcode);
  command.Set("fin", fin);
  command.Set("data", hex);
  return command;
}

// A binary message of `size` bytes, byte i being (i * 7) % 256.
base::Value::Dict Generated(int size) {
  base::Value::Dict command;
  command.Set("cmd", "send_generated");
  command.Set("size", size);
  return command;
}

std::string GeneratedBytes(size_t size) {
  // Builds the same bytes as Generated asks the server for, so the payload can be compared whole.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7) % 256);
  return bytes;
}

// Frame opcodes: 1 for text and 0 for continuation.
constexpr int kOpText = 1;
constexpr int kOpContinuation = 0;

TEST_F(WebsocketsClientTest, MessagesArriveWholeHoweverTheServerSplitsThem) {
  StartPeer(false);
  ASSERT_NO_FATAL_FAILURE(ConnectAndGreet(Params("/split"), WebsocketOptions{}));
  struct Case {
    const char* name;
    base::Value::Dict command;
    std::string expected;
  };
  // The default limit of 1048576 bytes: a message exactly at the limit must pass.
  const size_t largest = WebsocketOptions{}.max_message_bytes;
  Case cases[] = {
      {"text in three frames and an empty last one", Fragments("text", {"hel", "lo ", "world"}),
       "hello world"},
      {"binary in two frames", Fragments("binary", {"00ff", "10"}), std::string("\x00\xff\x10", 3)},
      {"a character split between frames", Frame(kOpText, false, "e282"), ""},
      {"", Frame(kOpContinuation, true, "ac"), "\xe2\x82\xac"},
      {"the largest message, in many chunks", Generated(static_cast<int>(largest)),
       GeneratedBytes(largest)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer_.Command(c.command));
    if (c.expected.empty())
      continue;  // the message goes on in the next row
    std::optional<Event> event = listener_->Next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->code, kWebsocketEventMessage);
    // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch on the megabyte payload prints only sizes.
    EXPECT_TRUE(event->payload == c.expected)
        << event->payload.size() << " bytes, expected " << c.expected.size();
  }
  ASSERT_TRUE(peer_.SendText("after"));
  // A message after all the cases shows the buffer was reset after each one.
  EXPECT_EQ(listener_->Next(), (Event{kWebsocketEventMessage, "after"}));
  EXPECT_EQ(listener_->TakeAll(), std::vector<Event>{});
}

TEST_F(WebsocketsClientTest, OversizedOrNonUtf8MessagesFailTheConnection) {
  StartPeer(false);
  struct Case {
    const char* name;
    base::Value::Dict command;
    uint32_t max_message_bytes;
    int close_code;
  };
  Case cases[] = {
      {"one byte over the default limit", Generated(1048577), 1048576, 1009},
      {"over a set limit in two frames", Fragments("binary", {std::string(1200, 'a'), "aa"}),
       600, 1009},
      {"text c3 28", Frame(kOpText, true, "c328"), 1048576, 1007},
      {"text cut inside a character", Frame(kOpText, true, "41e282"), 1048576, 1007},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A receive time-out of 2 s with 1-second pings, so the failed connection is noticed within a
    // few seconds.
    WebsocketOptions options{10, 2, 1};
    options.max_message_bytes = c.max_message_bytes;
    ASSERT_NO_FATAL_FAILURE(ConnectAndGreet(Params("/limits"), options));
    ASSERT_TRUE(peer_.Command(c.command));
    std::optional<base::Value::Dict> closed = peer_.WaitFor("closed", kEventTimeoutMs);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->FindInt("code"), c.close_code);
    // No message: the closed connection is noticed as any other.
    EXPECT_EQ(listener_->Next(), (Event{kWebsocketEventReceiveTimeout, "Receive timeout"}));
    // Stops only the tasks posted so far; the next ConnectAndGreet gets a newer number and runs.
    client_->Close();
  }
}

TEST_F(WebsocketsClientTest, ServerGoneOrSilentBeforeItsFirstMessageTimesOut) {
  StartPeer(false);
  for (const char* path : {"/silent", "/close_at_once"}) {
    SCOPED_TRACE(path);
    // The time-out counts from the handshake, so both a silent server and one that closes at once
    // lead to event 6.
    ASSERT_EQ(client_->ConnectToServer(Params(path), WebsocketOptions{10, 2, 1}), kWebsocketOk);
    EXPECT_EQ(listener_->Next(), (Event{kWebsocketEventReceiveTimeout, "Receive timeout"}));
    client_->Close();
  }
}

TEST_F(WebsocketsClientTest, RefusesServersItCannotVerify) {
  ASSERT_NO_FATAL_FAILURE(MakeCertificates());
  use_ssl_ = true;
  struct Case {
    const char* name;
    // The reference binds to a member of certificates_, which outlives the loop.
    const test::CertificateAndKey& certificate;
    bool trust_test_ca;
  };
  const Case kCases[] = {
      {"signed by an unknown CA", certificates_.untrusted, true},
      {"issued for another host", certificates_.wrong_host, true},
      {"test CA not trusted", certificates_.server, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WebsocketTestPeer peer;
    std::string error;
    ASSERT_TRUE(peer.Start(c.certificate.cert_file, c.certificate.key_file, &error)) << error;
    // An empty path trusts the system store only.
    client_->SetTrustedCaFile(c.trust_test_ca ? certificates_.ca_file : "");
    WebsocketConnectParams params{"127.0.0.1", peer.port(), "/secret", "sig=1", true, {}};
    ASSERT_EQ(client_->ConnectToServer(params, WebsocketOptions{}), kWebsocketOk);
    std::optional<Event> event = listener_->Next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->code, kWebsocketEventConnectionError);
    client_->Close();
    // Zero means the peer reported no opened connection, so the path and query never reached it.
    EXPECT_EQ(peer.Pending("open"), 0u) << "the request reached an unverified server";
  }
}

TEST_F(WebsocketsClientTest, ConnectFailuresAreReportedOnce) {
  // Without Init there is no thread, so ConnectToServer refuses at once.
  auto without_init = std::make_shared<WebsocketsClient>();
  EXPECT_EQ(without_init->ConnectToServer(WebsocketConnectParams{}, WebsocketOptions{}),
            kWebsocketBadArgument);

  // A port held but not listening refuses connections.
  const int held = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free loopback port, and getsockname reads it back.
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  struct Case {
    const char* name;
    std::string host;
    const char* payload;  // null: the library's text
  };
  const Case kCases[] = {
      {"connection not startable", "", "ConnectToServer error"},
      {"connection refused", "127.0.0.1", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh client for each case, each with its own thread.
    auto client = std::make_shared<WebsocketsClient>();
    client->SetListener(listener_);
    client->Init();
    // ntohs turns the port back into host order.
    WebsocketConnectParams params{c.host, ntohs(address.sin_port), "/", "", false, {}};
    ASSERT_EQ(client->ConnectToServer(params, WebsocketOptions{}), kWebsocketOk);
    std::optional<Event> event = listener_->Next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->code, kWebsocketEventConnectionError);
    if (c.payload)
      EXPECT_EQ(event->payload, c.payload);
    else
      EXPECT_FALSE(event->payload.empty());
    client->Uninit();  // waits for the connect task: every event is in
    // Each failure is reported exactly once.
    EXPECT_EQ(listener_->TakeAll(), std::vector<Event>{});
  }
  // The held port is released only after both cases have run.
  close(held);
}

}  // namespace
}  // namespace tamrel
