// The online engine against the loopback synthesis service (TLS verified
// with the test CA through the SDK's extra-CA setting), on the real SDK
// main queue. One service serves the whole suite; each case scripts it by
// the text it sends.
#include "sdk/kelvora/tts/online/online_tts_pipeline.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/base/location.h"
#include "platform/base/synchronization/waitable_event.h"
#include "tamrel_base/init/tamrel_base_init.h"
#include "tamrel_base/log_setting/log_setting.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/speech/opus_reference.h"
#include "testing/speech/peer_test.h"
#include "testing/speech/sdk_settings_override.h"
#include "testing/speech/tts_peer.h"
#include "testing/speech/tts_peer_suite.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts {
namespace {

using tamrel::test::TtsPeer;

// The signature every engine in this suite is initialised with; TearDown fails a case when any
// captured log line contains it, so a logged request body must show it masked.
constexpr char kSignature[] = "user-signature-7f3a";
// Upper bound for each wait on the listener; a wait that runs out returns false, so the calling
// ASSERT fails instead of the test hanging.
constexpr auto kWait = std::chrono::seconds(60);

// One OnOnlineSynthesizeCompleted call. chunks_before is how many chunks had arrived when it came,
// so comparing it with the final chunk count shows whether any audio arrived after the completion.
struct Completion {
  int64_t turn_id = 0;
  int32_t code = -1;
  std::string message;
  size_t chunks_before = 0;
};

// Records every engine callback under one mutex and wakes all waiters. Callbacks arrive on the SDK
// main queue while the test thread waits and then reads copies.
class RecordingEngineListener : public OnlineTTSPipelineListener {
 public:
  void OnOnlinePipelineInitializeCompleted(int32_t code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inits_.push_back(code);
    changed_.notify_all();
  }
  void OnOnlineAudioChunk(const OnlineAudioChunk& chunk) override {
    std::lock_guard<std::mutex> lock(mutex_);
    chunks_.push_back(chunk);
    changed_.notify_all();
  }
  void OnOnlineSynthesizeCompleted(int64_t turn_id, int32_t code,
                                   const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    completions_.push_back({turn_id, code, message, chunks_.size()});
    changed_.notify_all();
  }

  // wait_for with a predicate checks `done` under mutex_ on each wake and returns its last value,
  // so false means kWait ran out first.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, done);
  }
  bool WaitForInits(size_t count) {
    return WaitFor([&] { return inits_.size() >= count; });
  }
  bool WaitForCompletions(size_t count) {
    return WaitFor([&] { return completions_.size() >= count; });
  }
  bool WaitForChunks(size_t count) {
    return WaitFor([&] { return chunks_.size() >= count; });
  }

  // Each accessor returns a copy taken under the lock, so the caller can inspect it while
  // callbacks keep arriving.
  std::vector<int32_t> inits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inits_;
  }
  std::vector<OnlineAudioChunk> chunks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
  }
  std::vector<Completion> completions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completions_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> inits_;
  std::vector<OnlineAudioChunk> chunks_;
  std::vector<Completion> completions_;
};

// Runs `task` on the SDK main queue and waits until it ran.
void OnMainQueue(std::function<void()> task) {
  // The posted task holds a pointer to this stack's `done`, which stays valid because Wait blocks
  // until the task signals. The queue runs tasks in order, so a no-op passed here also means
  // everything posted before it has run.
  base::WaitableEvent done;
  PostTaskToMainQueue(FROM_HERE, base::BindOnce(
                                     [](std::function<void()> task, base::WaitableEvent* done) {
                                       task();
                                       done->Signal();
                                     },
                                     std::move(task), &done));
  done.Wait();
}

// text_id is built from the turn id, e.g. turn 3 gives "id-3"; EndsEachAnswerWithItsResult checks
// exactly this on every chunk.
OnlineSynthesisRequest Request(int64_t turn_id, const std::string& text) {
  OnlineSynthesisRequest request;
  request.turn_id = turn_id;
  request.text_id = "id-" + std::to_string(turn_id);
  request.text = text;
  return request;
}

// Concatenates, in arrival order, the PCM of only the chunks of `turn_id`; chunks of other turns
// are skipped.
std::vector<int16_t> JoinedPcm(const std::vector<OnlineAudioChunk>& chunks, int64_t turn_id) {
  std::vector<int16_t> pcm;
  for (const OnlineAudioChunk& chunk : chunks) {
    if (chunk.turn_id == turn_id)
      pcm.insert(pcm.end(), chunk.pcm.begin(), chunk.pcm.end());
  }
  return pcm;
}

