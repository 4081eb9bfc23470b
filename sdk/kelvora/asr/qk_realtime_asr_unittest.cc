// The public recognition front: fan-out to the application's listeners,
// argument handling, and the fence that keeps listeners from being called
// after QKRealtimeASRDestroy. Sessions run over a fake WebSocket client.
#include "sdk/kelvora/asr/qk_realtime_asr.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/host/app_main_queue.h"
#include "sdk/kelvora/asr/qk_realtime_asr_wrapper.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/init/tamrel_base_init.h"
#include "tamrel_base/log_setting/log_setting.h"
#include "tamrel_base/main_queue.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/base/run_until_idle.h"
#include "testing/speech/fake_websockets_client.h"
#include "testing/speech/speech_test_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

// An id that is no number: the sessions' key metrics stay collected.
constexpr char kApiAppId[] = "app-1";

// 20 ms of a 16 kHz mono tone: one volume event.
std::vector<int16_t> Frame() {
  std::vector<int16_t> frame(320);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<int16_t>(i % 16 < 8 ? 8000 : -8000);
  return frame;
}

// Events of every listener of a test in one list, "name event".
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> entries;
    entries.swap(entries_);
    return entries;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class NamedListener : public IQKRealtimeASRListener {
 public:
  NamedListener(std::string name, Journal* journal) : name_(std::move(name)), journal_(journal) {}

  void onRealtimeASRStarted(const char* voice_id) override {
    Add(std::string("started '") + voice_id + "'");
  }
  void onReceiveRealtimeASRMessage(const QKRealtimeASRMessage* m) override {
    Add(std::string("message ") + m->segmentId + " '" + m->sourceText + "' " +
        (m->isCompleted ? "final" : "interim") + " s" + std::to_string(m->speakerId) + " " +
        std::to_string(m->startTime) + ".." + std::to_string(m->endTime) + " " + m->extraInfo);
  }
  void onRealtimeASRStopped() override { Add("stopped"); }
  void onRealtimeASRError(int32_t code, const char* message) override {
    Add("error " + std::to_string(code) + " " + message);
  }
  void onRealtimeASRVolume(int32_t level) override {
    Add(level > 0 ? "volume" : "volume 0");
  }

 private:
  void Add(const std::string& event) { journal_->Add(name_ + " " + event); }

  const std::string name_;
  Journal* const journal_;
};

// A front over a session of the fake client factory, denoise off and text
// shown whole at once.
IQKRealtimeASR* MakeFront(test::FakeWebsocketsClientFactory& clients, DumpWriter* dump_writer) {
  kelvora::RealtimeASRDependencies dependencies;
  dependencies.make_client = clients.AsMaker();
  dependencies.dump_writer = dump_writer;
  auto* front = new QKRealtimeASRWrapper(kelvora::QKRealtimeASRImpl::Create(std::move(dependencies)));
  EXPECT_STREQ(front->CallExperimentalAPI(
                   R"({"api":"setExtraParams","params":{"clientDenoiseStrategy":0,)"
                   R"("clientTypingStepIntervalMs":0}})"),
               "");
  return front;
}

class RealtimeAsrFrontTest : public test::StorageFolderTest {
 protected:
  static void SetUpTestSuite() { InitializeTamrelBase(TamrelBaseConfig()); }

  void SetUp() override {
    StorageFolderTest::SetUp();
    clock_.Watch(LogSetting::GetInstance()->GetLoggingTaskRunner());
    front_ = MakeFront(clients_, &dump_writer_);
  }
  void TearDown() override {
    QKRealtimeASRDestroy(front_);
    clock_.RunUntilIdle();
    // The dump writer's own tasks run on the low-priority queue.
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
    StorageFolderTest::TearDown();
  }

  void Start(QKRealtimeASRParams params) {
    params.enableCustomCapture = true;
    front_->Start(params);
    clock_.RunUntilIdle();
  }
  void Feed(const int16_t* data, size_t length, uint32_t rate, uint32_t channels) {
    front_->FeedPcmData(data, length, rate, channels);
    clock_.RunUntilIdle();
  }
  void FeedFrame() {
    const std::vector<int16_t> frame = Frame();
    Feed(frame.data(), frame.size(), 16000, 1);
  }
  void Connect() {
    clients_.last()->RaiseConnected();
    clock_.RunUntilIdle();
  }
  void Reply(const std::string& text) {
    clients_.last()->RaiseMessage(text);
    clock_.RunUntilIdle();
  }
  std::vector<std::string> Events() {
    clock_.RunUntilIdle();
    return journal_.Take();
  }

