// The server-sent-event client against the loopback synthesis service, over
// TLS verified with the test CA.
#include "sdk/kelvora/tts/online/online_tts_sse_client.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "platform/base/json/json_reader.h"
#include "platform/base/strings/base64.h"
#include "testing/net/loopback_listener.h"
#include "testing/speech/peer_test.h"
#include "testing/speech/tts_peer.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts {
namespace {

using tamrel::test::TtsPeer;
using tamrel::test::TtsPeerRequest;

// Sent unchanged as the POST body, and compared byte for byte with what the peer recorded.
constexpr char kBody[] =
    R"({"Action":"TextToSpeechSSE","AlignmentMode":1,"AudioFormat":{"Format":"opus",)"
    R"("SampleRate":16000},"RequestId":"3f2b8c1e-9a4d-4b7e-8c21-5d6e7f809a1b",)"
    R"("SdkAppId":1400000001,"Text":"Hello.","UserID":"user-1","UserSig":"signature",)"
    R"("Version":"2019-07-22","Voice":{"Speed":1.0,"VoiceId":"voice-1"}})";
// How many audio events the peer splits the file into; streaming cases expect exactly this many.
constexpr int kPieces = 4;
// Upper bound for every wait, so a lost finish fails the test instead of hanging it.
constexpr auto kFinishWait = std::chrono::seconds(60);

// Written on the client's worker thread and read on the test thread, so every field is guarded by
// mutex_. changed_ is notified for events and the finish, but not for data.
class RecordingListener : public SseClientListener {
 public:
  void OnSseEvent(const SseEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  void OnSseData(const char*, size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    data_bytes_ += size;
  }
  void OnSseFinish(int32_t error_code, const SseResponse& response) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++finishes_;
    code_ = error_code;
    response_ = response;
    changed_.notify_all();
  }

  bool WaitForEvents(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kFinishWait, [&] { return events_.size() >= count; });
  }
  bool WaitForFinish() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kFinishWait, [&] { return finishes_ > 0; });
  }

  std::vector<SseEvent> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t data_bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_bytes_;
  }
  int finishes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finishes_;
  }
  int32_t code() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return code_;
  }
  SseResponse response() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return response_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SseEvent> events_;
  size_t data_bytes_ = 0;
  int finishes_ = 0;
  // Stays -1 until a finish arrives.
  int32_t code_ = -1;
  SseResponse response_;
};

// The Ogg bytes carried by audio events, joined.
std::string JoinedAudio(const std::vector<SseEvent>& events) {
  std::string joined;
  for (const SseEvent& event : events) {
    const std::optional<base::Value> value = base::JSONReader::Read(event.data);
    if (!value || !value->is_dict())
      continue;
    const std::string* audio = value->GetDict().FindString("Audio");
    if (!audio)
      continue;
    // The buffer is sized for the largest possible decoding, then only the decoded size is
    // appended.
    std::string bytes(base::Base64DecodedMaxSize(audio->size()), '\0');
    const std::optional<size_t> size =
        base::DecodeBase64(*audio, reinterpret_cast<uint8_t*>(bytes.data()));
    EXPECT_TRUE(size);
    joined.append(bytes.data(), size.value_or(0));
  }
  return joined;
}

class SseClientTest : public tamrel::test::PeerTest<TtsPeer> {
 protected:
  void SetUp() override {
    tamrel::test::PeerTest<TtsPeer>::SetUp();
    audio_file_ = NewFile("audio.opus").value();
    // Deterministic bytes written to the file the peer streams, so the joined audio can be
    // compared with audio_.
    for (int i = 0; i < 3000; ++i)
      audio_ += static_cast<char>((i * 7919 + i / 13) & 0xff);
    ASSERT_TRUE(base::WriteFile(base::FilePath(audio_file_), audio_));
  }

  // The peer's script with its audio taken from our file.
  base::Value::Dict Script(base::Value::Dict options = {}) {
    options.Set("opus_file", audio_file_);
    options.Set("pieces", kPieces);
    return options;
  }

  // A POST to the peer, with the test CA so that TLS verification succeeds.
  SseRequest PeerRequest() {
    SseRequest request;
    request.url = peer_->base_url() + TtsPeer::kPath;
    request.method = "POST";
    request.body = kBody;
    request.headers["Content-Type"] = "application/json";
    request.ca_file = certificates().ca_file;
    return request;
  }