// How many audio events complete an Ogg page after the two header pages:
// each of those gives one chunk (the last one flushes the held-back packet).
size_t EventsCompletingAudioPages(const std::string& opus_file, const std::vector<int>& sizes) {
  // Walks the Ogg pages. A page header is 27 bytes, byte 26 holds its segment count, and that many
  // lacing bytes follow, whose sum is the payload size. E.g. 2 segments of 255 and 10 make 27 + 2
  // + 265 = 294 bytes. page_ends gets each page's end offset.
  std::string ogg;
  EXPECT_TRUE(base::ReadFileToString(base::FilePath(opus_file), &ogg));
  std::vector<size_t> page_ends;
  for (size_t at = 0; at + 27 <= ogg.size();) {
    EXPECT_EQ(ogg.compare(at, 4, "OggS"), 0);
    const size_t segments = static_cast<uint8_t>(ogg[at + 26]);
    size_t size = 27 + segments;
    for (size_t i = 0; i < segments; ++i)
      size += static_cast<uint8_t>(ogg[at + 27 + i]);
    at += size;
    page_ends.push_back(at);
  }
  // `sizes` are the byte sizes of successive audio events. An event counts once when any page from
  // index 2 on ends inside its range (begin, end]. E.g. sizes {100, 300} with page ends {50, 80,
  // 250, 390}: only (100, 400] holds 250, so the count is 1.
  size_t count = 0;
  size_t begin = 0;
  for (int size : sizes) {
    const size_t end = begin + static_cast<size_t>(size);
    for (size_t page = 2; page < page_ends.size(); ++page) {
      if (page_ends[page] > begin && page_ends[page] <= end) {
        ++count;
        break;
      }
    }
    begin = end;
  }
  return count;
}

class OnlineTTSPipelineTest : public ::testing::Test {
 protected:
  // Base is initialised before the one service is started with the default script. All cases share
  // that service; SetUp's check of peer() stops each case when there is none.
  static void SetUpTestSuite() {
    InitializeTamrelBase(TamrelBaseConfig());
    std::string error;
    ASSERT_TRUE(tamrel::test::TtsPeerSuite::Start(Script(), &error)) << error;
  }
  static void TearDownTestSuite() { tamrel::test::TtsPeerSuite::Stop(); }

  void SetUp() override {
    ASSERT_TRUE(peer());
    log_ = std::make_unique<tamrel::test::ScopedLogSinkCapture>();
  }
  // Engines are dropped first. The no-op on the main queue then lets work they had posted run.
  // After that the log is flushed, so the signature check sees every line the case produced.
  void TearDown() override {
    pipelines_.clear();
    OnMainQueue([] {});
    FlushLog();
    EXPECT_FALSE(log_->HasLineContaining(kSignature));
    log_.reset();
  }

  // Four audio events a request, with the overrides by text.
  static base::Value::Dict Script(base::Value::Dict texts = {}) {
    // "texts" maps an exact request text to its overrides; a text without an entry gets the plain
    // four-event answer.
    base::Value::Dict script;
    script.Set("pieces", 4);
    script.Set("texts", std::move(texts));
    return script;
  }

  static const base::FilePath& folder() { return tamrel::test::TtsPeerSuite::folder(); }
  static TtsPeer* peer() { return tamrel::test::TtsPeerSuite::peer(); }

  // A new engine, initialised.
  std::shared_ptr<OnlineTTSPipeline> Ready(
      const std::shared_ptr<RecordingEngineListener>& listener) {
    // Kept in pipelines_ so it lives until TearDown. The credentials are complete, so the only
    // initialisation result expected is 0.
    std::shared_ptr<OnlineTTSPipeline> pipeline = OnlineTTSPipeline::Create(listener);
    pipelines_.push_back(pipeline);
    pipeline->Initialize({1400000001, "user-1", kSignature, "voice-1"});
    EXPECT_TRUE(listener->WaitForInits(1));
    EXPECT_EQ(listener->inits(), std::vector<int32_t>{0});
    return pipeline;
  }

  // The last answer the service gave to `text`.
  static tamrel::test::TtsPeerRequest AnswerTo(const std::string& text) {
    // Matches the body's JSON "Text" member by substring. Later records overwrite earlier ones, so
    // a text sent several times gives its latest answer, and an unmatched text gives a default
    // record.
    tamrel::test::TtsPeerRequest answer;
    for (const tamrel::test::TtsPeerRequest& request : peer()->ReadRecord()) {
      if (request.body.find("\"Text\":\"" + text + "\"") != std::string::npos)
        answer = request;
    }
    return answer;
  }
  static std::string AudioFileOf(const std::string& text) { return AnswerTo(text).audio_file; }

