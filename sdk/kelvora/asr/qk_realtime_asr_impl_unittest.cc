// The recognition session's states, commands, connection and reconnection,
// driven through a fake WebSocket client under virtual time.
#include "sdk/kelvora/asr/qk_realtime_asr_impl.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/kelvora/data_report/key_metrics_report.h"
#include "sdk/kelvora/kelvora_config_keys.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/init/sdk_version.h"
#include "tamrel_base/init/tamrel_base_init.h"
#include "tamrel_base/log_setting/log_setting.h"
#include "tamrel_base/main_queue.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/base/run_until_idle.h"
#include "platform/host/host_paths.h"
#include "testing/speech/asr_peer.h"
#include "testing/speech/fake_websockets_client.h"
#include "testing/speech/peer_test.h"
#include "testing/speech/sdk_settings_override.h"
#include "testing/speech/speech_test_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora {
namespace {

using test::FakeWebsocketsClient;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr int64_t kNowSeconds = 1700000000;
// An id that is no number: the key metrics reports of these sessions stay
// collected instead of going out to the report service.
constexpr char kAppId[] = "app-1";
constexpr char kMainAppId[] = "1400000001";
constexpr char kSignature[] = "Xq9+sig/1";

// The started metric is counted once per process: whether a session of this
// process has started already.
bool g_session_started = false;

// The base runtime's first initialisation installs the SDK's own log sink:
// done before a test's capture, so that the capture keeps the sink.
void InitializeBaseOnce() {
  InitializeTamrelBase(TamrelBaseConfig());
}

// Lines reach the capture through the logging thread: the clock runs it
// with the SDK's queues.
void WatchLogging(test::SpeechTestClock& clock) {
  clock.Watch(LogSetting::GetInstance()->GetLoggingTaskRunner());
}

// The listener's events as short texts, in the order they arrived.
class RecordingListener final : public RealtimeASRListener {
 public:
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> events;
    events.swap(events_);
    return events;
  }

  void OnStarted(const std::string& voice_id) override { Add("started " + voice_id); }
  void OnMessage(const RealtimeASRMessage& message) override {
    Add("message " + message.segmentId + " " + message.sourceText);
  }
  void OnStopped() override { Add("stopped"); }
  void OnError(int32_t code, const std::string& message) override {
    Add("error " + std::to_string(code) + " " + message);
  }
  void OnVolume(int32_t level) override { Add("volume " + std::to_string(level)); }

 private:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }

  std::mutex mutex_;
  std::vector<std::string> events_;
};

class RealtimeAsrSessionTest : public test::StorageFolderTest {
 protected:
  static void SetUpTestSuite() { InitializeBaseOnce(); }

  void SetUp() override {
    StorageFolderTest::SetUp();
    WatchLogging(clock_);
    dump_writer_ = std::make_unique<DumpWriter>();
    session_ = MakeSession();
    session_->SetListener(listener_);
  }

  void TearDown() override {
    session_.reset();
    clock_.RunUntilIdle();
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
    dump_writer_.reset();
    StorageFolderTest::TearDown();
  }

  std::shared_ptr<QKRealtimeASRImpl> MakeSession() {
    RealtimeASRDependencies dependencies;
    dependencies.make_client = clients_.AsMaker();
    dependencies.now_seconds = [this] { return now_seconds_++; };
    dependencies.random = [this] { return random_++; };
    dependencies.dump_writer = dump_writer_.get();
    return QKRealtimeASRImpl::Create(std::move(dependencies));
  }

  void Start(const std::string& app_id = kAppId, const std::string& voice_id = "voice-1",
             const std::string& language = "zh") {
    session_->Start({app_id, kSignature, voice_id, language, true});
    g_session_started = true;
    clock_.RunUntilIdle();
  }
  void Stop() {
    session_->Stop();
    clock_.RunUntilIdle();
  }
  void Call(const std::string& json) {
    EXPECT_EQ(session_->CallExperimentalAPI(json), "");
    clock_.RunUntilIdle();
  }

