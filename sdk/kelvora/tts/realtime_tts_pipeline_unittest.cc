// The realtime synthesis pipeline's run states, its engines' starts, its
// commands and the public C++ front, with fake engines under virtual time.
#include "sdk/kelvora/tts/realtime_tts_pipeline.h"

#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/platform_thread.h"
#include "sdk/kelvora/data_report/key_metrics_report.h"
#include "sdk/kelvora/tts/qk_realtime_tts_wrapper.h"
#include "sdk/kelvora/tts/realtime_tts_pipeline_test.h"
#include "tamrel_base/main_queue.h"

namespace tamrel::kelvora::tts::test {
namespace {

using Events = std::vector<std::string>;

// Takes the TTS business counters collected since the last take, keyed by metric id; calling it at
// the start of a test drops what earlier code counted.
std::map<uint64_t, uint32_t> TakeMetrics() {
  return KeyMetricsReport::GetInstance()->TakeCollectedForTesting(KeyMetricsReport::kTtsBusiness);
}

// Start checks its parameters before anything runs. Every case with an empty voice returns 2,
// whatever the mode. Mode 0 returns 2 when any one of appId, userId or userSig is empty, and mode
// 2 does the same for an empty userSig. Only the mode 1 case, which has all credentials empty, is
// accepted with 0, so the offline mode needs no credential.
TEST_F(RealtimeTTSPipelineTest, ChecksStartParameters) {
  struct Case {
    int32_t mode;
    const char* app_id;
    const char* user_id;
    const char* user_sig;
    const char* voice;
    int32_t expected;
  };
  const Case kCases[] = {
      {0, "1", "u", "s", "", 2},  {1, "1", "u", "s", "", 2}, {2, "1", "u", "s", "", 2},
      {0, "", "u", "s", "v", 2},  {0, "1", "", "s", "v", 2}, {0, "1", "u", "", "v", 2},
      {2, "1", "u", "", "v", 2},  {1, "", "", "", "v", 0},
  };
  // Each case is stopped and settled, so the next Start begins from idle; a stop after a refused
  // start adds no event.
  for (const Case& c : kCases) {
    RealtimeTTSParams params;
    params.mode = c.mode;
    params.appId = c.app_id;
    params.userId = c.user_id;
    params.userSig = c.user_sig;
    params.voiceName = c.voice;
    params.audioOutputMode = 1;
    EXPECT_EQ(pipeline_->Start(params), c.expected) << c.mode << " '" << c.voice << "'";
    pipeline_->Stop();
    Settle();
  }
  // The counts follow the table: the first three cases have an empty voice, three mode 0 cases
  // each miss one credential, and one mode 2 case misses userSig.
  EXPECT_EQ(LinesWith("[kelvora-tts]start invalid param: empty voiceName"), 3u);
  EXPECT_EQ(LinesWith("[kelvora-tts]start invalid param: online credential invalid, mode=0"), 3u);
  EXPECT_EQ(LinesWith("[kelvora-tts]start invalid param: online credential invalid, mode=2"), 1u);
  // Only the accepted start made an engine; its stop completed it.
  EXPECT_EQ(online_count(), 0u);
  EXPECT_EQ(offline_count(), 1u);
  EXPECT_EQ(listener_->Take(), Events{"completed 0 stopped"});
}

// ConvertParams keeps mode and output mode only inside 0..2. Both 7 and -1 become 0, while 2 and 1
// pass through unchanged. The test leaves the C string members of QKRealtimeTTSParams unset, and
// they come out as empty std::strings.
TEST_F(RealtimeTTSPipelineTest, TheFrontKeepsModesInRangeAndNullStringsEmpty) {
  struct Case {
    int32_t mode;
    int32_t output_mode;
    int32_t expected_mode;
    int32_t expected_output_mode;
  };
  const Case kCases[] = {{7, 3, 0, 0}, {-1, -1, 0, 0}, {2, 2, 2, 2}, {1, 0, 1, 0}};
  for (const Case& c : kCases) {
    QKRealtimeTTSParams params;
    params.mode = c.mode;
    params.audioOutputMode = c.output_mode;
    const RealtimeTTSParams converted = QKRealtimeTTSWrapper::ConvertParams(params);
    EXPECT_EQ(converted.mode, c.expected_mode);
    EXPECT_EQ(converted.audioOutputMode, c.expected_output_mode);
    EXPECT_EQ(converted.appId, "");
    EXPECT_EQ(converted.voiceName, "");
  }
  // Through the wrapper: mode 7 starts the online engine alone.
  QKRealtimeTTSWrapper wrapper(pipeline_);
  QKRealtimeTTSParams params;
  params.mode = 7;
  params.audioOutputMode = -1;
  params.appId = "1400000001";
  params.userId = "u";
  params.userSig = "s";
  params.voiceName = "v";
  EXPECT_EQ(wrapper.Start(params), 0);
  Settle();
  ASSERT_EQ(online_count(), 1u);
  EXPECT_EQ(offline_count(), 0u);
  // The appId string is turned into a number before it reaches the online engine's initialisation.
  EXPECT_EQ(online()->init_params().at(0).appid, 1400000001u);
  // The front returns the pipeline's result, 3, for Pause and Resume, the same value
  // SpeedRangeAndVolume gets from the pipeline directly.
  EXPECT_EQ(wrapper.Pause(), 3);
  EXPECT_EQ(wrapper.Resume(), 3);
}

// The second Start is refused with 1 while the first is still starting, in state 1. The first run
// keeps its offline engine and makes no online one. Its init answer later reports started exactly
// once.
TEST_F(RealtimeTTSPipelineTest, RefusesASecondStartAndLeavesTheFirstRun) {
  ASSERT_EQ(pipeline_->Start(Params(1)), 0);
  EXPECT_EQ(pipeline_->Start(Params(0)), 1);
  Settle();
  EXPECT_EQ(LinesWith("[kelvora-tts]DoStart invalid state: 1, ignore"), 1u);
  EXPECT_EQ(online_count(), 0u);
  offline()->AnswerInit(0);
  Settle();
  EXPECT_EQ(listener_->Take(), Events{"started"});
}

// Start waits up to 3 s of virtual time for the SDK main queue to run DoStart. The posted task
// holds the queue until gate opens, sleeps 3.5 s, and then waits for returned. DoStart can
// therefore run only after Start has already given up.
TEST_F(RealtimeTTSPipelineTest, StartGivesUpAfterThreeSecondsOfABlockedQueue) {
  base::WaitableEvent gate;
  base::WaitableEvent returned;
  // Holds the SDK main queue 3.5 s of virtual time, and until Start gave up.
  PostTaskToMainQueue(FROM_HERE, base::BindOnce(
                                     [](base::WaitableEvent* gate, base::WaitableEvent* returned) {
                                       gate->Wait();
                                       base::PlatformThread::Sleep(
                                           base::TimeDelta::FromMilliseconds(3500));
                                       returned->Wait();
                                     },
                                     &gate, &returned));
  int32_t result = -1;
  std::thread caller([&] {
    result = pipeline_->Start(Params(1));
    returned.Signal();
  });
  // Opening the gate only after the caller is in its timed wait makes the 3.5 s sleep pass the
  // caller's 3 s deadline, not start before it.
  clock_->clock().WaitForTimedWaits(1);
  gate.Signal();
  caller.join();
  // A timed-out Start reports 1, the same value as a refused second start.
  EXPECT_EQ(result, 1);
  Settle();
  EXPECT_EQ(LinesWith("[kelvora-tts]Start wait DoStart timeout"), 1u);
  // The run starts later all the same.
  EXPECT_EQ(LinesWith("[kelvora-tts]state change: 0 -> 1"), 1u);
  ASSERT_EQ(offline_count(), 1u);
}

// An engine's failed init status becomes the run's completion code, and the code depends on the
// mode. Status 2 gives 2 for both engines, and online status 3 gives 1. Status 9, which has no
// mapping, falls back to 100 offline and 200 online; online status 1 also gives 200. For example,
// offline status 6 gives 105.
TEST_F(RealtimeTTSPipelineTest, MapsFailedInitialisationsAndEndsTheRun) {
  struct Case {
    int32_t mode;
    int32_t status;
    int32_t code;
  };
  const Case kCases[] = {
      {1, 1, 101}, {1, 2, 2},   {1, 3, 102}, {1, 4, 103}, {1, 5, 104}, {1, 6, 105}, {1, 9, 100},
      {0, 1, 200}, {0, 2, 2},   {0, 3, 1},   {0, 4, 203}, {0, 5, 201}, {0, 6, 202}, {0, 9, 200},
  };
  for (const Case& c : kCases) {
    // A new Start succeeds in every case because the previous failure already returned the
    // pipeline to idle.
    ASSERT_EQ(pipeline_->Start(Params(c.mode)), 0);
    Settle();
    if (c.mode == 1)
      offline()->AnswerInit(c.status);
    else
      online()->AnswerInit(c.status);
    Settle();
    // The message names the engine whose initialisation failed.
    const std::string message = c.mode == 1 ? "offline init failed" : "online init failed";
    EXPECT_EQ(listener_->Take(), Events{"completed " + std::to_string(c.code) + " " + message})
        << c.mode << " " << c.status;
  }
  // Only the offline case with status 6 produced code 105.
  EXPECT_EQ(LinesWith("[kelvora-tts]offline init failed, error_code=105"), 1u);
  // Each failure left the pipeline idle: a late answer is ignored.
  online()->AnswerInit(0);
  Settle();
  // State 0 is idle, so the late online answer is dropped without an event.
  EXPECT_EQ(LinesWith("[kelvora-tts]DoOnlinePipelineInitializeCompleted invalid state: 0"), 1u);
  EXPECT_TRUE(listener_->Take().empty());
}

// A stop while the offline engine is still initialising cancels it once and completes the run with
// "stopped". The init answer that arrives afterwards is logged in state 0 and raises no event.
TEST_F(RealtimeTTSPipelineTest, IgnoresAnInitialisationAnswerAfterStop) {
  ASSERT_EQ(pipeline_->Start(Params(1)), 0);
  pipeline_->Stop();
  Settle();
  EXPECT_EQ(listener_->Take(), Events{"completed 0 stopped"});
  EXPECT_EQ(offline()->cancels(), 1);
  offline()->AnswerInit(0);  // the engine itself is gone from the pipeline
  Settle();
  EXPECT_EQ(LinesWith("[kelvora-tts]DoOfflinePipelineInitializeCompleted invalid state: 0"), 1u);
  EXPECT_TRUE(listener_->Take().empty());
}

// Resource paths set through experimental calls before Start reach the offline engine's init
// parameters. The voice name comes from the fixture's Params.
TEST_F(RealtimeTTSPipelineTest, ReusesAReadyOfflineEngineWhileNothingChanged) {
  ASSERT_EQ(pipeline_->CallExperimentalAPI(
                R"({"api":"setOfflineCommonResourcePath","params":{"path":"/res/common"}})"),
            "");
  pipeline_->CallExperimentalAPI(
      R"({"api":"setOfflineVoiceResourcePath","params":{"path":"/res/voice"}})");
  StartRun(1);
  const auto first = offline();
  EXPECT_EQ(first->init_params().at(0).common_resource_path, "/res/common");
  EXPECT_EQ(first->init_params().at(0).voice_resource_path, "/res/voice");
  EXPECT_EQ(first->init_params().at(0).voice_name, "voice-a");
  ASSERT_EQ(pipeline_->AppendText("a", "", true), 0);  // completes the run
  Settle();
  // Appending the last text raises no event yet; the completion waits for the engine to finish
  // that request.
  EXPECT_EQ(listener_->Take(), Events{});
  first->Complete(first->requests().at(0).text_id, 0);
  Settle();
  // A run that ends normally completes with code 0 and an empty message, unlike "stopped".
  EXPECT_EQ(listener_->Take(), Events{"completed 0 "});

  // Same paths and voice: started at once, no new initialisation.
  ASSERT_EQ(pipeline_->Start(Params(1)), 0);
  Settle();
  EXPECT_EQ(listener_->Take(), Events{"started"});
  EXPECT_EQ(LinesWith("[kelvora-tts]DoStart reuse offline engine"), 1u);
  EXPECT_EQ(offline_count(), 1u);
  // The init parameter count stays at one, which shows the reused engine was not initialised
  // again.
  EXPECT_EQ(first->init_params().size(), 1u);
  pipeline_->AppendText("b", "", true);
  Settle();
  // The second run's request is the engine's second, at index 1.
  first->Complete(first->requests().at(1).text_id, 0);
  Settle();
  listener_->Take();

  // A new voice path: the old engine is cancelled and a new one made.
  pipeline_->CallExperimentalAPI(
      R"({"api":"setOfflineVoiceResourcePath","params":{"path":"/res/voice2"}})");
  ASSERT_EQ(pipeline_->Start(Params(1)), 0);
  Settle();
  EXPECT_EQ(offline_count(), 2u);
  // The first engine was cancelled exactly once, when it was replaced.
  EXPECT_EQ(first->cancels(), 1);
  EXPECT_EQ(offline()->init_params().at(0).voice_resource_path, "/res/voice2");
}

// Mode 2 makes both engines. The first init answer the pipeline handles decides which engine
// serves the run, and the text goes only to that engine. The other answer arrives in state 2 and
// is logged and ignored. The loop covers both orders and stops the run after each one.
TEST_F(RealtimeTTSPipelineTest, InModeTwoTheEngineAnsweringFirstServesTheRun) {
  for (bool online_first : {true, false}) {
    SCOPED_TRACE(online_first);
    ASSERT_EQ(pipeline_->Start(Params(2)), 0);
    Settle();
    const auto on = online();
    const auto off = offline();
    ASSERT_TRUE(on && off);
    if (online_first) {
      on->AnswerInit(0);
      off->AnswerInit(0);
    } else {
      off->AnswerInit(0);
      on->AnswerInit(0);
    }
    Settle();
    EXPECT_EQ(listener_->Take(), Events{"started"});
    pipeline_->AppendText("t1", "One. Two.", false);
    Settle();
    // The request count of each engine shows that only the winner received the text.
    EXPECT_EQ(on->requests().size(), online_first ? 1u : 0u);
    EXPECT_EQ(off->requests().size(), online_first ? 0u : 1u);
    pipeline_->Stop();
    Settle();
    EXPECT_EQ(listener_->Take(), Events{"completed 0 stopped"});
  }
  // Each order leaves one late answer, so each log line appears once.
  EXPECT_EQ(LinesWith("DoOfflinePipelineInitializeCompleted invalid state: 2"), 1u);
  EXPECT_EQ(LinesWith("DoOnlinePipelineInitializeCompleted invalid state: 2"), 1u);
}

TEST_F(RealtimeTTSPipelineTest, StopAndClearInEveryState) {
  // Idle: no event.
  EXPECT_EQ(pipeline_->Stop(), 0);
  Settle();
  EXPECT_TRUE(listener_->Take().empty());
  // Starting and started: stopped once.
  ASSERT_EQ(pipeline_->Start(Params(0)), 0);
  // Two stops in a row during starting still give a single completion.
  pipeline_->Stop();
  pipeline_->Stop();
  Settle();
  EXPECT_EQ(listener_->Take(), Events{"completed 0 stopped"});
  StartRun(0);
  const auto engine = online();
  pipeline_->AppendText("a", "One.", false);
  Settle();
  ASSERT_EQ(engine->requests().size(), 1u);
  // The first turn id is kept so the test can check that Clear advances it by one.
  const int64_t turn = engine->requests()[0].turn_id;
  // Clear: the run goes on in a new turn, without an event.
  EXPECT_EQ(pipeline_->Clear(), 0);
  Settle();
  // Clear cancels the engine's current work once, but the run and its engine stay.
  EXPECT_EQ(engine->cancels(), 1);
  EXPECT_TRUE(listener_->Take().empty());
  pipeline_->AppendText("b", "Two.", false);
  Settle();
  ASSERT_EQ(engine->requests().size(), 2u);
  EXPECT_EQ(engine->requests()[1].turn_id, turn + 1);
  pipeline_->Stop();
  Settle();
  EXPECT_EQ(listener_->Take(), Events{"completed 0 stopped"});
  // The stop adds the second cancel; the first came from Clear.
  EXPECT_EQ(engine->cancels(), 2);
}

// SetSpeed accepts 0.5 through 3.0 inclusive and returns 2 outside that range, as for 0.49 and
// 3.01, logging one line for each refusal.
TEST_F(RealtimeTTSPipelineTest, SpeedRangeAndVolume) {
  struct Case {
    float speed;
    int32_t expected;
  };
  const Case kCases[] = {{0.5f, 0}, {3.0f, 0}, {0.49f, 2}, {3.01f, 2}};
  for (const Case& c : kCases)
    EXPECT_EQ(pipeline_->SetSpeed(c.speed), c.expected) << c.speed;
  Settle();
  EXPECT_EQ(LinesWith("[kelvora-tts]SetSpeed invalid speed="), 2u);
  // No run has started yet in this test, and Pause and Resume return 3.
  EXPECT_EQ(pipeline_->Pause(), 3);
  EXPECT_EQ(pipeline_->Resume(), 3);
  // A speed set before the run starts is kept and sent with the first request; the request volume
  // stays 1.0.
  pipeline_->SetSpeed(1.5f);
  StartRun(0, 1);
  pipeline_->AppendText("a", "One.", false);
  Settle();
  EXPECT_FLOAT_EQ(online()->requests().at(0).speed, 1.5f);
  EXPECT_FLOAT_EQ(online()->requests().at(0).volume, 1.0f);
  // The volume reaches the application frames' gain stage.
  EXPECT_EQ(pipeline_->SetVolume(0.0f), 0);
  Settle();
  OnlineAudioChunk chunk;
  chunk.turn_id = online()->requests().at(0).turn_id;
  chunk.text_id = "a";
  // 160 samples of value 1000 at 16 kHz mono. With the volume at 0, every sample becomes 0, and
  // the frame carries 320 bytes, two per sample.
  chunk.pcm.assign(160, 1000);
  chunk.sample_rate = 16000;
  chunk.channels = 1;
  online()->Chunk(chunk);
  Settle();
  const std::vector<SynthesizedAudioFrame> frames = listener_->TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].pcm, std::vector<uint8_t>(320, 0));
}

