// Test support of the realtime synthesis pipeline: scripted engines, a
// recording listener and a fixture that runs the pipeline under virtual
// time over the audio harness.
#ifndef SDK_KELVORA_TTS_REALTIME_TTS_PIPELINE_TEST_H_
#define SDK_KELVORA_TTS_REALTIME_TTS_PIPELINE_TEST_H_

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/json/json_writer.h"
#include "sdk/kelvora/tts/realtime_tts_pipeline.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/init/tamrel_base_init.h"
#include "tamrel_base/log_setting/log_setting.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/speech/speech_audio_loop.h"
#include "testing/speech/speech_dumps.h"
#include "testing/speech/speech_test_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts::test {

// What a fake engine was asked to synthesise.
struct SubmittedRequest {
  // For offline requests this is the id the engine received, with the pipeline's turn encoded into
  // it (for example "3#seg-7"), not the caller's bare id.
  std::string text_id;
  // Set only by the online fake; offline requests carry their turn inside text_id, so this stays 0
  // for them.
  int64_t turn_id = 0;
  std::string text;
  float speed = 0;
  float volume = 0;
  std::string extra_params;  // JSON, empty when none
};

// An online engine whose answers the test gives.
class FakeOnlineEngine final : public OnlineTTSEngine {
 public:
  // Holds the listener weakly so the fake does not keep it alive; Listener() locks it afresh on
  // each scripted answer.
  explicit FakeOnlineEngine(std::weak_ptr<OnlineTTSPipelineListener> listener)
      : listener_(std::move(listener)) {}

  // Every call appends, so a test can count initializations as well as read their params.
  void Initialize(const OnlineTTSInitParams& params) override {
    std::lock_guard<std::mutex> lock(mutex_);
    init_params_.push_back(params);
  }
  // Records the request under the lock and turns extra_params into JSON text so they compare as
  // strings. The returned code is the scripted result; SubmitOnlineSynthesis treats any nonzero
  // value as a refusal and drops the request.
  int32_t Synthesize(OnlineSynthesisRequest request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string extra;
    if (request.extra_params)
      base::JSONWriter::Write(*request.extra_params, &extra);
    requests_.push_back({request.text_id, request.turn_id, request.text, request.speed,
                         request.volume, extra});
    return synthesize_result_;
  }
  // Counted through an atomic rather than under mutex_, since nothing else is touched.
  void CancelAll() override { ++cancels_; }

  // The scripted answers call the listener directly on the caller's thread. They must only be used
  // while the listener is alive, because the locked pointer is used without a check.
  void AnswerInit(int32_t code) { Listener()->OnOnlinePipelineInitializeCompleted(code); }
  void Chunk(OnlineAudioChunk chunk) { Listener()->OnOnlineAudioChunk(chunk); }
  // turn_id must be one the pipeline sent (requests()[i].turn_id). A completion for any other turn
  // is logged as stale and leaves the pipeline's wait as it was.
  void Complete(int64_t turn_id, int32_t code, const std::string& msg = "") {
    Listener()->OnOnlineSynthesizeCompleted(turn_id, code, msg);
  }
  std::shared_ptr<OnlineTTSPipelineListener> Listener() { return listener_.lock(); }

  // Returns a copy taken under the lock, so a test can index it while the pipeline adds more
  // requests.
  std::vector<SubmittedRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<OnlineTTSInitParams> init_params() {
    std::lock_guard<std::mutex> lock(mutex_);
    return init_params_;
  }
  // Applies to every later Synthesize call until set again; it is atomic, so it can be changed
  // without the mutex.
  void set_synthesize_result(int32_t result) { synthesize_result_ = result; }
  int cancels() const { return cancels_; }

 private:
  const std::weak_ptr<OnlineTTSPipelineListener> listener_;
  std::mutex mutex_;
  std::vector<OnlineTTSInitParams> init_params_;
  std::vector<SubmittedRequest> requests_;
  std::atomic<int32_t> synthesize_result_{0};
  std::atomic<int> cancels_{0};
};

class FakeOfflineEngine final : public OfflineTTSEngine {
 public:
  explicit FakeOfflineEngine(std::weak_ptr<OfflineTTSPipelineListener> listener)
      : listener_(std::move(listener)) {}

  void Initialize(const OfflineTTSInitParams& params) override {
    std::lock_guard<std::mutex> lock(mutex_);
    init_params_.push_back(params);
  }
  void Synthesize(OfflineSynthesisRequest request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The offline request has no turn field, so turn_id is recorded as 0 and extra_params as
    // empty; the turn travels in text_id.
    requests_.push_back({request.text_id, 0, request.text, request.speed, request.volume, ""});
  }
  void CancelAll() override { ++cancels_; }
  // Returns whatever set_summary last stored, or a default-constructed summary.
  OfflineRtfSummary GetRtfSummary() override { return summary_; }