  FakeWebsocketsClient& client() { return *clients_.last(); }
  size_t connections() const { return clients_.clients().size(); }
  // The listener's events so far, with every queue run.
  std::vector<std::string> Events() {
    clock_.RunUntilIdle();
    return listener_->Take();
  }
  void Reply(const std::string& text) {
    client().RaiseMessage(text);
    clock_.RunUntilIdle();
  }
  void RaiseEvent(uint32_t code) {
    client().RaiseEvent(code, "");
    clock_.RunUntilIdle();
  }
  void Connect() {
    client().RaiseConnected();
    clock_.RunUntilIdle();
  }

  test::SpeechTestClock clock_;
  test::ScopedLogSinkCapture log_;
  test::FakeWebsocketsClientFactory clients_;
  int64_t now_seconds_ = kNowSeconds;
  uint32_t random_ = 41;
  std::unique_ptr<DumpWriter> dump_writer_;
  const std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
  std::shared_ptr<QKRealtimeASRImpl> session_;
};

// One scripted step of a session's life.
struct Step {
  enum Kind { kStart, kStop, kConnected, kReply, kEvent, kAdvanceMs, kCall, kDestroy } kind;
  int64_t value = 0;
  std::string text;
};

struct TransitionCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> events;
  size_t connections;
  // The end message went out on the first connection.
  bool end_sent = false;
};

std::string CodeReply(int code, const std::string& message) {
  return R"({"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("})";
}

TEST_F(RealtimeAsrSessionTest, FollowsTheTransitionTable) {
  const Step start{Step::kStart};
  const Step connected{Step::kConnected};
  const Step stop{Step::kStop};
  const auto reply = [](const std::string& text) { return Step{Step::kReply, 0, text}; };
  const auto event = [](int64_t code) { return Step{Step::kEvent, code}; };
  const auto advance = [](int64_t ms) { return Step{Step::kAdvanceMs, ms}; };
  const auto call = [](const std::string& json) { return Step{Step::kCall, 0, json}; };
  const std::string max_two =
      R"({"api":"setExtraParams","params":{"clientMaxReconnectTimes":2}})";

  std::vector<TransitionCase> cases = {
      {"start connects", {start}, {}, 1},
      {"connected streams, and again after a reconnection",
       {start, connected, reply(CodeReply(4008, "busy")), advance(2000), connected},
       {"started voice-1", "started voice-1"},
       2},
      {"another code ends the session", {start, connected, reply(CodeReply(4001, "bad"))},
       {"started voice-1", "error 4001 bad"}, 1},
      {"a reply without a code ends it with -1", {start, connected, reply(R"({"final":0})")},
       {"started voice-1", "error -1 "}, 1},
      // (A reply always comes connected, so only client events reach a
      // connection that is still opening.)
      {"any error while reconnecting tries again",
       {start, connected, reply(CodeReply(4008, "busy")), advance(2000),
        event(kWebsocketEventContextError), advance(2000)},
       {"started voice-1"},
       3},
      {"attempts used up",
       {call(max_two), start, connected, event(kWebsocketEventConnectionError), advance(2000),
        event(kWebsocketEventContextError), advance(2000), event(kWebsocketEventReceiveTimeout)},
       {"started voice-1", "error 3001 ASR reconnect exhausted: WebSocket heartbeat timeout"},
       3},
      {"no attempts allowed",
       {call(R"({"api":"setExtraParams","params":{"clientMaxReconnectTimes":0}})"), start,
        connected, reply(CodeReply(4008, "busy"))},
       {"started voice-1", "error 4008 busy"},
       1},
      {"stop before connected", {start, stop}, {"stopped"}, 1},
      {"stop while streaming waits 5000 ms",
       {start, connected, stop, advance(4999)}, {"started voice-1"}, 1, true},
      {"stop while streaming ends at the stop timer",
       {start, connected, stop, advance(5000)}, {"started voice-1", "stopped"}, 1, true},
      {"start during the stop wait", {start, connected, stop, start, advance(6000)},
       {"started voice-1"}, 2, true},
      {"stop, then a connection error", {start, connected, stop, event(1), advance(6000)},
       {"started voice-1", "stopped"}, 1, true},
      {"destruction", {start, connected, {Step::kDestroy}, advance(6000)},
       {"started voice-1"}, 1},
  };
  // Every reconnectable code: no event, a new connection 2000 ms later.
  const std::vector<std::pair<std::string, Step>> kReconnecting = {
      {"3001", event(kWebsocketEventReceiveTimeout)},
      {"3002", event(kWebsocketEventConnectionError)},
      {"3004", reply("{not json")},
      {"3004 for JSON that is no object", reply("[1]")},
      {"4000", reply(CodeReply(4000, "x"))},
      {"4008", reply(CodeReply(4008, "x"))},
      {"5000", reply(CodeReply(5000, "x"))},
      {"5001", reply(CodeReply(5001, "x"))},
      {"5002", reply(CodeReply(5002, "x"))},
  };
  for (const auto& [name, error] : kReconnecting) {
    cases.push_back({"", {start, connected, error, advance(1999)}, {"started voice-1"}, 1});
    cases.back().name = name.c_str();
    cases.push_back({"", {start, connected, error, advance(2000)}, {"started voice-1"}, 2});
    cases.back().name = name.c_str();
  }

  for (const TransitionCase& c : cases) {
    SCOPED_TRACE(c.name);
    clients_.Clear();
    session_ = MakeSession();
    session_->SetListener(listener_);
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::kStart:
          Start();
          break;
        case Step::kStop:
          Stop();
          break;
        case Step::kConnected:
          Connect();
          break;
        case Step::kReply:
          Reply(step.text);
          break;
        case Step::kEvent:
          RaiseEvent(static_cast<uint32_t>(step.value));
          break;
        case Step::kAdvanceMs:
          clock_.AdvanceMs(step.value);
          break;
        case Step::kCall:
          Call(step.text);
          break;
        case Step::kDestroy:
          session_.reset();
          clock_.RunUntilIdle();
          break;
      }
    }
    EXPECT_EQ(Events(), c.events);
    EXPECT_EQ(connections(), c.connections);
    const std::vector<FakeWebsocketsClient::Sent> sent = clients_.clients()[0]->sent();
    if (c.end_sent) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].bytes, R"({"type":"end"})");
      EXPECT_EQ(sent[0].kind, kWebsocketText);
    } else {
      EXPECT_THAT(sent, IsEmpty());
    }
    session_.reset();
    clock_.RunUntilIdle();
    listener_->Take();
  }
}