TEST_F(RealtimeTTSPipelineTest, SetVolumeReachesThePlayer) {
  StartRun(0, 0);
  // The float volume reaches the player as the integer 30.
  pipeline_->SetVolume(30.0f);
  Settle();
  EXPECT_EQ(LinesWith("[kelvora-tts]RealtimeTTSPlayer SetVolume volume=30"), 1u);
}

// Every experimental call returns an empty string, whether it succeeded or failed, so each outcome
// is checked only through the log. Lines are counted from the log size taken before each call, so
// earlier lines cannot match. In the delimiters case, the empty string and the number 3 are
// dropped, which leaves a count of 2. The extra-params case logs nothing that is checked, and its
// value is kept for later requests.
TEST_F(RealtimeTTSPipelineTest, ExperimentalCalls) {
  struct Case {
    const char* json;
    const char* line;  // a line the call logs
  };
  const Case kCases[] = {
      {"", "[kelvora-tts]callExperimentalAPI null jsonParams"},
      {"{", "[kelvora-tts]callExperimentalAPI invalid json: {"},
      {"[1]", "[kelvora-tts]callExperimentalAPI missing 'api': [1]"},
      {R"({"params":{}})", "[kelvora-tts]callExperimentalAPI missing 'api'"},
      {R"({"api":"setOnlineTTSExtraParams","params":7})",
       "[kelvora-tts]setOnlineTTSExtraParams missing 'params'"},
      {R"({"api":"setOfflineVoiceResourcePath","params":{}})",
       "[kelvora-tts]setOfflineVoiceResourcePath missing 'path'"},
      {R"({"api":"setOfflineCommonResourcePath","params":{"path":"/c"}})",
       "[kelvora-tts]setOfflineCommonResourcePath path=/c"},
      {R"({"api":"setExtraSentenceDelimiters","params":{"delimiters":[",","",3,"|"]}})",
       "[kelvora-tts]setExtraSentenceDelimiters count=2"},
      {R"({"api":"setExtraSentenceDelimiters","params":{}})",
       "[kelvora-tts]setExtraSentenceDelimiters clear all extra delimiters"},
      {R"({"api":"setOnlineTTSExtraParams","params":{"b":1,"a":{"c":"x"}}})", nullptr},
      {R"({"api":"nope","params":{}})", "[kelvora-tts]callExperimentalAPI unknown api: nope"},
  };
  QKRealtimeTTSWrapper wrapper(pipeline_);
  for (const Case& c : kCases) {
    const size_t from = log_->count();
    EXPECT_STREQ(wrapper.CallExperimentalAPI(c.json), "") << c.json;
    Settle();
    if (c.line)
      EXPECT_EQ(LinesWith(c.line, from), 1u) << c.json;
  }
  // A null JSON pointer through the front also returns an empty string.
  EXPECT_STREQ(wrapper.CallExperimentalAPI(nullptr), "");
  // The extra parameters go with online requests as a copy.
  StartRun(0);
  pipeline_->AppendText("a", "One.", false);
  Settle();
  // The forwarded copy lists the keys in sorted order: "b" came first in the call but "a" comes
  // first here.
  EXPECT_EQ(online()->requests().at(0).extra_params, R"({"a":{"c":"x"},"b":1})");
}