  // Lines the logging thread still holds reach the capture.
  void FlushLog() {
    // Runs the logging task runner until idle so that lines still queued there reach the capture
    // before it is read.
    ASSERT_TRUE(base::test::RunUntilIdle(LogSetting::GetInstance()->GetLoggingTaskRunner()));
  }

  std::unique_ptr<tamrel::test::ScopedLogSinkCapture> log_;
  std::vector<std::shared_ptr<OnlineTTSPipeline>> pipelines_;
};

TEST_F(OnlineTTSPipelineTest, InitializesOnceWithCompleteCredentials) {
  // Appid 0, an empty user id and an empty signature are each refused with 2 and leave the engine
  // idle. An empty voice name and the largest uint32 appid are accepted. Before initialisation,
  // Synthesize answers 3.
  struct Case {
    OnlineTTSInitParams params;
    int32_t code;
    int32_t state;
  };
  const Case kCases[] = {
      {{0, "user-1", kSignature, "voice-1"}, 2, OnlineTTSPipeline::kIdle},
      {{1, "", kSignature, "voice-1"}, 2, OnlineTTSPipeline::kIdle},
      {{1, "user-1", "", "voice-1"}, 2, OnlineTTSPipeline::kIdle},
      {{4294967295u, "user-1", kSignature, ""}, 0, OnlineTTSPipeline::kReady},
  };
  for (const Case& c : kCases) {
    auto listener = std::make_shared<RecordingEngineListener>();
    std::shared_ptr<OnlineTTSPipeline> pipeline = OnlineTTSPipeline::Create(listener);
    EXPECT_EQ(pipeline->Synthesize(Request(1, "Hello.")), 3);
    pipeline->Initialize(c.params);
    ASSERT_TRUE(listener->WaitForInits(1));
    EXPECT_EQ(listener->inits(), std::vector<int32_t>{c.code});
    EXPECT_EQ(pipeline->state(), c.state);
    // A second Initialize meets a ready engine after success, which gives 3. After a refusal the
    // engine is still idle, so the second call succeeds with 0.
    pipeline->Initialize({1, "user-1", kSignature, "voice-1"});
    ASSERT_TRUE(listener->WaitForInits(2));
    EXPECT_EQ(listener->inits().back(), c.code == 0 ? 3 : 0);
  }
  FlushLog();
  // Three refusals log "invalid params" once each; the one accepted case logs the invalid state on
  // its second call.
  EXPECT_EQ(log_->LinesContaining("DoInitialize invalid params").size(), 3u);
  EXPECT_EQ(log_->LinesContaining("DoInitialize invalid state: 1").size(), 1u);
}

TEST_F(OnlineTTSPipelineTest, TakesOneRequestAtATimeAndCancelsNothingWhenIdle) {
  auto listener = std::make_shared<RecordingEngineListener>();
  std::shared_ptr<OnlineTTSPipeline> pipeline = Ready(listener);
  int32_t first = -1;
  int32_t second = -1;
  // Both calls run inside one main-queue task, so nothing the first one posts can run between
  // them; the second is still refused with 3.
  OnMainQueue([&] {
    first = pipeline->Synthesize(Request(1, "One at a time."));
    second = pipeline->Synthesize(Request(2, "Second."));
  });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 3);
  ASSERT_TRUE(listener->WaitForCompletions(1));
  EXPECT_EQ(pipeline->state(), OnlineTTSPipeline::kReady);
  // Only the old client goes; no completion follows.
  pipeline->CancelAll();
  // Two no-ops let CancelAll's posted work run, and then anything that work posts in turn, before
  // the state and completions are read.
  OnMainQueue([] {});
  OnMainQueue([] {});
  EXPECT_EQ(pipeline->state(), OnlineTTSPipeline::kReady);
  ASSERT_EQ(listener->completions().size(), 1u);
  EXPECT_EQ(listener->completions()[0].turn_id, 1);
  EXPECT_EQ(listener->completions()[0].code, 0);
}