TEST_F(RealtimeAsrSessionTest, IgnoresRepeatedCommandsAndCountsAttemptsInARow) {
  Stop();
  EXPECT_EQ(log_.LinesContaining("[kelvora-asr]Stop").size(), 1u);
  Start();
  Start();
  EXPECT_EQ(log_.LinesContaining("[kelvora-asr]Start sdk_app_id").size(), 2u);
  EXPECT_EQ(connections(), 1u);

  // With at most 2 attempts in a row, single drops never exhaust them: the
  // count starts again after every successful reconnection.
  Call(R"({"api":"setExtraParams","params":{"clientMaxReconnectTimes":2}})");
  Connect();
  for (int drop = 0; drop < 4; ++drop) {
    RaiseEvent(kWebsocketEventReceiveTimeout);
    clock_.AdvanceMs(2000);
    Connect();
  }
  EXPECT_EQ(Events(), std::vector<std::string>(5, "started voice-1"));
  EXPECT_EQ(log_.LinesContaining("reconnect success, reconnect_times_ was 1").size(), 4u);

  // 100 attempts by default: the 101st error ends the session.
  Call(R"({"api":"setExtraParams","params":{"clientMaxReconnectTimes":100}})");
  const size_t before = connections();
  RaiseEvent(kWebsocketEventReceiveTimeout);
  for (int attempt = 0; attempt < 100; ++attempt) {
    clock_.AdvanceMs(2000);
    RaiseEvent(kWebsocketEventConnectionError);
  }
  EXPECT_EQ(connections(), before + 100);
  EXPECT_EQ(Events(), std::vector<std::string>{
                          "error 3002 ASR reconnect exhausted: WebSocket connect error"});
}