TEST_F(RealtimeTTSPipelineTest, TheFrontDeliversToTheCurrentListenerOnly) {
  // Destroying a null wrapper returns without effect.
  QKRealtimeTTSDestroy(nullptr);

  struct Listener : IQKRealtimeTTSListener {
    std::vector<std::string> events;
    void onStarted() override { events.push_back("started"); }
    void onPlaybackProgress(const char* id, const char*) override {
      events.push_back(std::string("progress ") + id);
    }
    void onSynthesizedAudioFrame(QKSynthesizeAudioFrame* frame) override {
      events.push_back("frame " + std::string(frame->textId) + " " +
                       std::to_string(frame->size) + (frame->pcm ? "" : " null"));
    }
    void onCompleted(int code, const char* msg) override {
      events.push_back("completed " + std::to_string(code) + " " + msg);
    }
  };
  Listener first;
  Listener second;
  auto* wrapper = new QKRealtimeTTSWrapper(pipeline_);
  wrapper->SetListener(&first);
  ASSERT_EQ(pipeline_->Start(Params(0)), 0);
  Settle();
  online()->AnswerInit(0);
  pipeline_->AppendText("a", "One.", false);
  Settle();
  EXPECT_EQ(first.events, Events{"started"});
  OnlineAudioChunk empty;
  empty.turn_id = online()->requests().at(0).turn_id;
  empty.text_id = "e";
  online()->Chunk(empty);
  Settle();
  // A chunk without samples is still delivered, as a frame of size 0 with a null pcm pointer.
  EXPECT_EQ(first.events.back(), "frame e 0 null");
  wrapper->SetListener(nullptr);
  online()->Chunk(empty);
  Settle();
  // With no listener set, the second empty chunk reaches no one, and first keeps its two events.
  EXPECT_EQ(first.events.size(), 2u);
  wrapper->SetListener(&second);
  pipeline_->Stop();
  Settle();
  // The completion goes to the listener set at the time of delivery, not to the one set at the
  // time of start.
  EXPECT_EQ(second.events, Events{"completed 0 stopped"});
  QKRealtimeTTSDestroy(wrapper);
}