  void AnswerInit(int32_t status) { Listener()->OnOfflinePipelineInitializeCompleted(status, 22050, 1); }
  void Chunk(OfflineAudioChunk chunk) { Listener()->OnAudioChunk(chunk); }
  // text_id should be the encoded id from requests(). An id that does not decode, or that names
  // another turn, goes down the pipeline's invalid-id or stale-turn path.
  void Complete(const std::string& text_id, int32_t status) {
    Listener()->OnSynthesizeCompleted(text_id, status, TtsSynthesisTiming());
  }
  std::shared_ptr<OfflineTTSPipelineListener> Listener() { return listener_.lock(); }

  std::vector<SubmittedRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<OfflineTTSInitParams> init_params() {
    std::lock_guard<std::mutex> lock(mutex_);
    return init_params_;
  }
  void set_summary(const OfflineRtfSummary& summary) { summary_ = summary; }
  int cancels() const { return cancels_; }

 private:
  const std::weak_ptr<OfflineTTSPipelineListener> listener_;
  std::mutex mutex_;
  std::vector<OfflineTTSInitParams> init_params_;
  std::vector<SubmittedRequest> requests_;
  OfflineRtfSummary summary_;
  std::atomic<int> cancels_{0};
};

// The listener's events as short texts, and the frames it was handed.
class RecordingTTSListener final : public RealtimeTTSListener {
 public:
  // Hands back and clears the events, so each assertion sees only what happened since the previous
  // Take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(events_, {});
  }
  std::vector<SynthesizedAudioFrame> TakeFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(frames_, {});
  }

  void OnStarted() override { Add("started"); }
  void OnPlaybackProgress(const std::string& textId, const std::string& textSlice) override {
    Add("progress " + textId + " " + textSlice);
  }
  // The event records the size of pcm, and the frame itself is kept for TakeFrames. These are two
  // separate lock sections, so another event can land between them.
  void OnSynthesizedAudioFrame(const SynthesizedAudioFrame& frame) override {
    Add("frame " + frame.textId + " " + std::to_string(frame.pcm.size()));
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
  }
  // With an empty msg this yields "completed 0 " with a trailing space, which is why expectations
  // include it.
  void OnCompleted(int32_t code, const std::string& msg) override {
    Add("completed " + std::to_string(code) + " " + msg);
  }

 private:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }

  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<SynthesizedAudioFrame> frames_;
};

// A pipeline over fake engines, the audio harness and virtual time, on a
// base fixture that sets the storage folders up. The base runtime starts
// before the log capture, so that the capture keeps the SDK's own sink.
template <typename Base>
class RealtimeTTSPipelineFixture : public Base {
 protected:
  // The base runtime is initialized once per suite, after Base's suite setup and before any SetUp
  // creates a log capture.
  static void SetUpTestSuite() {
    Base::SetUpTestSuite();
    InitializeTamrelBase(TamrelBaseConfig());
  }

  // Where the pipeline dumps; the process's writer when null.
  virtual DumpWriter* PipelineDumpWriter() { return nullptr; }

  // The clock must exist before the loop, which keeps a pointer to it. The logging runner is
  // handed to the clock so Settle also drives it, which LinesWith relies on. The capture starts
  // before the pipeline, so lines from its creation are recorded.
  void SetUp() override {
    Base::SetUp();
    clock_ = std::make_unique<::tamrel::test::SpeechTestClock>();
    clock_->Watch(LogSetting::GetInstance()->GetLoggingTaskRunner());
    loop_ = std::make_unique<::tamrel::test::SpeechAudioLoop>(::tamrel::test::IoServiceLoopOptions(),
                                                              clock_.get());
    log_ = std::make_unique<::tamrel::test::ScopedLogSinkCapture>();
    pipeline_ = MakePipeline();
    pipeline_->SetListener(listener_);
  }

  // Stop and Settle run while the loop and clock still exist, so posted tasks finish before the
  // pipeline is dropped. A second Settle runs whatever the reset releases, and the rest is torn
  // down in reverse order of creation.
  void TearDown() override {
    if (pipeline_) {
      pipeline_->Stop();
      Settle();
    }
    pipeline_.reset();
    Settle();
    log_.reset();
    loop_.reset();
    clock_.reset();
    Base::TearDown();
  }