  // One whole transfer; the client is gone when this returns.
  std::shared_ptr<RecordingListener> Transfer(const SseRequest& request) {
    auto listener = std::make_shared<RecordingListener>();
    {
      // The client is destroyed at the end of this scope, joining its worker, before finishes is
      // checked, so a second finish would show.
      SseClient client;
      client.SetListener(listener);
      EXPECT_TRUE(client.Start(request));
      EXPECT_TRUE(listener->WaitForFinish());
    }
    EXPECT_EQ(listener->finishes(), 1);
    return listener;
  }

  std::string audio_file_;
  std::string audio_;
};

// Every framing variant must yield the same kPieces events and the same audio. Without event
// lines, the events carry the name "message".
TEST_F(SseClientTest, DeliversTheEventsOfEveryFraming) {
  struct Case {
    const char* name;
    const char* framing;
    const char* event_name;
  };
  const Case cases[] = {
      {"lf", R"({"line_end":"\n"})", "audio"},
      {"crlf", R"({"line_end":"\r\n"})", "audio"},
      {"cr", R"({"line_end":"\r"})", "audio"},
      {"comments without event lines", R"({"event_line":false,"comments":true})", "message"},
      {"data without space", R"({"data_space":false})", "audio"},
      {"connection close", R"({"chunked":false})", "audio"},
      {"last event without blank line", R"({"final_blank":false})", "audio"},
      {"cr and no blank line at the end", R"({"line_end":"\r","final_blank":false})", "audio"},
  };
  StartPeer(Script());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Value::Dict options;
    options.Set("framing", tamrel::test::ParseDict(c.framing));
    // Spacing events 20 ms apart makes them arrive in separate blocks rather than one.
    options.Set("event_delay_ms", 20);
    ASSERT_TRUE(peer_->SetScript(Script(std::move(options))));
    const auto listener = Transfer(PeerRequest());
    EXPECT_EQ(listener->code(), kSseOk);
    EXPECT_EQ(listener->response().http_status, 200);
    EXPECT_TRUE(listener->response().body.empty());
    const std::vector<SseEvent> events = listener->events();
    ASSERT_EQ(events.size(), static_cast<size_t>(kPieces));
    for (const SseEvent& event : events)
      EXPECT_EQ(event.event, c.event_name);
    EXPECT_EQ(JoinedAudio(events), audio_);
    // More bytes arrive than the audio holds, since it travels base64 encoded inside framed
    // events.
    EXPECT_GT(listener->data_bytes(), audio_.size());
  }
}

// Host and Content-Length, which libcurl adds, are left out of the comparison, and a User-Agent
// must not be sent at all. The expected order is the map's order, then the default Accept, then
// Cache-Control.
TEST_F(SseClientTest, SendsItsHeadersInOrderAndTheBodyAsGiven) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
    std::vector<std::pair<std::string, std::string>> expected;  // of the names below
  };
  const Case cases[] = {
      {"no accept given",
       {{"Content-Type", "application/json"}, {"X-Trace", "7"}},
       {{"Content-Type", "application/json"},
        {"X-Trace", "7"},
        {"Accept", "text/event-stream"},
        {"Cache-Control", "no-cache"}}},
      {"accept in lower case given",
       {{"Content-Type", "application/json"}, {"accept", "application/json"}},
       {{"Content-Type", "application/json"},
        {"accept", "application/json"},
        {"Cache-Control", "no-cache"}}},
  };
  StartPeer(Script());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SseRequest request = PeerRequest();
    request.headers = c.headers;
    EXPECT_EQ(Transfer(request)->code(), kSseOk);
    const TtsPeerRequest seen = peer_->ReadRecord().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, TtsPeer::kPath);
    EXPECT_EQ(seen.body, kBody);
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& [name, value] : seen.headers) {
      EXPECT_NE(name, "User-Agent");
      if (name != "Host" && name != "Content-Length")
        ours.emplace_back(name, value);
    }
    EXPECT_EQ(ours, c.expected);
  }
}