// The application frees its listener once QKRealtimeTTSDestroy returned,
// while the listener is still being called on its main thread.
TEST_F(RealtimeTTSPipelineTest, DestroyWaitsForAnEventBeingDelivered) {
  // onCompleted signals on entry and then blocks until released, so Destroy is called while a
  // delivery is in progress.
  struct BlockingListener : IQKRealtimeTTSListener {
    base::WaitableEvent entered;
    base::WaitableEvent release;
    std::vector<std::string> events;
    void onStarted() override {}
    void onPlaybackProgress(const char*, const char*) override {}
    void onSynthesizedAudioFrame(QKSynthesizeAudioFrame*) override {}
    void onCompleted(int code, const char* msg) override {
      entered.Signal();
      release.Wait();
      events.push_back(std::to_string(code) + " " + msg);
    }
  };
  auto listener = std::make_unique<BlockingListener>();
  auto* wrapper = new QKRealtimeTTSWrapper(pipeline_);
  wrapper->SetListener(listener.get());
  ASSERT_EQ(pipeline_->Start(Params(0)), 0);
  pipeline_->Stop();
  // The completion waits on the application's main queue once the SDK main
  // queue ran the stop.
  base::WaitableEvent stopped;
  // This task runs after the stop on the SDK main queue. Once it has signalled, the completion is
  // queued on the application's main queue.
  PostTaskToMainQueue(FROM_HERE, base::BindOnce(&base::WaitableEvent::Signal,
                                                base::Unretained(&stopped)));
  stopped.Wait();
  // Runs the application's main queue on its own thread, where it enters onCompleted and blocks.
  std::thread app_main([this] { clock_->app_main_queue().RunUntilIdle(); });
  listener->entered.Wait();
  std::thread destroyer([&] {
    // Destroy must not return until the blocked onCompleted has finished. The check after it
    // therefore sees the recorded event, and only then is the listener freed.
    QKRealtimeTTSDestroy(wrapper);
    EXPECT_EQ(listener->events, Events{"0 stopped"});
    listener.reset();
  });
  // Releasing lets onCompleted finish, after which Destroy can return.
  listener->release.Signal();
  destroyer.join();
  app_main.join();
}

