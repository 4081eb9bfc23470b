// The recognition session's states, commands, connection and reconnection,
// driven through a fake WebSocket client under virtual time.
#include "sdk/kelvora/asr/qk_realtime_asr_impl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine2/io_service/audio_io_service.h"
#include "sdk/kelvora/data_report/key_metrics_report.h"
#include "sdk/kelvora/kelvora_config_keys.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/init/sdk_version.h"
#include "tamrel_base/init/tamrel_base_init.h"
#include "tamrel_base/log_setting/log_setting.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/service_registry.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/audio/fake_audio_device_service.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"
#include "testing/base/child_process.h"
#include "testing/base/run_until_idle.h"
#include "platform/host/host_paths.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/extensions/voiceprint_denoise/impl/test/scripted_speaker_extractor.h"
#include "sdk/extensions/voiceprint_denoise/impl/test/speaker_model_package.h"
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_denoise_realtime_processor.h"
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_denoise_timeline_processor.h"
#include "testing/speech/asr_peer.h"
#include "testing/speech/fake_model_file_manager.h"
#include "testing/speech/fake_websockets_client.h"
#include "testing/speech/peer_test.h"
#include "testing/speech/sdk_settings_override.h"
#include "testing/speech/speech_audio_loop.h"
#include "testing/speech/speech_dumps.h"
#include "testing/speech/speech_test_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora {
namespace {

using tamrel::test::FakeWebsocketsClient;
using testing::ElementsAre;
using testing::IsEmpty;

// Each read of the fixture's now_seconds source returns this value and then one more, so a first
// connection's query carries timestamp=1700000000 and expired=1700086400, one day later, and a
// reconnection carries 1700000001.
constexpr int64_t kNowSeconds = 1700000000;
// An id that is no number: the key metrics reports of these sessions stay
// collected instead of going out to the report service.
constexpr char kAppId[] = "app-1";
// A plain decimal id at or above 1400000000, which the connection request cases expect to reach
// the main host rather than the international one.
constexpr char kMainAppId[] = "1400000001";
// The query carries this signature percent-encoded as Xq9%2Bsig%2F1, and the headers carry it raw;
// NeverLogsTheSignature checks that its first three characters appear in no captured log line.
constexpr char kSignature[] = "Xq9+sig/1";

// The started metric is counted once per process: whether a session of this
// process has started already.
bool g_session_started = false;

// The base runtime's first initialisation installs the SDK's own log sink:
// done before a test's capture, so that the capture keeps the sink.
void InitializeBaseOnce() {
  // Both fixtures call this from SetUpTestSuite, before any test's ScopedLogSinkCapture member
  // exists; the body shown simply runs the base initialisation with a default config on every
  // call.
  InitializeTamrelBase(TamrelBaseConfig());
}

// Lines reach the capture through the logging thread: the clock runs it
// with the SDK's queues.
void WatchLogging(tamrel::test::SpeechTestClock& clock) {
  // Without this watch, RunUntilIdle would drain only the SDK's queues, and LinesContaining could
  // miss lines still waiting on the logging thread.
  clock.Watch(LogSetting::GetInstance()->GetLoggingTaskRunner());
}

// The listener's events as short texts, in the order they arrived.
class RecordingListener final : public RealtimeASRListener {
 public:
  // Listener callbacks may come from SDK threads, hence the mutex; swapping the vector out hands
  // each event to exactly one Take, so the next call returns only later events.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> events;
    events.swap(events_);
    return events;
  }

  void OnStarted(const std::string& voice_id) override { Add("started " + voice_id); }
  // Formats as "message <segmentId> '<text>' final|interim s<speakerId> <start>..<end>"; for
  // example "message 0 'hello' final s-1 500..1400" is a completed segment with no speaker.
  void OnMessage(const RealtimeASRMessage& message) override {
    Add("message " + message.segmentId + " '" + message.sourceText + "' " +
        (message.isCompleted ? "final" : "interim") + " s" + std::to_string(message.speakerId) +
        " " + std::to_string(message.startTime) + ".." + std::to_string(message.endTime));
  }
  void OnStopped() override { Add("stopped"); }
  void OnError(int32_t code, const std::string& message) override {
    Add("error " + std::to_string(code) + " " + message);
  }
  void OnVolume(int32_t level) override { Add("volume " + std::to_string(level)); }

 private:
  // Every callback ends here, so all events share one lock and keep their arrival order.
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }

  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The session's fixture over a base fixture that sets the storage folders
// up: the plain one, or the one whose dump points are enabled.
template <typename Base>
class RealtimeAsrFixture : public Base {
 protected:
  // The base's suite setup comes first and the base runtime second, so the runtime is initialised
  // before any test of the suite builds a session.
  static void SetUpTestSuite() {
    Base::SetUpTestSuite();
    InitializeBaseOnce();
  }

  // Logging is watched before the session is made, so lines logged while it is created also reach
  // the capture; the listener is shared by every session the test makes.
  void SetUp() override {
    Base::SetUp();
    WatchLogging(clock_);
    session_ = MakeSession();
    session_->SetListener(listener_);
  }

  // The session goes first and the clock then runs its destruction tasks; the low-priority queue
  // is drained next, and only then is the dump writer dropped, before the base removes the folders
  // the writer may still use.
  void TearDown() override {
    session_.reset();
    clock_.RunUntilIdle();
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
    DropDumpWriter();
    Base::TearDown();
  }

  // Where the session's "asr_send" point goes, and its end before the
  // folders go.
  virtual DumpWriter* SessionDumpWriter() = 0;
  // This default does nothing: RealtimeAsrSessionTest frees its own writer here, while the dump
  // fixture's writer belongs to its base.
  virtual void DropDumpWriter() {}

  // Denoise is off unless `denoise_off` is false (the default strategy then
  // holds).
  std::shared_ptr<QKRealtimeASRImpl> MakeSession(RealtimeASRDependencies dependencies = {},
                                                 bool denoise_off = true) {
    // Every client the session opens comes from the fake factory, so clients_ records the first
    // connection and each reconnection in order.
    dependencies.make_client = clients_.AsMaker();
    // The post-increment makes each call one second later than the last, which is why the two
    // queries of a reconnection differ in timestamp and expired.
    dependencies.now_seconds = [this] { return now_seconds_++; };
    // While production_random_ is false, draws start at 41. The expected queries show both 41 and
    // 41+1000000000 appearing as nonce=42.
    if (!production_random_)
      dependencies.random = [this] { return random_++; };
    // The subclass picks the writer that the session's "asr_send" dump point writes to.
    dependencies.dump_writer = SessionDumpWriter();
    std::shared_ptr<QKRealtimeASRImpl> session = QKRealtimeASRImpl::Create(std::move(dependencies));
    // Strategy 0 is set through the experimental API before any start, so the session tests
    // prepare no denoise processor unless a test passes false, as FollowsTheDenoiseStrategy does
    // to see the default strategy 3.
    if (denoise_off) {
      session->CallExperimentalAPI(
          R"({"api":"setExtraParams","params":{"clientDenoiseStrategy":0}})");
    }
    return session;
  }
  // Replaces the session by one made of `dependencies`.
  void Remake(RealtimeASRDependencies dependencies, bool denoise_off = true) {
    // The old session is released when session_ is reassigned, and the listener moves to the new
    // one.
    session_ = MakeSession(std::move(dependencies), denoise_off);
    session_->SetListener(listener_);
    // Running the queues lets the old session's teardown and the new one's setup finish before the
    // test looks at any events or logs.
    clock_.RunUntilIdle();
  }

  void Start(const std::string& app_id = kAppId, const std::string& voice_id = "voice-1",
             const std::string& language = "zh", bool custom_capture = true) {
    // The fields are app id, signature, voice id, language and custom capture; custom capture true
    // means audio comes only through FeedPcmData, while false opens the microphone through a
    // capture track.
    session_->Start({app_id, kSignature, voice_id, language, custom_capture});
    // CountsStartsStopsAndErrorsAndReportsEach reads this flag to know whether the
    // once-per-process started metric has already been counted.
    g_session_started = true;
    clock_.RunUntilIdle();
  }
  // A start with the microphone.
  void StartWithMicrophone() { Start(kAppId, "voice-1", "zh", false); }
  void Stop() {
    session_->Stop();
    clock_.RunUntilIdle();
  }
  void Call(const std::string& json) {
    // Even a malformed or unknown call returns an empty string (see
    // AppliesExtraParamsAndRefusesMalformedCalls), so a refusal shows only in the log.
    EXPECT_EQ(session_->CallExperimentalAPI(json), "");
    clock_.RunUntilIdle();
  }