// Parameters after the media type are ignored. A 3 MiB JSON error is cut to exactly kMaxBodyBytes
// but still starts as JSON. With no Content-Type at all the body is read as a stream.
TEST_F(SseClientTest, ContentTypeDecidesHowTheBodyIsRead) {
  base::Value::Dict big_error;
  big_error.Set("code", "InternalError");
  big_error.Set("message", std::string(3 * 1024 * 1024, 'm'));
  base::Value::Dict json_answer;
  json_answer.Set("business_error", std::move(big_error));
  struct Case {
    const char* name;
    base::Value::Dict options;
    size_t events;
    size_t body_size;
  };
  Case cases[] = {
      {"stream with parameters",
       tamrel::test::ParseDict(R"({"content_type":"text/event-stream; charset=utf-8"})"), kPieces,
       0},
      {"json kept up to a mebibyte", std::move(json_answer), 0, SseClient::kMaxBodyBytes},
      {"no content type reads a stream", tamrel::test::ParseDict(R"({"no_content_type":true})"),
       kPieces, 0},
  };
  StartPeer(Script());
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer_->SetScript(Script(std::move(c.options))));
    const auto listener = Transfer(PeerRequest());
    EXPECT_EQ(listener->code(), kSseOk);
    EXPECT_EQ(listener->response().http_status, 200);
    EXPECT_EQ(listener->events().size(), c.events);
    EXPECT_EQ(listener->response().body.size(), c.body_size);
    if (c.body_size > 0) {
      EXPECT_EQ(listener->response().body.substr(0, 12), R"({"Response":)");
    }
  }
}

// Each case pairs one failure with its finish code, final status and the number of requests the
// peer saw. A stalled TLS handshake with a 300 ms connect limit gives kSseTimeout. An endless line
// gives kSseUnknown after a 200. A redirect to http is refused after the 307, so the peer sees
// only the first request.
TEST_F(SseClientTest, ReportsEachFailureWithItsCode) {
  enum class Target { kPeer, kClosedPort, kInvalidHost, kPeerUntrusted };
  struct Case {
    const char* name;
    Target target;
    const char* next_request;  // the peer's options for the case's request
    const char* script;        // the peer's script of every connection
    int64_t connect_timeout_ms;
    int32_t code;
    int64_t status;
    size_t requests;  // that the peer saw
  };
  const Case cases[] = {
      {"404 with a body", Target::kPeer, R"({"http_status":404,"body":"{\"Error\":\"gone\"}"})",
       "{}", 10000, kSseHttpStatusError, 404, 1},
      {"closed port", Target::kClosedPort, "{}", "{}", 10000, kSseConnectFailed, 0, 0},
      {"unresolvable host", Target::kInvalidHost, "{}", "{}", 10000, kSseConnectFailed, 0, 0},
      {"tls never completes", Target::kPeer, "{}", R"({"tls_stall":true})", 300, kSseTimeout, 0,
       0},
      {"untrusted certificate", Target::kPeerUntrusted, "{}", "{}", 10000, kSseTlsError, 0, 0},
      {"reset mid-stream", Target::kPeer, R"({"reset_after":1})", "{}", 10000, kSseNetworkError,
       200, 1},
      {"line without end", Target::kPeer, R"({"long_line":true})", "{}", 10000, kSseUnknown, 200,
       1},
      {"redirect over https", Target::kPeer, R"({"redirect":"same"})", "{}", 10000, kSseOk, 200, 2},
      {"redirect to http", Target::kPeer, R"({"redirect":"http"})", "{}", 10000, kSseInvalidParams,
       307, 1},
  };
  StartPeer(Script());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = peer_->ReadRecord().size();
    // "requests" counts from the peer's first request: the case's is next.
    base::Value::List requests;
    for (size_t i = 0; i < before; ++i)
      requests.Append(base::Value::Dict());
    requests.Append(tamrel::test::ParseDict(c.next_request));
    base::Value::Dict script = Script(tamrel::test::ParseDict(c.script));
    script.Set("requests", std::move(requests));
    ASSERT_TRUE(peer_->SetScript(script));

    SseRequest request = PeerRequest();
    request.connect_timeout_ms = c.connect_timeout_ms;
    if (c.target == Target::kClosedPort)
      request.url = "https://127.0.0.1:" + std::to_string(tamrel::test::ClosedLoopbackPort()) + TtsPeer::kPath;
    if (c.target == Target::kInvalidHost)
      request.url = std::string("https://sse.invalid") + TtsPeer::kPath;
    // Without the test CA only the system store is left, which does not trust the peer.
    if (c.target == Target::kPeerUntrusted)
      request.ca_file.clear();
    const auto listener = Transfer(request);
    EXPECT_EQ(listener->code(), c.code);
    EXPECT_EQ(listener->response().http_status, c.status);
    EXPECT_EQ(peer_->ReadRecord().size() - before, c.requests);
    if (c.code == kSseHttpStatusError) {
      EXPECT_EQ(listener->response().body, R"({"Error":"gone"})");
    }
  }
}