// Each case gets a fresh listener and engine, and a turn id one higher than the last. The service
// answers by the text, as scripted in `texts`.
TEST_F(OnlineTTSPipelineTest, EndsEachAnswerWithItsResult) {
  constexpr char kSpoken[] =
      "Hello there, this is the speech service speaking from the loopback, one word after "
      "another.";
  constexpr char kNoType[] = "No content type comes with this answer, only its events.";
  constexpr char kCorrupt[] = "The third event of this answer carries audio that is no base64.";
  constexpr char kReset[] = "The connection of this answer is reset after its second event.";
  base::Value::Dict texts;
  auto set = [&](const char* text, const char* json) {
    texts.Set(text, tamrel::test::ParseDict(json));
  };
  set("Status.", R"({"http_status":500,"body":"{}"})");
  set("Expired.", R"({"business_error":{"code":"InvalidParameter.UserSigExpired",)"
                  R"("message":"M","request_id":"R","shape":"response"}})");
  set("Unparsable.", R"({"http_status":200,"body":"{not json","content_type":"application/json"})");
  set(kNoType, R"({"no_content_type":true})");
  set("Limit.", R"({"error_event":{"after":1,"code":"LimitExceeded.ConcurrencyLimit",)"
                R"("message":"M"}})");
  set(kCorrupt, R"({"corrupt_audio":2})");
  set(kReset, R"({"reset_after":2})");
  ASSERT_TRUE(peer()->SetScript(Script(std::move(texts))));

  // kNone: no chunks at all. kWhole: exactly as many samples as the reference decode. kPrefix:
  // fewer samples than the reference.
  enum Audio { kNone, kWhole, kPrefix };
  struct Case {
    const char* text;
    int32_t code;
    const char* message;
    Audio audio;
  };
  // kNoType still delivers the whole audio yet ends with 6, because the result comes from the
  // missing content type. Limit's error event after the first event decides its 3 while its first
  // audio stays delivered.
  const Case kCases[] = {
      {kSpoken, 0, "", kWhole},
      {"Status.", 6, "http status error, status=500", kNone},
      {"Expired.", 4, "InvalidParameter.UserSigExpired: M (RequestId: R)", kNone},
      {"Unparsable.", 6, "", kNone},
      {kNoType, 6, "", kWhole},
      {"Limit.", 3, "LimitExceeded.ConcurrencyLimit: M", kPrefix},
      {kCorrupt, 1, "invalid or incomplete Ogg Opus audio stream", kPrefix},
      {kReset, 5, "network error", kPrefix},
  };
  int64_t turn = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto listener = std::make_shared<RecordingEngineListener>();
    std::shared_ptr<OnlineTTSPipeline> pipeline = Ready(listener);
    ++turn;
    ASSERT_EQ(pipeline->Synthesize(Request(turn, c.text)), 0);
    ASSERT_TRUE(listener->WaitForCompletions(1));
    // A no-op after the completion lets any chunk posted behind it arrive. chunks_before equal to
    // the final count then proves no audio followed the completion.
    OnMainQueue([] {});
    const std::vector<Completion> completions = listener->completions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].turn_id, turn);
    EXPECT_EQ(completions[0].code, c.code);
    EXPECT_EQ(completions[0].message, c.message);
    EXPECT_EQ(pipeline->state(), OnlineTTSPipeline::kReady);
    const std::vector<OnlineAudioChunk> chunks = listener->chunks();
    EXPECT_EQ(completions[0].chunks_before, chunks.size());
    for (const OnlineAudioChunk& chunk : chunks) {
      EXPECT_EQ(chunk.turn_id, turn);
      EXPECT_EQ(chunk.text_id, "id-" + std::to_string(turn));
      EXPECT_EQ(chunk.sample_rate, 48000u);
      EXPECT_EQ(chunk.channels, 1u);
      EXPECT_TRUE(chunk.text_slice.empty());
    }
    if (c.audio == kNone) {
      EXPECT_TRUE(chunks.empty());
      continue;
    }
    // The audio delivered is what the service sent, as opusdec decodes it.
    const tamrel::test::TtsPeerRequest answer = AnswerTo(c.text);
    // The reference is the service's audio file decoded by opusdec; every sample may differ from
    // it by at most 1.
    const std::vector<int16_t> reference = tamrel::test::OpusdecPcm(folder(), answer.audio_file);
    const std::vector<int16_t> pcm = JoinedPcm(chunks, turn);
    EXPECT_LE(tamrel::test::MaxSampleDifference(pcm, reference), 1);
    if (c.audio == kWhole) {
      EXPECT_EQ(pcm.size(), reference.size());
      // One chunk for each event that completes an audio page, as the comment on
      // EventsCompletingAudioPages describes.
      EXPECT_EQ(chunks.size(), EventsCompletingAudioPages(answer.audio_file, answer.audio_bytes));
    } else {
      EXPECT_LT(pcm.size(), reference.size());
    }
  }
  // Restores the default script so later cases do not meet these overrides.
  ASSERT_TRUE(peer()->SetScript(Script()));
  // The body line shows the request with its signature hidden.
  FlushLog();
  EXPECT_FALSE(log_->LinesContaining(R"("UserSig":"***")").empty());
}