  test::SpeechTestClock clock_;
  test::ScopedLogSinkCapture log_;
  DumpWriter dump_writer_;
  test::FakeWebsocketsClientFactory clients_;
  Journal journal_;
  NamedListener a_{"a", &journal_};
  NamedListener b_{"b", &journal_};
  IQKRealtimeASR* front_ = nullptr;
};

TEST_F(RealtimeAsrFrontTest, FansEachEventOutToTheListEntriesInOrder) {
  front_->AddListener(nullptr);
  front_->RemoveListener(nullptr);
  EXPECT_THAT(log_.LinesContaining("[kelvora-asr]SetListener"), IsEmpty());

  front_->AddListener(&a_);
  front_->AddListener(&a_);
  front_->AddListener(&b_);
  Start({kApiAppId, "sig", "voice-1", "en"});
  Connect();
  FeedFrame();
  EXPECT_THAT(Events(), ElementsAre("a started 'voice-1'", "a started 'voice-1'",
                                    "b started 'voice-1'", "a volume", "a volume", "b volume"));

  // One removal takes both entries.
  front_->RemoveListener(&a_);
  FeedFrame();
  EXPECT_THAT(Events(), ElementsAre("b volume"));
  // With nobody listening the forwarder stays attached: a new listener is
  // heard without a second attachment.
  front_->RemoveListener(&b_);
  FeedFrame();
  EXPECT_THAT(Events(), IsEmpty());
  front_->AddListener(&b_);
  Reply(R"({"code":4001,"message":"denied"})");
  EXPECT_THAT(Events(), ElementsAre("b error 4001 denied"));
  Start({kApiAppId, "sig", "voice-2", "en"});
  front_->Stop();
  EXPECT_THAT(Events(), ElementsAre("b stopped"));
  EXPECT_THAT(log_.LinesContaining("[kelvora-asr]SetListener"), SizeIs(1));
}

TEST_F(RealtimeAsrFrontTest, EventsBeforeTheFirstListenerReachNobody) {
  Start({kApiAppId, "sig", "voice-1", "en"});
  Connect();
  Reply(R"({"code":0,"result":{"index":0,"slice_type":2,"voice_text_str":"lost words"}})");
  FeedFrame();
  EXPECT_THAT(log_.LinesContaining("NotifyReceiveRealtimeASRMessage"), SizeIs(1));

  front_->AddListener(&a_);
  EXPECT_THAT(Events(), IsEmpty());
  FeedFrame();
  // A result without times or speaker: -1 in all three.
  const std::string reply =
      R"({"code":0,"result":{"index":1,"slice_type":2,"voice_text_str":"kept"}})";
  Reply(reply);
  EXPECT_THAT(Events(), ElementsAre("a volume", "a message 1 'kept' final s-1 -1..-1 " + reply));
}

TEST_F(RealtimeAsrFrontTest, TakesNullArgumentsAsThePublicInterfaceSays) {
  front_->AddListener(&a_);
  // Null strings are empty: no language, empty id, signature and voice.
  Start({nullptr, nullptr, nullptr, nullptr});
  const std::optional<WebsocketConnectParams> request = clients_.last()->request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->path, "/asr/v2/");
  EXPECT_THAT(request->query, testing::HasSubstr("&signature=&voice_format=1&voice_id=&engine"));
  Connect();
  EXPECT_THAT(Events(), ElementsAre("a started ''"));

  // Null JSON is the empty text; each result stays readable until the next
  // call.
  const char* first = front_->CallExperimentalAPI(nullptr);
  ASSERT_NE(first, nullptr);
  FeedFrame();
  EXPECT_STREQ(first, "");
  EXPECT_THAT(log_.LinesContaining("[kelvora-asr]callExperimentalAPI invalid json: "), SizeIs(1));
  EXPECT_STREQ(front_->CallExperimentalAPI(R"({"api":"unknown","params":{}})"), "");
  Events();

  // Null data or a zero value: dropped.
  const std::vector<int16_t> frame = Frame();
  struct FeedCase {
    const int16_t* data;
    size_t length;
    uint32_t rate;
    uint32_t channels;
  } cases[] = {{nullptr, frame.size(), 16000, 1},
               {frame.data(), 0, 16000, 1},
               {frame.data(), frame.size(), 0, 1},
               {frame.data(), frame.size(), 16000, 0}};
  for (const FeedCase& c : cases) {
    Feed(c.data, c.length, c.rate, c.channels);
    EXPECT_THAT(Events(), IsEmpty()) << c.length << " " << c.rate << " " << c.channels;
  }
  FeedFrame();
  EXPECT_THAT(Events(), ElementsAre("a volume"));
  QKRealtimeASRDestroy(nullptr);
}

// The fence, with the SDK's own threads: real SDK and application main
// queues, no virtual time.
class RealtimeAsrDestroyTest : public test::StorageFolderTest {
 protected:
  static void SetUpTestSuite() { InitializeTamrelBase(TamrelBaseConfig()); }