// The transfer stalls after two events. Stop must return well under the 1000 ms poll interval,
// with one finish coded kSseAborted and the 200 status kept.
TEST_F(SseClientTest, StopEndsAStalledTransferWithTheFinish) {
  StartPeer(Script(tamrel::test::ParseDict(R"({"stall_after":2})")));
  auto listener = std::make_shared<RecordingListener>();
  SseClient client;
  client.SetListener(listener);
  ASSERT_TRUE(client.Start(PeerRequest()));
  ASSERT_TRUE(listener->WaitForEvents(2));
  const auto start = std::chrono::steady_clock::now();
  client.Stop();
  const auto stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  // Stop wakes the transfer rather than waiting for libcurl's next look.
  EXPECT_LT(stop_ms, 750);
  EXPECT_EQ(listener->finishes(), 1);
  EXPECT_EQ(listener->code(), kSseAborted);
  EXPECT_EQ(listener->response().http_status, 200);
  EXPECT_EQ(listener->events().size(), 2u);
}

// Destruction alone stops and joins the worker, so the finish has been delivered by the time reset
// returns.
TEST_F(SseClientTest, DestroyingAClientMidTransferJoinsItsWorker) {
  StartPeer(Script(tamrel::test::ParseDict(R"({"stall_after":1})")));
  auto listener = std::make_shared<RecordingListener>();
  auto client = std::make_unique<SseClient>();
  client->SetListener(listener);
  ASSERT_TRUE(client->Start(PeerRequest()));
  ASSERT_TRUE(listener->WaitForEvents(1));
  client.reset();
  // The worker ended before the client went: its finish is already here.
  EXPECT_EQ(listener->finishes(), 1);
  EXPECT_EQ(listener->code(), kSseAborted);
}

// A second Start while running is refused with its log line. After Stop a third is refused too,
// because the thread was used. The peer saw one request and the listener one finish.
TEST_F(SseClientTest, ServesOneRequestAndRefusesASecondStart) {
  StartPeer(Script(tamrel::test::ParseDict(R"({"stall_after":1})")));
  tamrel::test::ScopedLogSinkCapture log;
  auto listener = std::make_shared<RecordingListener>();
  SseClient client;
  client.SetListener(listener);
  ASSERT_TRUE(client.Start(PeerRequest()));
  EXPECT_FALSE(client.Start(PeerRequest()));
  EXPECT_TRUE(
      log.HasLineContaining("[kelvora-tts][sseclient]SseClient::Start ignored: already running"));
  ASSERT_TRUE(listener->WaitForEvents(1));
  client.Stop();
  EXPECT_FALSE(client.Start(PeerRequest()));
  EXPECT_EQ(listener->finishes(), 1);
  EXPECT_EQ(peer_->ReadRecord().size(), 1u);
}

// An empty URL finishes before any network work, with status 0.
TEST_F(SseClientTest, EmptyUrlFinishesWithInvalidParams) {
  tamrel::test::ScopedLogSinkCapture log;
  SseRequest request;
  const auto listener = Transfer(request);
  EXPECT_EQ(listener->code(), kSseInvalidParams);
  EXPECT_EQ(listener->response().http_status, 0);
  EXPECT_TRUE(log.HasLineContaining("SseClient::DoRequest failed: empty url"));
}

// The listener is gone before Start, so the transfer runs with no one to tell. The test checks
// only that Start and Stop complete.
TEST_F(SseClientTest, FinishGoesNowhereWhenTheListenerIsGone) {
  StartPeer(Script());
  auto listener = std::make_shared<RecordingListener>();
  SseClient client;
  client.SetListener(listener);
  listener.reset();
  ASSERT_TRUE(client.Start(PeerRequest()));
  client.Stop();
}

}  // namespace
}  // namespace tamrel::kelvora::tts