  // This is the newest client; after a reconnection it is the new connection's client, and earlier
  // clients stay in clients_ until Clear.
  FakeWebsocketsClient& client() { return *clients_.last(); }
  // The count covers the first connection and every reconnection since the last Clear, so three
  // connections means two reconnections.
  size_t connections() const { return clients_.clients().size(); }
  // The listener's events so far, with every queue run.
  std::vector<std::string> Events() {
    clock_.RunUntilIdle();
    return listener_->Take();
  }
  void Reply(const std::string& text) {
    // Messages, events and the connected signal all go to the newest client, then the queues run
    // so the session's reaction and any listener events land before the test checks.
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
  void Feed(const std::vector<int16_t>& pcm, uint32_t rate, uint32_t channels) {
    session_->FeedPcmData(pcm.data(), pcm.size(), rate, channels);
    clock_.RunUntilIdle();
  }
  // The binary frames every client sent, in order.
  std::vector<std::string> SentAudio() const {
    // Walking every client in order joins the audio sent before and after reconnections into one
    // list; text frames such as the end message are left out.
    std::vector<std::string> frames;
    for (const auto& each : clients_.clients()) {
      for (const FakeWebsocketsClient::Sent& sent : each->sent()) {
        if (sent.kind == kWebsocketBinary)
          frames.push_back(sent.bytes);
      }
    }
    return frames;
  }
  // The volume events among the events so far; the others are dropped.
  size_t VolumeEvents() {
    // Events() takes every pending event, so the non-volume events seen here are dropped and later
    // checks cannot see them.
    size_t count = 0;
    for (const std::string& event : Events())
      count += event.rfind("volume ", 0) == 0;
    return count;
  }

  // Virtual time: AdvanceMs fires the session's timers, such as the 2000 ms reconnection delay,
  // the stop wait and the silence ticks, without any real waiting.
  tamrel::test::SpeechTestClock clock_;
  tamrel::test::ScopedLogSinkCapture log_;
  tamrel::test::FakeWebsocketsClientFactory clients_;
  int64_t now_seconds_ = kNowSeconds;
  // The next nonce draw; MakeSession's source returns it and then adds one.
  uint32_t random_ = 41;
  // Sessions made from now on draw nonces from the production source.
  bool production_random_ = false;
  // Shared by every session the test makes, so events from a replaced session still land here
  // until they are taken.
  const std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
  std::shared_ptr<QKRealtimeASRImpl> session_;
};

// This fixture owns a DumpWriter that lives from construction until DropDumpWriter in TearDown,
// after the session and the low-priority queue are done.
class RealtimeAsrSessionTest : public RealtimeAsrFixture<tamrel::test::StorageFolderTest> {
 protected:
  DumpWriter* SessionDumpWriter() override { return dump_writer_.get(); }
  void DropDumpWriter() override { dump_writer_.reset(); }

  std::unique_ptr<DumpWriter> dump_writer_ = std::make_unique<DumpWriter>();
};

// One scripted step of a session's life.
struct Step {
  // value holds the event code for kEvent and the milliseconds for kAdvanceMs; text holds the
  // reply for kReply and the JSON for kCall.
  enum Kind { kStart, kStop, kConnected, kReply, kEvent, kAdvanceMs, kCall, kDestroy } kind;
  int64_t value = 0;
  std::string text;
};

// events holds the listener's events after the last step, and connections holds the number of
// clients made, counting the first connection.
struct TransitionCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> events;
  size_t connections;
  // The end message went out on the first connection.
  bool end_sent = false;
};

// For example, CodeReply(4008, "busy") gives {"code":4008,"message":"busy"}; the message goes in
// unescaped, so callers pass text without quotes.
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
  // With a limit of 2, one failed connection and two failed retries end the session, as the
  // "attempts used up" case traces.
  const std::string max_two =
      R"({"api":"setExtraParams","params":{"clientMaxReconnectTimes":2}})";

  // Traces: after 4008 the session sends no event and opens a new client 2000 ms later, which
  // reports started again once connected; 4001 or a reply without a code ends the session with
  // that code or -1. With the limit at 2, the third error in a row reports "reconnect exhausted"
  // with that last error's code and text. A stop while streaming sends the end message and reports
  // stopped only at 5000 ms. A start during that wait connects again and never reports stopped,
  // and destruction reports nothing.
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
  // Each reconnectable error becomes two cases: at 1999 ms there is still one client, at 2000 ms a
  // second one. The name points into kReconnecting's string, which lives until the end of the
  // test, so the pointer stays valid while the cases run.
  for (const auto& [name, error] : kReconnecting) {
    cases.push_back({"", {start, connected, error, advance(1999)}, {"started voice-1"}, 1});
    cases.back().name = name.c_str();
    cases.push_back({"", {start, connected, error, advance(2000)}, {"started voice-1"}, 2});
    cases.back().name = name.c_str();
  }

  for (const TransitionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing makes connections() and clients()[0] refer to this case alone; the session is
    // replaced directly rather than through TearDown.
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
    // Every case contains a start, so at least one client exists; only the first connection's
    // frames are checked.
    const std::vector<FakeWebsocketsClient::Sent> sent = clients_.clients()[0]->sent();
    // With no audio fed, the first connection carries only the end message of a stop. The single
    // frame expected in the stop cases also shows that no silence heartbeat goes out during the
    // stop wait.
    if (c.end_sent) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].bytes, R"({"type":"end"})");
      EXPECT_EQ(sent[0].kind, kWebsocketText);
    } else {
      EXPECT_THAT(sent, IsEmpty());
    }
    // Dropping the session and taking the leftover events keeps anything late from leaking into
    // the next case's expectations.
    session_.reset();
    clock_.RunUntilIdle();
    listener_->Take();
  }
}

TEST_F(RealtimeAsrSessionTest, IgnoresRepeatedCommandsAndCountsAttemptsInARow) {
  // A stop while idle is logged once and reports nothing: the Events check further down sees only
  // started events.
  Stop();
  EXPECT_EQ(log_.LinesContaining("[kelvora-asr]Stop").size(), 1u);
  Start();
  // The second start is logged like the first but opens no second connection.
  Start();
  EXPECT_EQ(log_.LinesContaining("[kelvora-asr]Start sdk_app_id").size(), 2u);
  EXPECT_EQ(connections(), 1u);

  // With at most 2 attempts in a row, single drops never exhaust them: the
  // count starts again after every successful reconnection.
  Call(R"({"api":"setExtraParams","params":{"clientMaxReconnectTimes":2}})");
  // Each of the four drops reconnects on its first attempt, so the attempt count is back at 1 when
  // the log line reports success. Four drops with a limit of 2 therefore never run out.
  Connect();
  for (int drop = 0; drop < 4; ++drop) {
    RaiseEvent(kWebsocketEventReceiveTimeout);
    clock_.AdvanceMs(2000);
    Connect();
  }
  // Five started events: the first connection plus one for each of the four reconnections.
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
  // The override points the session at test hosts, a test port and an extra CA file, which the
  // request and client checks below read back.
  tamrel::test::SdkSettingsOverride settings;
  settings.SetString(kConfigKeyAsrHost, "asr.test");
  settings.SetString(kConfigKeyAsrIntlHost, "asr-intl.test");
  settings.SetInt(kConfigKeyAsrPort, 8443);
  settings.SetString(kConfigKeyTlsExtraCaFile, "/ca/test.pem");
  const std::string version = SdkVersionString();
  const std::string head = "platform=mac&version=" + version;
  // expired is the timestamp plus 86400 s, and nonce 42 comes from the fixture's draw of 41.
  const std::string times = "&timestamp=1700000000&expired=1700086400&nonce=42";
  // The signature is percent-encoded in the query, and voice_format=1 is expected in every query.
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
  // Only a plain decimal id at or above 1400000000 reaches the main host; "1399999999", a sign,
  // letters, the empty id and "4294967296" all go international. The query keeps a fixed order,
  // and language appears only when it is not empty. Extra fields replace a default in place
  // (needvad=0), are appended with their values encoded (% becomes %25), skip an empty pair, give
  // a bare key an empty value, and lose the protected nonce.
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
    // Each case resets the time and the draw, so every expected query can carry the same
    // timestamp, expired and nonce=42.
    now_seconds_ = kNowSeconds;
    // This draw also appears as nonce=42, the same as 41.
    random_ = 41 + 1000000000;
    // Cases without extras set an empty value, which clears the previous case's extras before the
    // start.
    Call(R"({"api":"setExtraParams","params":{"extraRequestParams":")" + c.extra + R"("}})");
    // Counting from here limits the nonce warning check to this case's lines.
    const size_t log_before = log_.count();
    Start(c.app_id, c.voice_id, c.language);
    ASSERT_TRUE(client().request());
    const WebsocketConnectParams request = *client().request();
    EXPECT_EQ(request.host, c.host);
    EXPECT_EQ(request.port, 8443);
    // The app id goes into the path unencoded, so "+1400000000" gives /asr/v2/+1400000000 and the
    // empty id gives /asr/v2/.
    EXPECT_EQ(request.path, "/asr/v2/" + c.app_id);
    EXPECT_TRUE(request.use_ssl);
    EXPECT_EQ(request.query, c.query);
    EXPECT_EQ(request.headers, (std::map<std::string, std::string>{
                                   {"X-PEMZ-SdkAppId", c.app_id}, {"X-PEMZ-UserSig", kSignature}}));
    EXPECT_EQ(client().ca_file(), "/ca/test.pem");
    const WebsocketOptions options = *client().options();
    // Ten-second timeouts and 5 s pings; the loopback test relies on the 10 s receive timeout to
    // notice a connection the service closed silently.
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
  // The next-to-last client is this part's first connection, and the last one is its reconnection
  // 2000 ms later.
  const std::string first = all[all.size() - 2]->request()->query;
  const std::string second = all.back()->request()->query;
  EXPECT_THAT(first, testing::HasSubstr("&timestamp=1700000000&expired=1700086400&nonce=42&"));
  // The reconnection took the next second, and the next draw shows as nonce 43.
  EXPECT_THAT(second, testing::HasSubstr("&timestamp=1700000001&expired=1700086401&nonce=43&"));
}