  // Each factory records the engine it makes, so online()/offline() reach the engines the pipeline
  // creates. The lambdas capture this, which is why TearDown resets the pipeline before the
  // fixture goes.
  std::shared_ptr<RealtimeTTSPipeline> MakePipeline() {
    RealtimeTTSPipelineDependencies dependencies;
    dependencies.registry = loop_->registry();
    dependencies.dump_writer = PipelineDumpWriter();
    dependencies.engines.make_online = [this](std::weak_ptr<OnlineTTSPipelineListener> listener) {
      auto engine = std::make_shared<FakeOnlineEngine>(std::move(listener));
      std::lock_guard<std::mutex> lock(engines_mutex_);
      online_engines_.push_back(engine);
      return engine;
    };
    dependencies.engines.make_offline =
        [this](std::weak_ptr<OfflineTTSPipelineListener> listener) {
          auto engine = std::make_shared<FakeOfflineEngine>(std::move(listener));
          std::lock_guard<std::mutex> lock(engines_mutex_);
          offline_engines_.push_back(engine);
          return engine;
        };
    return RealtimeTTSPipeline::Create(std::move(dependencies));
  }

  // In output_mode 1 the run reports completion as soon as synthesis finishes. In modes 0 and 2,
  // MaybeNotifyAllCompleted waits for a playback drain instead.
  static RealtimeTTSParams Params(int32_t mode, int32_t output_mode = 1) {
    RealtimeTTSParams params;
    params.mode = mode;
    params.appId = "app-1";  // no number: key metrics reports stay collected
    params.userId = "user-1";
    params.userSig = "sig-1";
    params.voiceName = "voice-a";
    params.audioOutputMode = output_mode;
    return params;
  }

  // Runs the SDK's queues and the application's main queue until idle.
  void Settle() { clock_->RunUntilIdle(); }

  // The default SIZE_MAX means the newest engine. Other indices go through at(), which throws when
  // out of range. Returns null before any engine exists.
  std::shared_ptr<FakeOnlineEngine> online(size_t i = SIZE_MAX) {
    std::lock_guard<std::mutex> lock(engines_mutex_);
    if (online_engines_.empty())
      return nullptr;
    return i == SIZE_MAX ? online_engines_.back() : online_engines_.at(i);
  }
  std::shared_ptr<FakeOfflineEngine> offline(size_t i = SIZE_MAX) {
    std::lock_guard<std::mutex> lock(engines_mutex_);
    if (offline_engines_.empty())
      return nullptr;
    return i == SIZE_MAX ? offline_engines_.back() : offline_engines_.at(i);
  }
  size_t online_count() {
    std::lock_guard<std::mutex> lock(engines_mutex_);
    return online_engines_.size();
  }
  size_t offline_count() {
    std::lock_guard<std::mutex> lock(engines_mutex_);
    return offline_engines_.size();
  }

  // Starts a run in `mode` and lets the mode's engine answer with success.
  void StartRun(int32_t mode, int32_t output_mode = 1) {
    // Mode 1 answers the offline engine's init and any other mode the online one. The final check
    // fails on any leftover event besides "started". A failed ASSERT here returns only from
    // StartRun, not from the test.
    ASSERT_EQ(pipeline_->Start(Params(mode, output_mode)), 0);
    Settle();
    if (mode == 1)
      offline()->AnswerInit(0);
    else
      online()->AnswerInit(0);
    Settle();
    ASSERT_EQ(listener_->Take(), std::vector<std::string>{"started"});
  }

  // Takes the listener's events into events_; true once `event` is among
  // them (for waits on runs whose engines work on threads of their own).
  bool Collect(const std::string& event) {
    // events_ is never cleared here, so an event taken by an earlier call still counts in later
    // calls.
    for (std::string& taken : listener_->Take())
      events_.push_back(std::move(taken));
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }

  // from skips the first captured lines; passing log_->count() ignores everything logged before
  // that point.
  size_t LinesWith(const std::string& part, size_t from = 0) {
    return log_->LinesContaining(part, from).size();
  }

  std::unique_ptr<::tamrel::test::SpeechTestClock> clock_;
  std::unique_ptr<::tamrel::test::SpeechAudioLoop> loop_;
  std::unique_ptr<::tamrel::test::ScopedLogSinkCapture> log_;
  // Created with the fixture and reused by every run, so the same listener records events across
  // StartRun calls.
  std::shared_ptr<RecordingTTSListener> listener_ = std::make_shared<RecordingTTSListener>();
  std::shared_ptr<RealtimeTTSPipeline> pipeline_;
  std::mutex engines_mutex_;
  std::vector<std::shared_ptr<FakeOnlineEngine>> online_engines_;
  std::vector<std::shared_ptr<FakeOfflineEngine>> offline_engines_;
  std::vector<std::string> events_;
};

using RealtimeTTSPipelineTest = RealtimeTTSPipelineFixture<::tamrel::test::StorageFolderTest>;

}  // namespace tamrel::kelvora::tts::test

#endif  // SDK_KELVORA_TTS_REALTIME_TTS_PIPELINE_TEST_H_