TEST_F(RealtimeAsrSessionTest, BuildsTheConnectionRequest) {
  test::SdkSettingsOverride settings;
  settings.SetString(kConfigKeyAsrHost, "asr.test");
  settings.SetString(kConfigKeyAsrIntlHost, "asr-intl.test");
  settings.SetInt(kConfigKeyAsrPort, 8443);
  settings.SetString(kConfigKeyTlsExtraCaFile, "/ca/test.pem");
  const std::string version = SdkVersionString();
  const std::string head = "platform=mac&version=" + version;
  const std::string times = "&timestamp=1700000000&expired=1700086400&nonce=42";
  const std::string signature = "&signature=Xq9%2Bsig%2F1&voice_format=1";
  const std::string tail = "&engine_model_type=bigmodel&needvad=1";

  struct Case {
    const char* name;
    std::string app_id;
    std::string voice_id;
    std::string language;
    std::string extra;
    std::string host;
    std::string query;
  };
  const Case kCases[] = {
      {"the first main id", "1400000000", "v", "zh", "", "asr.test",
       head + "&secretid=1400000000" + times + signature + "&voice_id=v&language=zh" + tail},
      {"one below", "1399999999", "v", "zh", "", "asr-intl.test",
       head + "&secretid=1399999999" + times + signature + "&voice_id=v&language=zh" + tail},
      {"a sign", "+1400000000", "v", "", "", "asr-intl.test",
       head + "&secretid=%2B1400000000" + times + signature + "&voice_id=v" + tail},
      {"letters", "14000000000a", "v", "", "", "asr-intl.test",
       head + "&secretid=14000000000a" + times + signature + "&voice_id=v" + tail},
      {"empty", "", "v", "", "", "asr-intl.test",
       head + "&secretid=" + times + signature + "&voice_id=v" + tail},
      {"beyond 32 bits", "4294967296", "v", "", "", "asr-intl.test",
       head + "&secretid=4294967296" + times + signature + "&voice_id=v" + tail},
      {"spaces and non-ASCII", kMainAppId, "a b语~", "", "", "asr.test",
       head + "&secretid=" + kMainAppId + times + signature + "&voice_id=a%20b%E8%AF%AD~" + tail},
      {"extra fields", kMainAppId, "v", "", "needvad=0&hot_word=a b&nonce=7", "asr.test",
       head + "&secretid=" + kMainAppId + times + signature +
           "&voice_id=v&engine_model_type=bigmodel&needvad=0&hot_word=a%20b"},
      {"an encoded extra value", kMainAppId, "v", "", "x=%41&&flag", "asr.test",
       head + "&secretid=" + kMainAppId + times + signature + "&voice_id=v" + tail +
           "&x=%2541&flag="},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    now_seconds_ = kNowSeconds;
    random_ = 41 + 1000000000;
    Call(R"({"api":"setExtraParams","params":{"extraRequestParams":")" + c.extra + R"("}})");
    const size_t log_before = log_.count();
    Start(c.app_id, c.voice_id, c.language);
    ASSERT_TRUE(client().request());
    const WebsocketConnectParams request = *client().request();
    EXPECT_EQ(request.host, c.host);
    EXPECT_EQ(request.port, 8443);
    EXPECT_EQ(request.path, "/asr/v2/" + c.app_id);
    EXPECT_TRUE(request.use_ssl);
    EXPECT_EQ(request.query, c.query);
    EXPECT_EQ(request.headers, (std::map<std::string, std::string>{
                                   {"X-PEMZ-SdkAppId", c.app_id}, {"X-PEMZ-UserSig", kSignature}}));
    EXPECT_EQ(client().ca_file(), "/ca/test.pem");
    const WebsocketOptions options = *client().options();
    EXPECT_EQ(options.lws_timeout_s, 10u);
    EXPECT_EQ(options.receive_timeout_s, 10u);
    EXPECT_EQ(options.ping_interval_s, 5u);
    if (c.extra.find("nonce") != std::string::npos) {
      EXPECT_EQ(log_.LinesContaining("requestParams key 'nonce' is protected, ignored", log_before)
                    .size(),
                1u);
    }
    // A new session instead of a stop: no stopped event, so no report of
    // these numeric ids goes out.
    session_ = MakeSession();
    session_->SetListener(listener_);
    clock_.RunUntilIdle();
  }

  // Every connection takes a new time and nonce.
  now_seconds_ = kNowSeconds;
  random_ = 41;
  Call(R"({"api":"setExtraParams","params":{"extraRequestParams":""}})");
  Start();
  Connect();
  RaiseEvent(kWebsocketEventReceiveTimeout);
  clock_.AdvanceMs(2000);
  const std::vector<std::shared_ptr<FakeWebsocketsClient>> all = clients_.clients();
  const std::string first = all[all.size() - 2]->request()->query;
  const std::string second = all.back()->request()->query;
  EXPECT_THAT(first, testing::HasSubstr("&timestamp=1700000000&expired=1700086400&nonce=42&"));
  EXPECT_THAT(second, testing::HasSubstr("&timestamp=1700000001&expired=1700086401&nonce=43&"));
}