// When this variable is set, ChildReportsItsFirstNonce runs instead of skipping.
constexpr char kNonceChildVariable[] = "KELVORA_ASR_NONCE_CHILD";
// The child prints this mark before its nonce, and the parent searches its output for it.
constexpr char kNonceMark[] = "first nonce: ";

// The nonce of the first connection of a session in a new process.
std::string NonceOfANewProcess() {
  // The child runs only the named test with the variable set, so each call starts a new process
  // whose first session draws from the production source.
  const base::test::ChildResult child = base::test::RunChildTest(
      "RealtimeAsrSessionTest.ChildReportsItsFirstNonce", {{kNonceChildVariable, "1"}});
  EXPECT_TRUE(child.exited_zero) << child.output;
  const size_t at = child.output.find(kNonceMark);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no nonce reported: " << child.output;
    return "";
  }
  // The nonce runs from just after the mark to the end of that line; without a newline, find gives
  // npos and substr takes the rest of the output.
  const size_t begin = at + strlen(kNonceMark);
  return child.output.substr(begin, child.output.find('\n', begin) - begin);
}

TEST(RealtimeAsrNonceTest, EachProcessSendsItsOwnNonce) {
  const std::string first = NonceOfANewProcess();
  const std::string second = NonceOfANewProcess();
  // Two new processes must send different first nonces.
  EXPECT_NE(first, second);
  for (const std::string& nonce : {first, second}) {
    const unsigned long long value = std::strtoull(nonce.c_str(), nullptr, 10);
    // The round trip rejects anything that is not plain decimal: "042" parses to 42 and prints as
    // "42", so it fails, and so would a sign or trailing text.
    EXPECT_EQ(std::to_string(value), nonce);  // plain decimal
    EXPECT_GE(value, 1u);
    // The accepted range is 1 to 1000000000, inclusive at both ends.
    EXPECT_LE(value, 1000000000u);
  }
}

TEST_F(RealtimeAsrSessionTest, ChildReportsItsFirstNonce) {
  // Run alone in the normal suite, this test skips; only the parent's child process sets the
  // variable.
  if (!getenv(kNonceChildVariable))
    GTEST_SKIP() << "runs as the child of RealtimeAsrNonceTest.EachProcessSendsItsOwnNonce";
  // The flag must be set before Remake, because MakeSession reads it when it builds the
  // dependencies.
  production_random_ = true;
  Remake({});
  Start();
  const std::string query = client().request()->query;
  const size_t at = query.find("&nonce=");
  ASSERT_NE(at, std::string::npos) << query;
  const size_t begin = at + strlen("&nonce=");
  // The nonce runs up to the next '&' in the query; printing it to stdout is how the parent
  // receives it.
  printf("%s%s\n", kNonceMark, query.substr(begin, query.find('&', begin) - begin).c_str());
}

TEST_F(RealtimeAsrSessionTest, AppliesExtraParamsAndRefusesMalformedCalls) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> lines;  // every line of the call but the "json:" one
  };
  // Members of the wrong type, such as a string "2", 1.5, or 4294967296 for a 32-bit count, are
  // skipped without a line, while -1 is accepted. The interval is logged as
  // "clientTypingStepInterval" without Ms. A params that is not an object, or an api that is
  // missing or unknown, each log one refusal.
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
    // Settling the queues first keeps lines from earlier steps out of this case's count.
    clock_.RunUntilIdle();
    const size_t before = log_.count();
    Call(c.json);
    std::vector<std::string> lines;
    // Each kept line is cut to start at its tag and stripped of trailing newlines, so it compares
    // without the log prefix; the "json:" echo that every call logs is skipped.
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
  // This first take empties whatever earlier tests in the process collected, so the counts below
  // belong to this test alone.
  KeyMetricsReport* metrics = KeyMetricsReport::GetInstance();
  metrics->TakeCollectedForTesting(KeyMetricsReport::kAsrBusiness);
  // The started metric counts once per process: 1 if no earlier test here started a session,
  // otherwise 0.
  const uint32_t expected_started = g_session_started ? 0 : 1;
  // Each voice ends one session by a stop plus the 5000 ms timer and another by error 4001, making
  // 2 stopped and 2 error metrics, and two reports per voice with that voice as the user id.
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
  // operator[] yields 0 for a missing key, so an expected_started of 0 also holds when the metric
  // never appears.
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
  const std::vector<tamrel::test::ScopedLogSinkCapture::Line> lines = log_.lines();
  std::vector<std::string> order;
  // Walking the captured lines in order checks that each report line comes after its notify line.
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
  // Start plus two reconnections makes three connections, each logging a ConnectToServer line.
  for (int drop = 0; drop < 2; ++drop) {
    RaiseEvent(kWebsocketEventConnectionError);
    clock_.AdvanceMs(2000);
    Connect();
  }
  Stop();
  clock_.AdvanceMs(5000);
  EXPECT_EQ(Events(), (std::vector<std::string>{"started voice-1", "started voice-1",
                                                "started voice-1", "stopped"}));
  const std::vector<tamrel::test::ScopedLogSinkCapture::Line> connects =
      log_.LinesContaining("[kelvora-asr]ConnectToServer");
  ASSERT_EQ(connects.size(), 3u);
  // The logged request masks the signature's value as ***.
  EXPECT_THAT(connects[0].text, testing::HasSubstr("&signature=***&"));
  // Neither the raw nor the encoded signature may appear; both begin with these three characters.
  for (const auto& line : log_.lines()) {
    EXPECT_EQ(line.text.find("Xq9"), std::string::npos) << line.text;
  }
}

std::vector<int16_t> Pcm(const std::vector<float>& samples) {
  // Each float is truncated toward zero; the sines here have amplitude 8000, well inside int16's
  // range.
  return std::vector<int16_t>(samples.begin(), samples.end());
}

// Interleaved copies of `mono` for `channels` channels.
std::vector<int16_t> Interleave(const std::vector<int16_t>& mono, uint32_t channels) {
  // For example, {1, 2} with 2 channels gives {1, 1, 2, 2}.
  std::vector<int16_t> out;
  for (int16_t sample : mono)
    out.insert(out.end(), channels, sample);
  return out;
}

std::vector<float> Samples(const std::vector<std::string>& frames) {
  std::vector<float> samples;
  for (const std::string& frame : frames) {
    // Each binary frame is read as int16 samples in native byte order; a trailing odd byte is
    // dropped by size / 2.
    const auto* pcm = reinterpret_cast<const int16_t*>(frame.data());
    samples.insert(samples.end(), pcm, pcm + frame.size() / 2);
  }
  return samples;
}

std::string Bytes(const std::vector<int16_t>& pcm) {
  // The raw native byte image, which matches what the session sends for 16 kHz mono input, as
  // StreamsFedPcmBesideTheServicesOfItsOwnRegistry expects.
  return std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * sizeof(int16_t));
}