  void TearDown() override {
    Drain();
    // The dump writer's own tasks run on the low-priority queue.
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
    StorageFolderTest::TearDown();
  }

  // Everything posted to the SDK main queue, then to the application's, has
  // run.
  static void Drain() {
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueue()->GetTaskRunner()));
    std::promise<void> ran;
    host::AppMainQueue::Post(base::BindOnce([](std::promise<void>* p) { p->set_value(); }, &ran));
    ran.get_future().wait();
  }

  // Feeds count from the moment the start has run on the SDK main queue.
  static void Start(IQKRealtimeASR* front) {
    QKRealtimeASRParams params{kApiAppId, "sig", "voice", "", true};
    front->Start(params);
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueue()->GetTaskRunner()));
  }
  static void Feed(IQKRealtimeASR* front, int frames) {
    const std::vector<int16_t> frame = Frame();
    for (int i = 0; i < frames; ++i)
      front->FeedPcmData(frame.data(), frame.size(), 16000, 1);
  }

  DumpWriter dump_writer_;
  test::FakeWebsocketsClientFactory clients_;
};

// Calls a hook on every volume event, and counts those that came after
// `closed` was set.
class HookListener : public IQKRealtimeASRListener {
 public:
  void onRealtimeASRStarted(const char*) override {}
  void onReceiveRealtimeASRMessage(const QKRealtimeASRMessage*) override {}
  void onRealtimeASRStopped() override {}
  void onRealtimeASRError(int32_t, const char*) override {}
  void onRealtimeASRVolume(int32_t) override {
    if (closed.load())
      ++late;
    ++volumes;
    if (on_volume)
      on_volume(volumes.load());
  }

  std::function<void(int)> on_volume;
  std::atomic<bool> closed{false};
  std::atomic<int> volumes{0};
  std::atomic<int> late{0};
};

TEST_F(RealtimeAsrDestroyTest, DestroyWaitsForAnEventBeingDeliveredElsewhere) {
  IQKRealtimeASR* front = MakeFront(clients_, &dump_writer_);
  HookListener listener;
  std::promise<void> entered;
  std::atomic<bool> left{false};
  listener.on_volume = [&](int count) {
    if (count != 1)
      return;
    entered.set_value();
    // Long enough for the destroying thread to reach its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = true;
  };
  front->AddListener(&listener);
  Start(front);
  Feed(front, 20);
  entered.get_future().wait();
  QKRealtimeASRDestroy(front);
  EXPECT_TRUE(left.load());
  listener.closed = true;
  Drain();
  EXPECT_EQ(listener.late.load(), 0);
}

TEST_F(RealtimeAsrDestroyTest, DestroyFromInsideAListenerReturnsAtOnce) {
  IQKRealtimeASR* front = MakeFront(clients_, &dump_writer_);
  HookListener first;
  HookListener second;
  // Not before the test thread has stopped using the front.
  std::promise<void> fed;
  std::shared_future<void> all_fed = fed.get_future().share();
  first.on_volume = [&](int count) {
    if (count == 1) {
      all_fed.wait();
      QKRealtimeASRDestroy(front);
      first.closed = true;
      second.closed = true;
    }
  };
  front->AddListener(&first);
  front->AddListener(&second);
  Start(front);
  Feed(front, 20);
  fed.set_value();
  Drain();
  // The event went to no listener after the one that destroyed, and nothing
  // came later.
  EXPECT_EQ(first.volumes.load(), 1);
  EXPECT_EQ(second.volumes.load(), 0);
  EXPECT_EQ(first.late.load() + second.late.load(), 0);
}

TEST_F(RealtimeAsrDestroyTest, ManyRoundsWithEventsInFlightEndCleanly) {
  // A listener per round, told when its round's front is gone.
  std::vector<std::unique_ptr<HookListener>> listeners;
  for (int round = 0; round < 1000; ++round) {
    IQKRealtimeASR* front = MakeFront(clients_, &dump_writer_);
    listeners.push_back(std::make_unique<HookListener>());
    front->AddListener(listeners.back().get());
    Start(front);
    Feed(front, 3);
    if (round % 4 == 0) {
      // Events of a connection too, raised on this thread as the client's.
      if (std::shared_ptr<test::FakeWebsocketsClient> client = clients_.last())
        client->RaiseMessage(R"({"code":0,"result":{"voice_text_str":"x"}})");
    }
    QKRealtimeASRDestroy(front);
    listeners.back()->closed = true;
  }
  Drain();
  int late = 0;
  for (const auto& listener : listeners)
    late += listener->late.load();
  EXPECT_EQ(late, 0);
}

}  // namespace
}  // namespace tamrel