TEST_F(RealtimeAsrSessionTest, AppliesExtraParamsAndRefusesMalformedCalls) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> lines;  // every line of the call but the "json:" one
  };
  const Case kCases[] = {
      {"every member",
       R"({"api":"setExtraParams","params":{"extraRequestParams":"a=1","clientDenoiseStrategy":2,)"
       R"("clientTypingStepIntervalMs":0,"clientMaxReconnectTimes":-1}})",
       {"[kelvora-asr]setExtraParams extraRequestParams=a=1",
        "[kelvora-asr]setExtraParams clientDenoiseStrategy=2",
        "[kelvora-asr]setExtraParams clientTypingStepInterval=0",
        "[kelvora-asr]setExtraParams clientMaxReconnectTimes=-1"}},
      {"wrong types are ignored",
       R"({"api":"setExtraParams","params":{"extraRequestParams":1,"clientDenoiseStrategy":"2",)"
       R"("clientTypingStepIntervalMs":1.5,"clientMaxReconnectTimes":4294967296}})",
       {}},
      {"invalid JSON", "{\"api\":", {"[kelvora-asr]callExperimentalAPI invalid json: {\"api\":"}},
      {"JSON that is no object", "[1]", {"[kelvora-asr]callExperimentalAPI missing 'api': [1]"}},
      {"no api", R"({"params":{}})",
       {R"([kelvora-asr]callExperimentalAPI missing 'api': {"params":{}})"}},
      {"no params", R"({"api":"setExtraParams","params":[]})",
       {R"([kelvora-asr]setExtraParams missing 'params': {"api":"setExtraParams","params":[]})"}},
      {"unknown api", R"({"api":"setNothing","params":{}})",
       {"[kelvora-asr]callExperimentalAPI unknown api: setNothing"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    clock_.RunUntilIdle();
    const size_t before = log_.count();
    Call(c.json);
    std::vector<std::string> lines;
    for (const auto& line : log_.LinesContaining("[kelvora-asr]", before)) {
      if (line.text.find("callExperimentalAPI json:") != std::string::npos)
        continue;
      std::string text = line.text.substr(line.text.find("[kelvora-asr]"));
      while (!text.empty() && text.back() == '\n')
        text.pop_back();
      lines.push_back(std::move(text));
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(RealtimeAsrSessionTest, CountsStartsStopsAndErrorsAndReportsEach) {
  // An application id that is no number keeps the values collected for the
  // read-back instead of sending them.
  constexpr char kLocalId[] = "app-7";
  KeyMetricsReport* metrics = KeyMetricsReport::GetInstance();
  metrics->TakeCollectedForTesting(KeyMetricsReport::kAsrBusiness);
  const uint32_t expected_started = g_session_started ? 0 : 1;
  for (const char* voice : {"voice-1", "voice-2"}) {
    Start(kLocalId, voice);
    Connect();
    Stop();
    clock_.AdvanceMs(5000);
    Start(kLocalId, voice);
    Connect();
    Reply(CodeReply(4001, "bad"));
  }
  clock_.RunUntilIdle();
  std::map<uint64_t, uint32_t> collected = metrics->TakeCollectedForTesting(
      KeyMetricsReport::kAsrBusiness);
  EXPECT_EQ(collected[QKRealtimeASRImpl::kMetricStarted], expected_started);
  EXPECT_EQ(collected[QKRealtimeASRImpl::kMetricStopped], 2u);
  EXPECT_EQ(collected[QKRealtimeASRImpl::kMetricError], 2u);
  for (const std::string voice : {"voice-1", "voice-2"}) {
    EXPECT_EQ(
        log_.LinesContaining("[kelvora-report]Report, business:1, sdk_app_id:app-7, user_id:" +
                             voice)
            .size(),
        2u);
  }
  // Each report follows its event's metric.
  const std::vector<test::ScopedLogSinkCapture::Line> lines = log_.lines();
  std::vector<std::string> order;
  for (const auto& line : lines) {
    if (line.text.find("NotifyStopped") != std::string::npos)
      order.push_back("stopped");
    else if (line.text.find("NotifyError") != std::string::npos)
      order.push_back("error");
    else if (line.text.find("[kelvora-report]Report") != std::string::npos)
      order.push_back("report");
  }
  EXPECT_THAT(order, ElementsAre("stopped", "report", "error", "report", "stopped", "report",
                                 "error", "report"));
}

TEST_F(RealtimeAsrSessionTest, NeverLogsTheSignature) {
  Start();
  Connect();
  for (int drop = 0; drop < 2; ++drop) {
    RaiseEvent(kWebsocketEventConnectionError);
    clock_.AdvanceMs(2000);
    Connect();
  }
  Stop();
  clock_.AdvanceMs(5000);
  EXPECT_EQ(Events(), (std::vector<std::string>{"started voice-1", "started voice-1",
                                                "started voice-1", "stopped"}));
  const std::vector<test::ScopedLogSinkCapture::Line> connects =
      log_.LinesContaining("[kelvora-asr]ConnectToServer");
  ASSERT_EQ(connects.size(), 3u);
  EXPECT_THAT(connects[0].text, testing::HasSubstr("&signature=***&"));
  for (const auto& line : log_.lines()) {
    EXPECT_EQ(line.text.find("Xq9"), std::string::npos) << line.text;
  }
}

// The session with the real WebSocket client against the loopback
// recognition service, which checks every handshake (path, headers, the
// query's fields, order, encoding, time and nonce) and refuses what breaks a
// rule. Time-driven steps move on virtual time; the network moves on its own.
class RealtimeAsrLoopbackTest : public test::PeerTest<test::AsrPeer> {
 protected:
  static void SetUpTestSuite() {
    PeerTest::SetUpTestSuite();
    InitializeBaseOnce();
  }

  void SetUp() override {
    PeerTest::SetUp();
    WatchLogging(clock_);
    host::StorageDirectories::Set({dir_.Append("documents").value(),
                                   dir_.Append("caches").value(),
                                   dir_.Append("defaults").value()});
    dump_writer_ = std::make_unique<DumpWriter>();
    RealtimeASRDependencies dependencies;
    dependencies.dump_writer = dump_writer_.get();
    session_ = QKRealtimeASRImpl::Create(std::move(dependencies));
    session_->SetListener(listener_);
  }

  void TearDown() override {
    session_.reset();
    clock_.RunUntilIdle();
    // The writer's own tasks run on the low-priority queue.
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
    dump_writer_.reset();
    host::StorageDirectories::Set({});
    PeerTest::TearDown();
  }

  // Runs the SDK's queues until `done` holds; false after 30 s of waiting
  // for the service.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      clock_.RunUntilIdle();
      if (done())
        return true;
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool RunUntilEvents(size_t count) {
    return RunUntil([&] {
      for (std::string& event : listener_->Take())
        events_.push_back(std::move(event));
      return events_.size() >= count;
    });
  }
  bool RunUntilLogged(const std::string& part, size_t count) {
    return RunUntil([&] { return log_.LinesContaining(part).size() >= count; });
  }
  // Every line logged so far, for a failure's message.
  std::string Log() const {
    std::string text;
    for (const test::ScopedLogSinkCapture::Line& line : log_.lines())
      text += line.text;
    return text;
  }

  test::SpeechTestClock clock_;
  test::ScopedLogSinkCapture log_;
  std::unique_ptr<DumpWriter> dump_writer_;
  const std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
  std::shared_ptr<QKRealtimeASRImpl> session_;
  std::vector<std::string> events_;
};

TEST_F(RealtimeAsrLoopbackTest, ConnectsReconnectsAndStopsAgainstTheService) {
  StartPeer(test::ParseDict(R"({"steps":[
      {"trigger":"connect","connection":1,"action":"error","code":4008,"message":"busy"},
      {"trigger":"connect","connection":2,"action":"close"}]})"));
  peer_->HandToSdk();
  session_->Start({kAppId, kSignature, "voice 语", "en", true});
  g_session_started = true;

  // A service error, then a connection the service closed: each reconnects
  // 2000 ms later. The client reports no close of the server's; its receive
  // time-out (10 s) finds the silent connection.
  for (size_t drop = 1; drop <= 2; ++drop) {
    if (drop == 2) {
      ASSERT_TRUE(RunUntil([&] {
        const std::vector<test::AsrPeerConnection> record = peer_->ReadRecord();
        return record.size() == 2 && record[1].closed;
      }));
      EXPECT_THAT(log_.LinesContaining("[kelvora-asr]ScheduleReconnect"), testing::SizeIs(1));
      clock_.AdvanceMs(10000);
    }
    ASSERT_TRUE(RunUntilLogged("[kelvora-asr]ScheduleReconnect", drop)) << Log();
    clock_.AdvanceMs(QKRealtimeASRImpl::kReconnectDelayMs - 1);
    EXPECT_EQ(peer_->ReadRecord().size(), drop);
    clock_.AdvanceMs(1);
  }
  ASSERT_TRUE(RunUntilEvents(3)) << Log();
  EXPECT_THAT(log_.LinesContaining("HandleError code=3001 msg=WebSocket heartbeat timeout"),
              testing::SizeIs(1));
  session_->Stop();
  // The service answers nothing to the end message: the stop timer ends it.
  ASSERT_TRUE(RunUntil([&] {
    const std::vector<test::AsrPeerConnection> record = peer_->ReadRecord();
    return record.size() == 3 && !record[2].frames.empty();
  }));
  clock_.AdvanceMs(QKRealtimeASRImpl::kStopWaitMs - 1);
  EXPECT_EQ(listener_->Take().size(), 0u);
  clock_.AdvanceMs(1);
  ASSERT_TRUE(RunUntilEvents(4));
  EXPECT_EQ(events_, (std::vector<std::string>{"started voice 语", "started voice 语",
                                               "started voice 语", "stopped"}));
  ASSERT_TRUE(RunUntil([&] {
    const std::vector<test::AsrPeerConnection> record = peer_->ReadRecord();
    return record.size() == 3 && record[2].closed;
  }));

  const std::vector<test::AsrPeerConnection> record = peer_->ReadRecord();
  for (const test::AsrPeerConnection& connection : record) {
    EXPECT_TRUE(connection.accepted) << connection.rule;
    EXPECT_EQ(connection.path.substr(0, connection.path.find('?')),
              std::string("/asr/v2/") + kAppId);
    EXPECT_EQ(connection.host.substr(0, connection.host.find(':')), test::AsrPeer::kIntlHost);
    EXPECT_THAT(connection.query, testing::HasSubstr("&voice_id=voice%20%E8%AF%AD&language=en&"));
  }
  EXPECT_NE(record[0].query, record[1].query);  // a new nonce, at least
  ASSERT_EQ(record[2].frames.size(), 1u);
  EXPECT_EQ(record[2].frames[0].text, R"({"type":"end"})");
  EXPECT_TRUE(record[2].closed);
}

TEST_F(RealtimeAsrLoopbackTest, RefusedHandshakesUseUpTheAttempts) {
  // The service expects another platform and refuses every upgrade.
  StartPeer(test::ParseDict(R"({"platform":"other"})"));
  peer_->HandToSdk();
  EXPECT_EQ(session_->CallExperimentalAPI(
                R"({"api":"setExtraParams","params":{"clientMaxReconnectTimes":1}})"),
            "");
  session_->Start({"app-2", kSignature, "v", "", true});
  g_session_started = true;
  ASSERT_TRUE(RunUntilLogged("[kelvora-asr]ScheduleReconnect", 1));
  clock_.AdvanceMs(QKRealtimeASRImpl::kReconnectDelayMs);
  ASSERT_TRUE(RunUntilEvents(1));
  EXPECT_EQ(events_, std::vector<std::string>{
                         "error 3002 ASR reconnect exhausted: WebSocket connect error"});
  const std::vector<test::AsrPeerConnection> record = peer_->ReadRecord();
  ASSERT_EQ(record.size(), 2u);
  for (const test::AsrPeerConnection& connection : record) {
    EXPECT_FALSE(connection.accepted);
    EXPECT_EQ(connection.rule, "platform");
    EXPECT_EQ(connection.host.substr(0, connection.host.find(':')), test::AsrPeer::kIntlHost);
  }
}

}  // namespace
}  // namespace tamrel::kelvora