TEST_F(RealtimeAsrSessionTest, CutsFedPcmIntoFramesOfWholeSampleFrames) {
  struct Piece {
    uint32_t rate;
    uint32_t channels;
    size_t samples;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    size_t frames;  // processed: one volume event each
    const char* log = nullptr;
  };
  // A processed frame is 20 ms of whole sample frames. At 48 kHz stereo, 1920 samples make one
  // frame; 16 pieces of 100 at 16 kHz make 1600 samples, or 5 frames of 320. The 300 samples
  // waiting before a rate change become a frame of their own beside one 882-sample frame at 44.1
  // kHz. Rate 20 is dropped with a log line. At 11025 Hz, 20 ms is 220.5 sample frames, so 220 in
  // stereo (440 samples) are taken, and 4410 samples give 10 frames.
  std::vector<Case> cases = {
      {"48 kHz stereo, 1920 a frame", {{48000, 2, 1920}, {48000, 2, 1920}}, 2},
      {"16 kHz in pieces of 100", std::vector<Piece>(16, Piece{16000, 1, 100}), 5},
      {"a new rate sends what waited first", {{16000, 1, 300}, {44100, 1, 882}}, 2},
      {"rate 20 in stereo", {{20, 2, 400}}, 0,
       "[kelvora-asr]QueueExternalPcm: invalid format rate=20 ch=2, dropped"},
      {"11025 Hz stereo: 440 a frame", {{11025, 2, 4410}}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_ = MakeSession();
    session_->SetListener(listener_);
    clock_.RunUntilIdle();
    // Nothing is kept before the start.
    Feed(std::vector<int16_t>(1920, 100), 48000, 2);
    Start();
    // Discards the started event so that only volume events from the pieces remain to be counted.
    Events();
    for (const Piece& piece : c.pieces)
      Feed(std::vector<int16_t>(piece.samples, 1000), piece.rate, piece.channels);
    EXPECT_EQ(VolumeEvents(), c.frames);
    if (c.log) {
      EXPECT_THAT(log_.LinesContaining(c.log), testing::SizeIs(1));
    }
  }
}

TEST_F(RealtimeAsrSessionTest, ToneKeepsItsShapeThroughTheConversion) {
  struct Case {
    uint32_t rate;
    uint32_t channels;
    double min_snr_db;
  };
  for (const Case& c : {Case{44100, 2, 40.0}, Case{11025, 2, 35.0}}) {
    SCOPED_TRACE(c.rate);
    session_ = MakeSession();
    session_->SetListener(listener_);
    Start();
    Connect();
    // 2 s of sample frames at the input rate; Interleave then copies each one to every channel.
    const size_t frames = c.rate * 2;  // 2 s
    const std::vector<int16_t> tone = Interleave(
        Pcm(tamrel::test::Sine(static_cast<int>(c.rate), 1000.0, 8000.0, frames)), c.channels);
    // 10 ms pieces (the last one shorter at 11025 Hz).
    const size_t piece = c.rate / 100 * c.channels;
    for (size_t at = 0; at < tone.size(); at += piece) {
      const size_t end = std::min(tone.size(), at + piece);
      Feed(std::vector<int16_t>(tone.begin() + at, tone.begin() + end), c.rate, c.channels);
    }
    // The stop flushes the samples still waiting, so the count below covers the whole tone.
    Stop();
    const std::vector<float> sent = Samples(SentAudio());
    // No sample lost: as long as the input within one 20 ms frame.
    EXPECT_NEAR(static_cast<double>(sent.size()), 32000.0, 320.0);
    // Past the conversion's start-up.
    const std::span<const float> steady(sent.data() + 320, sent.size() - 640);
    EXPECT_GE(tamrel::test::ToneFitSnrDb(steady, 16000, 1000.0), c.min_snr_db);
    // Clearing keeps this case's frames out of the next case's SentAudio.
    clients_.Clear();
  }
}

TEST_F(RealtimeAsrSessionTest, SendsFortyMillisecondFramesAndKeepsFiveSecondsOffline) {
  Start();
  // 320 samples are 20 ms at 16 kHz mono.
  const std::vector<int16_t> frame(320, 7);
  // Disconnected: at most the newest 80000 samples are kept.
  for (int i = 0; i < 300; ++i)
    Feed(frame, 16000, 1);
  EXPECT_THAT(SentAudio(), IsEmpty());
  Connect();
  // A backlog drains by one extra frame per processed frame.
  for (int i = 1; i <= 10; ++i) {
    Feed(frame, 16000, 1);
    EXPECT_EQ(SentAudio().size(), static_cast<size_t>(i));
  }
  for (const std::string& sent : SentAudio())
    EXPECT_EQ(sent.size(), 1280u);
  // A reconnection keeps what waits; the stop flushes it in frames the client
  // takes, then the end message.
  RaiseEvent(kWebsocketEventReceiveTimeout);
  for (int i = 0; i < 300; ++i)
    Feed(frame, 16000, 1);
  clock_.AdvanceMs(2000);
  Connect();
  Stop();
  const std::vector<FakeWebsocketsClient::Sent> last = clients_.last()->sent();
  ASSERT_EQ(last.size(), 80000u / 640 + 1);
  for (size_t i = 0; i + 1 < last.size(); ++i) {
    EXPECT_EQ(last[i].kind, kWebsocketBinary);
    EXPECT_EQ(last[i].bytes.size(), 1280u);
  }
  EXPECT_EQ(last.back().kind, kWebsocketText);
  EXPECT_EQ(last.back().bytes, R"({"type":"end"})");
}

TEST_F(RealtimeAsrSessionTest, SendsSilenceAfterASecondWithoutAudio) {
  Start();
  Connect();
  // One 20 ms frame at amplitude 5000; its volume event is taken on the next line, so the silence
  // count starts from zero.
  Feed(std::vector<int16_t>(320, 5000), 16000, 1);
  Events();
  clock_.AdvanceMs(999);
  EXPECT_EQ(VolumeEvents(), 0u);
  // At 1000 ms without audio the first tick brings two volume events of level 0; the next 1000 ms
  // bring four more, against three heartbeat lines logged in all.
  clock_.AdvanceMs(1);  // the tick at 1000 ms
  EXPECT_EQ(Events(), (std::vector<std::string>{"volume 0", "volume 0"}));
  clock_.AdvanceMs(1000);
  EXPECT_EQ(VolumeEvents(), 4u);
  EXPECT_THAT(log_.LinesContaining("[kelvora-asr]silence heartbeat sent, elapsed="),
              testing::SizeIs(3));
  // Audio stops it.
  Feed(std::vector<int16_t>(320, 5000), 16000, 1);
  Events();
  clock_.AdvanceMs(999);
  EXPECT_EQ(VolumeEvents(), 0u);
  Stop();
  const std::vector<float> sent = Samples(SentAudio());
  ASSERT_GE(sent.size(), 320u);
  // The first 320 samples sent are the fed frame at 5000, and the silence that followed starts at
  // index 320.
  EXPECT_EQ(sent[0], 5000.0f);
  EXPECT_EQ(sent[320], 0.0f);
}

TEST_F(RealtimeAsrSessionTest, FollowsTheDenoiseStrategy) {
  // What the session asked of each new processor; `prepared` says whether it
  // can be had.
  std::vector<std::string> asked;
  bool prepared = true;
  RealtimeASRDependencies dependencies;
  // Records "strategy/rate/channels" for each ask; when prepared is false, it fails without
  // calling SetStrategy.
  dependencies.prepare_denoise = [&](QKDenoiseProcessor& processor, int32_t strategy,
                                     int32_t rate, int32_t channels) {
    asked.push_back(std::to_string(strategy) + "/" + std::to_string(rate) + "/" +
                    std::to_string(channels));
    return prepared && processor.SetStrategy(strategy, rate, channels);
  };
  // With denoise_off false, the default strategy stays and the start asks for 3 at 16000 Hz mono.
  Remake(dependencies, /*denoise_off=*/false);
  const auto lines = [&](const std::string& text) { return log_.LinesContaining(text).size(); };
  const auto set_strategy = [&](int strategy) {
    Call(R"({"api":"setExtraParams","params":{"clientDenoiseStrategy":)" +
         std::to_string(strategy) + "}}");
  };
  const std::vector<int16_t> frame(320, 5);

  // The default strategy.
  Start();
  EXPECT_EQ(asked, (std::vector<std::string>{"3/16000/1"}));
  EXPECT_EQ(lines("[kelvora-asr]denoise strategy applied: 3"), 1u);
  // Off while streaming: at the next frame, once.
  set_strategy(0);
  Feed(frame, 16000, 1);
  Feed(frame, 16000, 1);
  EXPECT_EQ(lines("[kelvora-asr]clientDenoiseStrategy changed at runtime: 3 -> 0"), 1u);
  EXPECT_EQ(lines("clientDenoiseStrategy changed at runtime"), 1u);
  // Back on: a new processor.
  set_strategy(3);
  Feed(frame, 16000, 1);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(lines("[kelvora-asr]denoise strategy applied: 3"), 2u);
  // One that cannot be prepared is not asked again until the strategy
  // changes.
  prepared = false;
  // Five frames bring only one ask for strategy 1, and its failure is logged once.
  set_strategy(1);
  for (int i = 0; i < 5; ++i)
    Feed(frame, 16000, 1);
  EXPECT_EQ(asked.back(), "1/16000/1");
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(lines("[kelvora-asr]failed to init denoise processor, denoise disabled strategy=1"),
            1u);
  // A changed strategy is asked for again even after a failure, making four asks.
  set_strategy(2);
  Feed(frame, 16000, 1);
  EXPECT_EQ(asked.size(), 4u);
  // Audio goes on without denoise.
  Connect();
  for (int i = 0; i < 4; ++i)
    Feed(frame, 16000, 1);
  EXPECT_THAT(SentAudio(), testing::Not(IsEmpty()));
}

TEST_F(RealtimeAsrSessionTest, ReadsTheMicrophoneThroughACaptureTrack) {
  tamrel::test::SpeechAudioLoop loop({16000, 1, 16000, 1}, &clock_);
  // The capture plays 1 s of a 1000 Hz sine at amplitude 8000, 16 kHz mono.
  loop.Capture(tamrel::test::PcmBlockSource(Pcm(tamrel::test::Sine(16000, 1000.0, 8000.0, 16000)),
                                            16000, 1));
  std::shared_ptr<AudioDeviceService> devices;
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<AudioDeviceService>(loop.registry(), 4, devices));
  RealtimeASRDependencies dependencies;
  dependencies.registry = loop.registry();
  Remake(dependencies);

  // Custom capture leaves the microphone alone.
  Start();
  loop.Run(100);
  EXPECT_EQ(loop.service()->GetOutputTrackCount(), 0);
  EXPECT_FALSE(loop.service()->recorder_running_for_testing());
  Stop();

  StartWithMicrophone();
  Connect();
  // The track name ends in the session pointer's decimal value, so sessions in one process get
  // distinct tracks.
  const std::string track =
      "kelvora_asr_capture_" + std::to_string(reinterpret_cast<uintptr_t>(session_.get()));
  EXPECT_THAT(log_.LinesContaining("add output track [" + track + "]"), testing::SizeIs(1));
  EXPECT_THAT(log_.LinesContaining("[kelvora-asr]capture started (mic)"), testing::SizeIs(1));
  EXPECT_EQ(loop.service()->GetOutputTrackCount(), 1);
  EXPECT_EQ(static_cast<tamrel::test::FakeAudioDeviceService&>(*devices).system_volume_type(), 1);
  Events();
  // 1000 ms of 20 ms reads should give about 50 volume events; the ±2 allows for the edges of the
  // run.
  loop.Run(1000);
  // One 20 ms read of 16 kHz mono per write: a volume event and 320 samples
  // each.
  const size_t frames = VolumeEvents();
  EXPECT_NEAR(static_cast<double>(frames), 50.0, 2.0);
  const std::vector<float> sent = Samples(SentAudio());
  // Up to 640 samples, one 40 ms send, may still wait unsent, so the sent count lies between
  // frames × 320 − 640 and frames × 320.
  EXPECT_LE(sent.size(), frames * 320);
  EXPECT_GE(sent.size() + 640, frames * 320);
  ASSERT_GT(sent.size(), 1280u);
  // The first 640 samples are skipped before the tone's fit is measured.
  EXPECT_GE(tamrel::test::ToneFitSnrDb(std::span<const float>(sent).subspan(640), 16000, 1000.0),
            35.0);

  // Removed at the reset, after the stop wait.
  Stop();
  // The stop leaves the track in place through the stop wait; only the reset at kStopWaitMs
  // removes it and logs the microphone stop.
  EXPECT_EQ(loop.service()->GetOutputTrackCount(), 1);
  clock_.AdvanceMs(QKRealtimeASRImpl::kStopWaitMs);
  EXPECT_EQ(loop.service()->GetOutputTrackCount(), 0);
  EXPECT_THAT(log_.LinesContaining("[kelvora-asr]capture stopped (mic)"), testing::SizeIs(1));
  session_.reset();
  clock_.RunUntilIdle();
}