// The sequence is an offline run ending normally with a slow RTF summary, a stopped online run,
// and an online start whose init fails with status 4, which gives code 203. Each checked counter
// is 1 and 186103 is never counted.
TEST_F(RealtimeTTSPipelineTest, CountsRunsAndCompletionsByEngineMode) {
  TakeMetrics();
  OfflineRtfSummary slow;
  slow.p99_level = 2;
  slow.p99_rtf = 1.1;
  StartRun(1);
  // The summary is set before the completion, and the completion reports it with three decimals.
  offline()->set_summary(slow);
  pipeline_->AppendText("a", "", true);
  Settle();
  offline()->Complete(offline()->requests().at(0).text_id, 0);
  Settle();
  EXPECT_EQ(listener_->Take(), Events{"completed 0 "});
  StartRun(0);
  pipeline_->Stop();
  Settle();
  ASSERT_EQ(pipeline_->Start(Params(0)), 0);
  Settle();
  online()->AnswerInit(4);
  Settle();
  const std::map<uint64_t, uint32_t> metrics = TakeMetrics();
  EXPECT_EQ(metrics.at(186101), 1u);
  EXPECT_EQ(metrics.at(186201), 1u);
  EXPECT_EQ(metrics.at(186102), 1u);
  EXPECT_EQ(metrics.at(186105), 1u);
  EXPECT_EQ(metrics.at(186202), 1u);
  EXPECT_EQ(metrics.at(186203), 1u);
  EXPECT_EQ(metrics.count(186103), 0u);
  EXPECT_EQ(LinesWith("[kelvora-tts]report offline tts synthesis rtf, p99_rtf=1.100 level=2"), 1u);
  EXPECT_EQ(listener_->Take(), (Events{"completed 0 stopped", "completed 203 online init failed"}));
  // A second start of each mode counts nothing more.
  StartRun(1);
  // A second offline run does not count 186101 again.
  EXPECT_EQ(TakeMetrics().count(186101), 0u);
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