TEST_F(OnlineTTSPipelineTest, RefusesAnUntrustedServiceAndPlainHttp) {
  struct Case {
    const char* key;
    std::string value;
    int32_t code;
    const char* message;
  };
  const Case kCases[] = {
      {tamrel::test::kSdkExtraCaFileKey, "", 5, "network tls error"},
      {TtsPeer::kBaseUrlKey, "http://127.0.0.1:" + std::to_string(peer()->port()), 2,
       "http params invalid"},
  };
  // The record count before the cases; comparing with it at the end shows neither case got a body
  // through.
  const size_t requests = peer()->ReadRecord().size();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    auto listener = std::make_shared<RecordingEngineListener>();
    std::shared_ptr<OnlineTTSPipeline> pipeline = Ready(listener);
    {
      // The override lasts only through Synthesize and its completion; leaving this block ends it
      // before the next case.
      tamrel::test::SdkSettingsOverride settings;
      settings.SetString(c.key, c.value);
      ASSERT_EQ(pipeline->Synthesize(Request(1, "Trust.")), 0);
      ASSERT_TRUE(listener->WaitForCompletions(1));
    }
    peer()->HandToSdk();
    EXPECT_EQ(listener->completions()[0].code, c.code);
    EXPECT_EQ(listener->completions()[0].message, c.message);
    EXPECT_TRUE(listener->chunks().empty());
  }
  // The body never reached the service.
  EXPECT_EQ(peer()->ReadRecord().size(), requests);
}

TEST_F(OnlineTTSPipelineTest, ACancelledRequestCompletesOnItsOwn) {
  constexpr char kStalled[] = "This answer stalls after its first event, and stays open.";
  constexpr char kNext[] = "And now the next one.";
  base::Value::Dict texts;
  // The service sends one event, then keeps the connection open without ending it.
  texts.Set(kStalled, tamrel::test::ParseDict(R"({"stall_after":1})"));
  ASSERT_TRUE(peer()->SetScript(Script(std::move(texts))));
  auto listener = std::make_shared<RecordingEngineListener>();
  std::shared_ptr<OnlineTTSPipeline> pipeline = Ready(listener);
  ASSERT_EQ(pipeline->Synthesize(Request(1, kStalled)), 0);
  // Cancel once the service holds the answer open.
  for (int i = 0; AnswerTo(kStalled).outcome != "stalled"; ++i) {
    ASSERT_LT(i, 6000);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int32_t accepted = -1;
  // Cancel and the next request run in one main-queue task, so no event of the stalled request can
  // run between them.
  OnMainQueue([&] {
    pipeline->CancelAll();
    accepted = pipeline->Synthesize(Request(2, kNext));
  });
  EXPECT_EQ(accepted, 0);
  ASSERT_TRUE(listener->WaitForCompletions(2));
  const std::vector<Completion> completions = listener->completions();
  // The cancelled turn completes on its own with code 0 and an empty message, ahead of the next
  // turn's completion.
  EXPECT_EQ(completions[0].turn_id, 1);
  EXPECT_EQ(completions[0].code, 0);
  EXPECT_EQ(completions[0].message, "");
  EXPECT_EQ(completions[1].turn_id, 2);
  EXPECT_EQ(completions[1].code, 0);
  // The next request's audio is whole, untouched by the cancelled one.
  const std::vector<OnlineAudioChunk> chunks = listener->chunks();
  const std::vector<int16_t> reference = tamrel::test::OpusdecPcm(folder(), AudioFileOf(kNext));
  const std::vector<int16_t> pcm = JoinedPcm(chunks, 2);
  EXPECT_EQ(pcm.size(), reference.size());
  EXPECT_LE(tamrel::test::MaxSampleDifference(pcm, reference), 1);
  // Every chunk from the cancelled turn's completion on belongs to turn 2.
  for (size_t i = completions[0].chunks_before; i < chunks.size(); ++i)
    EXPECT_EQ(chunks[i].turn_id, 2);
  ASSERT_TRUE(peer()->SetScript(Script()));
}

}  // namespace
}  // namespace tamrel::kelvora::tts