// The registry makes the library's own device and IO services wherever they
// are missing, so a session given a registry of its own captures through it.
TEST_F(RealtimeAsrSessionTest, StreamsFedPcmBesideTheServicesOfItsOwnRegistry) {
  ServiceRegistry own;
  RealtimeASRDependencies dependencies;
  dependencies.registry = &own;
  Remake(dependencies);
  StartWithMicrophone();
  Connect();
  EXPECT_THAT(log_.LinesContaining("[kelvora-asr]capture started (mic)"), testing::SizeIs(1));
  std::shared_ptr<AudioIOService> io;
  // The registry hands back the IO service the session had made, which now holds the session's one
  // track.
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<AudioIOService>(&own, 5, io));
  EXPECT_EQ(io->GetOutputTrackCount(), 1);
  // 640 samples of 16 kHz mono go out unchanged as exactly one binary frame of the same bytes.
  Feed(std::vector<int16_t>(640, 9), 16000, 1);
  EXPECT_EQ(SentAudio(), std::vector<std::string>(1, Bytes(std::vector<int16_t>(640, 9))));
  session_.reset();
  clock_.RunUntilIdle();
}

// The writer comes from the dump base, so DropDumpWriter keeps its empty default.
class RealtimeAsrDumpTest : public RealtimeAsrFixture<tamrel::test::SpeechDumpTest> {
 protected:
  DumpWriter* SessionDumpWriter() override { return dump_writer(); }
};

TEST_F(RealtimeAsrDumpTest, DumpsExactlyTheAudioSent) {
  // No Remake happens in the loop, so both sessions run on one object and their files share this
  // tag.
  const std::string tag = std::to_string(reinterpret_cast<uintptr_t>(session_.get()));
  std::vector<std::string> expected;
  for (int session = 0; session < 2; ++session) {
    Start(kAppId, "voice-7");
    Connect();
    // 1000 and then 1320 samples, neither a multiple of 640, so each session ends with a short
    // frame that the stop flushes.
    std::vector<int16_t> ramp(1000 + 320 * session);
    for (size_t i = 0; i < ramp.size(); ++i)
      ramp[i] = static_cast<int16_t>(i * 7 + session);
    Feed(ramp, 16000, 1);
    Stop();
    std::string sent;
    for (const std::string& frame : SentAudio())
      sent += frame;
    expected.push_back(sent);
    EXPECT_EQ(sent.size(), ramp.size() * 2);  // the short last frame too
    // This session's file takes its name before the clock moves on: opened
    // later, both sessions' files could get one name and one file.
    WaitForDumps();
    // Passing the stop wait leaves the session idle before the next start, and Clear makes
    // SentAudio hold only the next session's frames.
    clock_.AdvanceMs(QKRealtimeASRImpl::kStopWaitMs);
    clients_.Clear();
  }
  std::vector<tamrel::test::SpeechDumpFile> files = Dumps();
  ASSERT_EQ(files.size(), 2u);
  // Files of one point and tag sort by suffix only: tell them apart by size.
  if (files[0].bytes.size() > files[1].bytes.size())
    std::swap(files[0], files[1]);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].point, "asr_send");
    EXPECT_EQ(files[i].tag, tag);
    EXPECT_EQ(files[i].suffix, "voice-7_16000-1.pcm");
    EXPECT_EQ(files[i].bytes, expected[i]);
  }
}

// The session's replies: started with whole messages (typing step 0) and a
// connection whose first sample is 500 ms into the session's audio.
class RealtimeAsrReplyTest : public RealtimeAsrSessionTest {
 protected:
  // Of the 5.5 s fed before connecting, only the newest 5 s are kept, so a reply time of 0 becomes
  // 500 in the messages; for example, 0..300 shows as 500..800.
  static constexpr int kOffsetMs = 500;

  void StartStreaming() {
    // A typing step of 0 delivers whole messages, as the class comment says.
    Call(R"({"api":"setExtraParams","params":{"clientTypingStepIntervalMs":0}})");
    Start();
    // 5.5 s while connecting: the newest 5 s wait and go out first.
    Feed(std::vector<int16_t>(16 * (5000 + kOffsetMs), 1), 16000, 1);
    Connect();
    Messages();
  }
  // The events so far without the volume events.
  std::vector<std::string> Messages() {
    std::vector<std::string> kept;
    for (std::string& event : Events()) {
      if (event.rfind("volume ", 0) != 0)
        kept.push_back(std::move(event));
    }
    return kept;
  }
  // A reply of code 0 with `result` (the members inside the braces).
  static std::string Result(const std::string& result, const std::string& rest = "") {
    // For example, Result("\"index\":0") gives {"code":0,"result":{"index":0}}, and rest goes
    // after the result's brace, such as ,"final":1.
    return R"({"code":0,"result":{)" + result + "}" + rest + "}";
  }
};

TEST_F(RealtimeAsrReplyTest, TurnsRepliesIntoSegmentMessages) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    std::vector<std::string> events;
    size_t connections = 1;
  };
  // Each speaker segment becomes a message of its own with ids 0, 1 and 2; an empty {} gives ''
  // with s-1 and -1 times, an end of -1 stays -1, and the next index then gets id 3.
  const std::string three_speakers = Result(
      R"("index":0,"slice_type":2,"start_time":0,"end_time":900,"voice_text_str":"abc",)"
      R"("speaker_segments":[{"speaker_id":1,"start_time":0,"end_time":100,"text":"a"},)"
      R"({"speaker_id":2,"start_time":100,"end_time":-1,"text":"b"},{}])");
  // Missing members default to index 0, interim, times -1 and empty text. A negative start such as
  // -7 is not shifted, and an end of 3000000000 beyond 32 bits counts as missing. A final index 1
  // gets id 0, a final index 0.5 (read as 0) shows id 0 again, and then index 2 gets id 1.
  const std::vector<Case> cases = {
      {"interim, interim, complete, then the next index",
       {Result(R"("index":0,"slice_type":1,"start_time":0,"end_time":300,"voice_text_str":"he")"),
        Result(R"("index":0,"slice_type":1,"start_time":0,"end_time":600,"voice_text_str":"hel")"),
        Result(R"("index":0,"slice_type":2,"start_time":0,"end_time":900,"voice_text_str":"hello")"),
        Result(R"("index":1,"slice_type":1,"start_time":1000,"end_time":-1,"voice_text_str":"x")")},
       {"message 0 'he' interim s-1 500..800", "message 0 'hel' interim s-1 500..1100",
        "message 0 'hello' final s-1 500..1400", "message 1 'x' interim s-1 1500..-1"}},
      {"speaker segments, each its own number",
       {three_speakers,
        Result(R"("index":1,"slice_type":2,"start_time":1000,"end_time":1200,"voice_text_str":"d")")},
       {"message 0 'a' final s1 500..600", "message 1 'b' final s2 600..-1",
        "message 2 '' final s-1 -1..-1", "message 3 'd' final s-1 1500..1700"}},
      {"the first speaker of an interim result",
       {Result(R"("index":0,"voice_text_str":"hi","speaker_segments":[{"speaker_id":7}])")},
       {"message 0 'hi' interim s7 -1..-1"}},
      {"defaults, and members of the wrong type count as missing",
       {Result(""),
        Result(R"("index":1.5,"slice_type":"2","start_time":-7,"end_time":3000000000,)"
               R"("voice_text_str":5)")},
       {"message 0 '' interim s-1 -1..-1", "message 0 '' interim s-1 -7..-1"}},
      {"a fractional index is index 0",
       {Result(R"("index":1,"slice_type":2,"voice_text_str":"a")"),
        Result(R"("index":0.5,"slice_type":2,"voice_text_str":"b")"),
        Result(R"("index":2,"slice_type":2,"voice_text_str":"c")")},
       {"message 0 'a' final s-1 -1..-1", "message 0 'b' final s-1 -1..-1",
        "message 1 'c' final s-1 -1..-1"}},
      {"code 0 without result or final changes nothing",
       {R"({"code":0})", R"({"code":0,"final":0,"result":[]})",
        Result(R"("voice_text_str":"still")")},
       {"message 0 'still' interim s-1 -1..-1"}},
      {"an error code ends the session", {CodeReply(4001, "bad")}, {"error 4001 bad"}},
      {"no code is error -1 with the message", {R"({"message":"odd","result":{}})"},
       {"error -1 odd"}},
      {"a speaker segment that is no object reconnects",
       {Result(R"("slice_type":2,"speaker_segments":[{"speaker_id":1},3])")}, {}, 2},
      {"non-JSON and non-object replies reconnect", {"{", "[1]"}, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clients_.Clear();
    Remake({});
    StartStreaming();
    // Counting from here keeps the previous cases' message lines out of this case's total.
    const size_t lines_before = log_.LinesContaining("NotifyReceiveRealtimeASRMessage").size();
    for (const std::string& reply : c.replies) {
      const size_t before = connections();
      Reply(reply);
      // A reconnection connects again before the next reply.
      clock_.AdvanceMs(QKRealtimeASRImpl::kReconnectDelayMs);
      if (connections() > before)
        Connect();
    }
    std::vector<std::string> events = Messages();
    // Each reconnection adds a started event, which the expected lists leave out.
    std::erase(events, "started voice-1");
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(connections(), c.connections);
    size_t messages = 0;
    for (const std::string& event : c.events)
      messages += event.rfind("message ", 0) == 0;
    // Each message is logged before it reaches the emitter.
    EXPECT_EQ(log_.LinesContaining("NotifyReceiveRealtimeASRMessage").size() - lines_before,
              messages);
  }
}

TEST_F(RealtimeAsrReplyTest, FlushesTheInterimSentenceWhenTheConnectionDrops) {
  StartStreaming();
  Reply(Result(R"("index":0,"slice_type":1,"start_time":0,"end_time":300,"voice_text_str":"hel")"));
  // The drop first delivers the pending interim result again as final, with the same times, before
  // reconnecting.
  RaiseEvent(kWebsocketEventReceiveTimeout);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"message 0 'hel' interim s-1 500..800",
                                                  "message 0 'hel' final s-1 500..800"}));
  EXPECT_THAT(log_.LinesContaining(
                  "[kelvora-asr]reconnect: flush unstable result as stable, segment_id=0"),
              testing::SizeIs(1));
  clock_.AdvanceMs(QKRealtimeASRImpl::kReconnectDelayMs);
  Connect();
  // Index 0 again on the new connection, under the next number.
  Reply(Result(R"("index":0,"slice_type":1,"voice_text_str":"new")"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"started voice-1",
                                                  "message 1 'new' interim s-1 -1..-1"}));
}

TEST_F(RealtimeAsrReplyTest, FinalReplyEndsTheSession) {
  struct Case {
    const char* name;
    bool stop;
    std::string pending_text;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"after a stop", true, "abc", {"message 0 'abc' final s-1 -1..-1", "stopped"}},
      {"without a stop", false, "abc", {"message 0 'abc' final s-1 -1..-1", "stopped"}},
      {"an empty pending result is not flushed", true, "", {"stopped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clients_.Clear();
    Remake({});
    StartStreaming();
    // The trailing quote closes voice_text_str, so an empty pending_text sends an interim result
    // with empty text.
    Reply(Result(R"("slice_type":1,"voice_text_str":")" + c.pending_text + "\""));
    Messages();
    const size_t log_before = log_.count();
    if (c.stop)
      Stop();
    // final=1 flushes a non-empty pending result as final, then reports stopped and closes the
    // client, whether or not a stop came first.
    Reply(R"({"code":0,"final":1})");
    EXPECT_EQ(Messages(), c.events);
    EXPECT_THAT(log_.LinesContaining(std::string("[kelvora-asr]received final=1, is_stopping_=") +
                                         (c.stop ? "true" : "false"),
                                     log_before),
                testing::SizeIs(1));
    EXPECT_TRUE(client().closed());
    // Idle: no second stopped event, and a new start connects again.
    clock_.AdvanceMs(QKRealtimeASRImpl::kStopWaitMs);
    EXPECT_THAT(Messages(), IsEmpty());
    Start();
    // The ended session can start again and opens a second client; the stop that follows comes
    // before connecting, and its event is discarded.
    EXPECT_EQ(connections(), 2u);
    Stop();
    Messages();
  }
}

// A voiceprint processor that records what the session asks of it, and
// drops texts made only of "x".
class RecordingVoiceprintProcessor final : public VoiceprintDenoiseProcessor {
 public:
  RecordingVoiceprintProcessor(int32_t mode, std::vector<std::string>* calls)
      : mode_(mode), calls_(calls) {
    Add("make");
  }

  void StartDetection() override { Add("start"); }
  void StopDetection() override { Add("stop"); }
  void SetConfig(const VoiceprintDenoiseConfig& c) override {
    // to_string gives "0.550000", so the first four characters show the threshold as "0.55".
    Add("config t=" + std::to_string(c.target_threshold).substr(0, 4) + " confirm=" +
        std::to_string(c.confirm_frames_to_target) + "/" +
        std::to_string(c.confirm_frames_to_non_target) + " window=" +
        std::to_string(c.infer_window_size_ms) + " counter=" +
        std::to_string(c.infer_frame_counter) + " enrol=" +
        std::to_string(c.auto_enroll_duration_ms) + " path=" + c.voiceprint_file_path);
  }
  // Any mode other than 0 reports itself as the timeline kind.
  bool IsTimeline() override { return mode_ != 0; }
  void Process(audio::AudioFrame* /*frame*/, int64_t /*timestamp_ms*/) override {}
  bool FilterText(const base::Value* word_list, int32_t segment_start_ms,
                  int32_t /*segment_end_ms*/, int64_t time_offset_ms, bool stable,
                  const std::string& text, std::string* out) override {
    // Records the word list's size (0 when there is none), the segment start and the offset, so
    // the expectations can see how the session passes reply times.
    Add("filter " + text + (stable ? " stable" : " unstable") + " words " +
        std::to_string(word_list ? word_list->GetList().size() : 0) + " at " +
        std::to_string(segment_start_ms) + "+" + std::to_string(time_offset_ms));
    // Text made only of 'x', or empty text, is filtered to nothing; the call always reports
    // success.
    if (text.find_first_not_of('x') == std::string::npos)
      out->clear();
    return true;
  }

 private:
  void Add(const std::string& call) { calls_->push_back(std::to_string(mode_) + " " + call); }

  const int32_t mode_;
  std::vector<std::string>* const calls_;
};

class RealtimeAsrVoiceprintTest : public RealtimeAsrReplyTest {
 protected:
  void SetUp() override {
    RealtimeAsrReplyTest::SetUp();
    RealtimeASRDependencies dependencies;
    // Every processor the session makes records into calls_, prefixed by its mode.
    dependencies.make_voiceprint_processor = [this](int32_t mode) {
      return std::make_shared<RecordingVoiceprintProcessor>(mode, &calls_);
    };
    Remake(std::move(dependencies));
  }
  // The processors' calls since the last look.
  std::vector<std::string> Calls() {
    clock_.RunUntilIdle();
    std::vector<std::string> calls;
    calls.swap(calls_);
    return calls;
  }
  // The query of the newest client, which after a reconnection belongs to the new connection.
  std::string Query() { return client().request()->query; }

  std::vector<std::string> calls_;
};

TEST_F(RealtimeAsrVoiceprintTest, CommandsMakeSwitchAndStopTheProcessor) {
  // Enabled before the start: made now, started with the session.
  Call(R"({"api":"enableVoiceprintDenoise","params":{"voiceprint_file_path":"me.wav",)"
       R"("auto_enroll_duration_ms":9000,"target_threshold":0.55,"confirm_frames_to_target":2,)"
       R"("confirm_frames_to_non_target":"7","infer_window_size_ms":1.5,"enable":true}})");
  // The string "7" and the non-integer 1.5 are skipped, so confirm to non-target, window and
  // counter show 6, 1000 and 5 rather than the values sent.
  const std::string config =
      "config t=0.55 confirm=2/6 window=1000 counter=5 enrol=9000 path=me.wav";
  EXPECT_EQ(Calls(), (std::vector<std::string>{"0 make", "0 " + config}));
  EXPECT_THAT(log_.LinesContaining("[kelvora-asr]enableVoiceprintDenoise path=me.wav"),
              testing::SizeIs(1));
  Start();
  Connect();
  // The start configures the processor again before starting it.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"0 " + config, "0 start"}));
  // Mode 0 needs no word timings, so the query does not ask for them.
  EXPECT_THAT(Query(), testing::Not(testing::HasSubstr("word_info")));

  // The timeline mode while streaming: a new processor, started at once,
  // and one reconnection whose query asks for word timings.
  Call(R"({"api":"enableVoiceprintDenoise","params":{"mode":1}})");
  // Switching modes while streaming stops the old processor, makes, configures and starts the new
  // one, then configures it once more.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"0 stop", "1 make", "1 " + config, "1 start",
                                               "1 " + config}));
  for (const char* line : {"[kelvora-asr]enableVoiceprintDenoise mode: 0 -> 1",
                           "[kelvora-asr]voiceprint processor recreated for mode 1",
                           "[kelvora-asr]voiceprint filter started at runtime",
                           "[kelvora-asr]voiceprint denoise needs word_info, reconnecting"}) {
    EXPECT_THAT(log_.LinesContaining(line), testing::SizeIs(1)) << line;
  }
  // The reconnection that asks for word_info waits out the reconnection delay before opening the
  // new client.
  EXPECT_EQ(connections(), 1u);
  clock_.AdvanceMs(QKRealtimeASRImpl::kReconnectDelayMs);
  ASSERT_EQ(connections(), 2u);
  EXPECT_TRUE(Query().ends_with("&word_info=1")) << Query();
  Connect();

  // The same mode with a new window only reconfigures; no reconnection.
  Call(R"({"api":"enableVoiceprintDenoise","params":{"mode":1,"infer_window_size_ms":1500}})");
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "1 config t=0.55 confirm=2/6 window=1500 counter=5 enrol=9000 "
                         "path=me.wav"}));
  clock_.AdvanceMs(QKRealtimeASRImpl::kReconnectDelayMs);
  EXPECT_EQ(connections(), 2u);

  Call(R"({"api":"enableVoiceprintDenoise","params":{"enable":false}})");
  // Disabling only stops the processor, and the session's later stop asks nothing more of it.
  EXPECT_EQ(Calls(), std::vector<std::string>{"1 stop"});
  EXPECT_THAT(log_.LinesContaining("[kelvora-asr]voiceprint filter stopped at runtime"),
              testing::SizeIs(1));
  Stop();
  EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(RealtimeAsrVoiceprintTest, FilteringDecidesWhatIsShown) {
  // Timeline mode is chosen before streaming, so the very first query already asks for word_info.
  Call(R"({"api":"enableVoiceprintDenoise","params":{"mode":1,"enable":true}})");
  StartStreaming();
  EXPECT_TRUE(Query().ends_with("&word_info=1")) << Query();
  // Discards the make, configure and start calls so that only the filter calls remain.
  Calls();
  // A completed sentence filtered to nothing keeps its number for the next.
  Reply(Result(R"("index":0,"slice_type":2,"start_time":0,"voice_text_str":"xx",)"
               R"("word_list":[1,2])"));
  EXPECT_THAT(log_.LinesContaining(
                  "[kelvora-asr]voiceprint filtered whole segment to empty, reuse segment_id=0"),
              testing::SizeIs(1));
  // A missing start stays -1, so this filter call reports -1 with the 500 ms offset.
  Reply(Result(R"("index":1,"slice_type":2,"voice_text_str":"keep")"));
  // An interim result filtered to nothing clears the pending one: a drop
  // then flushes nothing.
  Reply(Result(R"("index":2,"slice_type":1,"voice_text_str":"maybe")"));
  Reply(Result(R"("index":2,"slice_type":1,"voice_text_str":"x")"));
  RaiseEvent(kWebsocketEventReceiveTimeout);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"message 0 'keep' final s-1 -1..-1",
                                                  "message 1 'maybe' interim s-1 -1..-1"}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "1 filter xx stable words 2 at 500+500",
                         "1 filter keep stable words 0 at -1+500",
                         "1 filter maybe unstable words 0 at -1+500",
                         "1 filter x unstable words 0 at -1+500"}));
}

// The session with the real WebSocket client against the loopback
// recognition service, which checks every handshake (path, headers, the
// query's fields, order, encoding, time and nonce) and refuses what breaks a
// rule. Time-driven steps move on virtual time; the network moves on its own.
class RealtimeAsrLoopbackTest : public tamrel::test::PeerTest<tamrel::test::AsrPeer> {
 protected:
  // The base sets up the peer's suite first, then the runtime is initialised, as in the session
  // fixtures.
  static void SetUpTestSuite() {
    PeerTest::SetUpTestSuite();
    InitializeBaseOnce();
  }

  void SetUp() override {
    PeerTest::SetUp();
    WatchLogging(clock_);
    // The storage folders point under the test's own directory and are reset to none in TearDown.
    host::StorageDirectories::Set({dir_.Append("documents").value(),
                                   dir_.Append("caches").value(),
                                   dir_.Append("defaults").value()});
    dump_writer_ = std::make_unique<DumpWriter>();
    Remake({});
  }

  // Replaces the session by one made of `dependencies`.
  void Remake(RealtimeASRDependencies dependencies) {
    dependencies.dump_writer = dump_writer_.get();
    // No fake client, clock or nonce source is given here, so real timestamps and nonces reach the
    // peer, which checks them.
    session_ = QKRealtimeASRImpl::Create(std::move(dependencies));
    // Denoise is the session tests' concern; its model download would reach
    // for the network and could still be resolving when the process ends.
    session_->CallExperimentalAPI(
        R"({"api":"setExtraParams","params":{"clientDenoiseStrategy":0}})");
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
    // Waits up to 30 s, so a hung service fails the test instead of blocking it.
    return clock_.RunUntil(done, base::TimeDelta::FromSeconds(30));
  }
  // Volume events (one per 20 ms of audio, silence included) are left out.
  bool RunUntilEvents(size_t count) {
    // Non-volume events build up in events_ across calls, so count is the total since the test
    // began.
    return RunUntil([&] {
      for (std::string& event : listener_->Take()) {
        if (event.rfind("volume ", 0) != 0)
          events_.push_back(std::move(event));
      }
      return events_.size() >= count;
    });
  }
  bool RunUntilLogged(const std::string& part, size_t count) {
    return RunUntil([&] { return log_.LinesContaining(part).size() >= count; });
  }
  // Every line logged so far, for a failure's message.
  std::string Log() const {
    std::string text;
    for (const tamrel::test::ScopedLogSinkCapture::Line& line : log_.lines()) text += line.text;
    return text;
  }

  tamrel::test::SpeechTestClock clock_;
  tamrel::test::ScopedLogSinkCapture log_;
  tamrel::test::FakeModelFileManager models_;
  std::unique_ptr<DumpWriter> dump_writer_;
  const std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
  std::shared_ptr<QKRealtimeASRImpl> session_;
  std::vector<std::string> events_;
};

TEST_F(RealtimeAsrLoopbackTest, ConnectsReconnectsAndStopsAgainstTheService) {
  // The service answers the first connection with error 4008 and closes the second right after it
  // connects.
  StartPeer(tamrel::test::ParseDict(R"({"steps":[
      {"trigger":"connect","connection":1,"action":"error","code":4008,"message":"busy"},
      {"trigger":"connect","connection":2,"action":"close"}]})"));
  peer_->HandToSdk();
  // The voice id has a space and non-ASCII text, to check the query's encoding on the real
  // handshake.
  session_->Start({kAppId, kSignature, "voice 语", "en", true});
  g_session_started = true;

  // A service error, then a connection the service closed: each reconnects
  // 2000 ms later. The client reports no close of the server's; its receive
  // time-out (10 s) finds the silent connection.
  for (size_t drop = 1; drop <= 2; ++drop) {
    // The closed second connection raises nothing: only after the peer records the close does 10 s
    // of virtual time let the receive timeout find it.
    if (drop == 2) {
      ASSERT_TRUE(RunUntil([&] {
        const std::vector<tamrel::test::AsrPeerConnection> record = peer_->ReadRecord();
        return record.size() == 2 && record[1].closed;
      }));
      EXPECT_THAT(log_.LinesContaining("[kelvora-asr]ScheduleReconnect"), testing::SizeIs(1));
      clock_.AdvanceMs(10000);
    }
    ASSERT_TRUE(RunUntilLogged("[kelvora-asr]ScheduleReconnect", drop)) << Log();
    // At 1999 ms the peer still holds `drop` connections; one more millisecond opens the next.
    clock_.AdvanceMs(QKRealtimeASRImpl::kReconnectDelayMs - 1);
    EXPECT_EQ(peer_->ReadRecord().size(), drop);
    clock_.AdvanceMs(1);
  }
  // Three started events, one for each connection, and the last drop is reported as 3001 heartbeat
  // timeout.
  ASSERT_TRUE(RunUntilEvents(3)) << Log();
  EXPECT_THAT(log_.LinesContaining("HandleError code=3001 msg=WebSocket heartbeat timeout"),
              testing::SizeIs(1));
  session_->Stop();
  // The service answers nothing to the end message: the stop timer ends it.
  ASSERT_TRUE(RunUntil([&] {
    const std::vector<tamrel::test::AsrPeerConnection> record = peer_->ReadRecord();
    return record.size() == 3 && !record[2].frames.empty() && !record[2].frames.back().binary;
  })) << Log();
  // At 4999 ms there is no stopped event yet; one more millisecond brings it.
  clock_.AdvanceMs(QKRealtimeASRImpl::kStopWaitMs - 1);
  ASSERT_TRUE(RunUntilEvents(3));
  EXPECT_EQ(events_.size(), 3u);
  clock_.AdvanceMs(1);
  ASSERT_TRUE(RunUntilEvents(4));
  EXPECT_EQ(events_, (std::vector<std::string>{"started voice 语", "started voice 语",
                                               "started voice 语", "stopped"}));
  ASSERT_TRUE(RunUntil([&] {
    const std::vector<tamrel::test::AsrPeerConnection> record = peer_->ReadRecord();
    return record.size() == 3 && record[2].closed;
  }));

  const std::vector<tamrel::test::AsrPeerConnection> record = peer_->ReadRecord();
  for (const tamrel::test::AsrPeerConnection& connection : record) {
    EXPECT_TRUE(connection.accepted) << connection.rule;
    // The path and host are compared without the query and port; the non-numeric kAppId goes
    // international.
    EXPECT_EQ(connection.path.substr(0, connection.path.find('?')),
              std::string("/asr/v2/") + kAppId);
    EXPECT_EQ(connection.host.substr(0, connection.host.find(':')),
              tamrel::test::AsrPeer::kIntlHost);
    EXPECT_THAT(connection.query, testing::HasSubstr("&voice_id=voice%20%E8%AF%AD&language=en&"));
  }
  // Each connection takes a new time and nonce, so no two queries match.
  EXPECT_NE(record[0].query, record[1].query);  // a new nonce, at least
  // Silence heartbeats, then the end message.
  ASSERT_FALSE(record[2].frames.empty());
  for (size_t i = 0; i + 1 < record[2].frames.size(); ++i)
    EXPECT_TRUE(record[2].frames[i].binary);
  EXPECT_EQ(record[2].frames.back().text, R"({"type":"end"})");
  EXPECT_TRUE(record[2].closed);
}

TEST_F(RealtimeAsrLoopbackTest, RefusedHandshakesUseUpTheAttempts) {
  // The service expects another platform and refuses every upgrade.
  StartPeer(tamrel::test::ParseDict(R"({"platform":"other"})"));
  peer_->HandToSdk();
  // A limit of 1 allows the first connection and one retry; the second refusal ends the session
  // with error 3002.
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
  const std::vector<tamrel::test::AsrPeerConnection> record = peer_->ReadRecord();
  ASSERT_EQ(record.size(), 2u);
  for (const tamrel::test::AsrPeerConnection& connection : record) {
    EXPECT_FALSE(connection.accepted);
    EXPECT_EQ(connection.rule, "platform");
    EXPECT_EQ(connection.host.substr(0, connection.host.find(':')),
              tamrel::test::AsrPeer::kIntlHost);
  }
}

// The timeline processor over a scripted engine against the service in its
// transcript mode: the service hears the whole sentence and times its words;
// the listener gets only the words spoken in target time.
TEST_F(RealtimeAsrLoopbackTest, VoiceprintKeepsOnlyTheTargetSpeakersWords) {
  models_.Install();
  const voiceprint_test::SpeakerModelPackage speaker_model;
  models_.AnswerWith(kModelAiSpeakerVerification, speaker_model.dir());
  // The scripted extractor hears the newest 20 ms of each window: a low tone
  // is the target; a high tone (another speaker) and silence are not.
  auto script = std::make_shared<voiceprint_test::Script>();
  script->files["me.wav"] = voiceprint_test::Voiceprint();
  // Counts sign changes over the newest 320 samples. At 250 Hz that is 10 crossings, giving
  // similarity 0.9; at 2000 Hz it is 80, and silence gives 0, both giving 0.0.
  script->extract = [](const int16_t* samples, int count) {
    int crossings = 0;
    // Starting at index 1 or later keeps samples[i - 1] inside the window, even when fewer than
    // 320 samples are given.
    for (int i = std::max(1, count - 320); i < count; ++i)
      crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return voiceprint_test::WithSimilarity(crossings > 0 && crossings < 40 ? 0.9f : 0.0f);
  };
  RealtimeASRDependencies dependencies;
  dependencies.make_voiceprint_processor =
      [script](int32_t mode) -> std::shared_ptr<VoiceprintDenoiseProcessor> {
    SpeakerVerificationEngine::Options options;
    options.extractor = std::make_unique<voiceprint_test::ScriptedExtractor>(script);
    // Mode 0 gets the realtime processor and any other mode the timeline processor, both over the
    // scripted extractor.
    if (mode == 0)
      return VoiceprintDenoiseRealtimeProcessor::Create(std::move(options));
    return VoiceprintDenoiseTimelineProcessor::Create(std::move(options));
  };
  Remake(std::move(dependencies));
  StartPeer(tamrel::test::ParseDict(
      R"({"replies":"transcript","sentences":["one two three four five six"]})"));
  peer_->HandToSdk();
  for (const char* call :
       {R"({"api":"setExtraParams","params":{"clientTypingStepIntervalMs":0}})",
        R"({"api":"enableVoiceprintDenoise","params":{"voiceprint_file_path":"me.wav",)"
        R"("infer_frame_counter":1,"confirm_frames_to_non_target":1,"mode":1,"enable":true}})"}) {
    EXPECT_EQ(session_->CallExperimentalAPI(call), "");
  }
  // The processor is made now: the speaker model arrives before the start.
  clock_.RunUntilIdle();
  session_->Start({kAppId, kSignature, "voice-1", "", true});
  g_session_started = true;
  ASSERT_TRUE(RunUntilEvents(1)) << Log();

  // 400 ms of silence, the sentence's first half (1500 ms) in the target's
  // low tone and its second half in the other speaker's high tone, then a
  // pause that completes it. The service spreads its six words evenly over
  // the 3000 ms of speech.
  std::vector<int16_t> pcm(16 * 400, 0);
  for (const double hz : {250.0, 2000.0}) {
    for (int i = 0; i < 16 * 1500; ++i)
      pcm.push_back(static_cast<int16_t>(4000 * std::sin(2 * M_PI * hz * i / 16000)));
  }
  pcm.resize(pcm.size() + 16 * 1000, 0);
  session_->FeedPcmData(pcm.data(), pcm.size(), 16000, 1);
  ASSERT_TRUE(RunUntilEvents(2)) << Log();
  EXPECT_EQ(events_, (std::vector<std::string>{"started voice-1",
                                               "message 0 'one two three ' final s-1 400..3400"}));
  const std::vector<tamrel::test::AsrPeerConnection> record = peer_->ReadRecord();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_TRUE(record[0].query.ends_with("&word_info=1")) << record[0].query;
  // The service heard and sent the whole sentence.
  EXPECT_THAT(record[0].sent.back(),
              testing::HasSubstr(R"("voice_text_str":"one two three four five six")"));
  session_->Stop();
  // Waits for the third non-volume event, after the started event and the message; the stop ends
  // with stopped.
  ASSERT_TRUE(RunUntilEvents(3)) << Log();
  EXPECT_EQ(events_.back(), "stopped");
}

}  // namespace
}  // namespace tamrel::kelvora
