/*
 * Runs the realtime synthesis pipeline: each public call checks its arguments on the caller's
 * thread, then hands the work to the main queue through RunOrPostOnMainQueue, bound to a strong
 * reference so the pipeline outlives the task. Start blocks on a shared StartCall until DoStart
 * answers. DoStart moves the state from idle to starting and asks the engines chosen by the mode
 * to initialise. Their answers come back through the listener methods onto the main queue, where a
 * success while starting moves the run to started and a failure resets it to idle with a
 * completion event. Settings written from any thread (the listener, offline resource paths, extra
 * parameters, delimiters) are shared under settings_mutex_ and read when a run starts. Every event
 * for the application goes through PostToListener onto the dispatcher.
 */
#include "sdk/kelvora/tts/realtime_tts_pipeline.h"

#include <cstdlib>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/json/json_reader.h"
#include "platform/base/location.h"
#include "platform/base/time/time.h"
#include "sdk/kelvora/data_report/key_metrics_report.h"
#include "tamrel_base/core/abort_on_check_failure.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/init/sdk_version.h"
#include "tamrel_base/init/tamrel_base_init.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/service_registry.h"

namespace tamrel::kelvora::tts {
namespace {

// Maximum nesting depth passed to the JSON reader for experimental calls.
constexpr int kJsonDepth = 200;

}  // namespace

// The caller's side of one Start: the answer DoStart gives and the event
// the caller waits on.
struct RealtimeTTSPipeline::StartCall {
  // Starts at kOk; the event resets automatically, so one Signal releases one wait.
  std::atomic<int32_t> result{kOk};
  base::WaitableEvent answered{base::WaitableEvent::ResetPolicy::AUTOMATIC,
                               base::WaitableEvent::InitialState::NOT_SIGNALED};

  // The value is stored before the signal, so Start reads it after waking. The call is shared, so
  // DoStart can still answer after Start has timed out and returned.
  void Answer(int32_t value) {
    result.store(value);
    answered.Signal();
  }
};

// static
std::shared_ptr<RealtimeTTSPipeline> RealtimeTTSPipeline::Create(
    RealtimeTTSPipelineDependencies dependencies) {
  return std::make_shared<RealtimeTTSPipeline>(std::move(dependencies));
}

// The comma expression initialises the Tamrel base before the dispatcher is created from it. A
// missing registry or dump writer falls back to the process-wide instance.
RealtimeTTSPipeline::RealtimeTTSPipeline(RealtimeTTSPipelineDependencies dependencies)
    : dependencies_(std::move(dependencies)),
      dispatcher_((InitializeTamrelBase(TamrelBaseConfig()), MainThreadDispatcher::Create())),
      gain_(audio::VolumeAdjuster::Create()) {
  if (!dependencies_.registry)
    dependencies_.registry = ServiceRegistry::GetInstance();
  if (!dependencies_.dump_writer)
    dependencies_.dump_writer = DumpWriter::GetInstance();
  gain_->SetVolume(static_cast<int32_t>(volume_));
}

RealtimeTTSPipeline::~RealtimeTTSPipeline() {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]~RealtimeTTSPipeline this=%p",
           static_cast<void*>(this));
}

// Aborts when no shared_ptr owns the pipeline, for example when it was not made through Create.
// Tasks bound with the result keep the pipeline alive until they run.
std::shared_ptr<RealtimeTTSPipeline> RealtimeTTSPipeline::StrongSelf() {
  std::shared_ptr<RealtimeTTSPipeline> self = weak_from_this().lock();
  if (!self)
    AbortOnCheckFailure();
  return self;
}

// Setting the current state again is neither logged nor stored.
void RealtimeTTSPipeline::SetState(int32_t state) {
  const int32_t old = state_.load();
  if (old == state)
    return;
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]state change: %d -> %d", old, state);
  state_.store(state);
}

int32_t RealtimeTTSPipeline::SetListener(std::weak_ptr<RealtimeTTSListener> listener) {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts-api]SetListener");
  std::lock_guard<std::mutex> lock(settings_mutex_);
  listener_ = std::move(listener);
  return kOk;
}

// Only modes 0 and 2 need all three online credentials; mode 1 needs just a voice name. If DoStart
// has not answered within kStartWaitMs, Start returns kRefused, yet the queued DoStart may still
// run later and start the run.
int32_t RealtimeTTSPipeline::Start(const RealtimeTTSParams& params) {
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts-api]Start sdkVersion=%s mode=%d voiceName=%s audioOutputMode=%d",
           SdkVersionString().c_str(), params.mode, params.voiceName.c_str(),
           params.audioOutputMode);
  if (params.voiceName.empty()) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]start invalid param: empty voiceName");
    return kInvalidParam;
  }
  if ((params.mode == 0 || params.mode == 2) &&
      (params.appId.empty() || params.userId.empty() || params.userSig.empty())) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "[kelvora-tts]start invalid param: online credential invalid, mode=%d", params.mode);
    return kInvalidParam;
  }
  auto call = std::make_shared<StartCall>();
  RunOrPostOnMainQueue(FROM_HERE,
                       base::BindOnce(&RealtimeTTSPipeline::DoStart, StrongSelf(), params, call));
  if (!call->answered.TimedWait(base::TimeDelta::FromMilliseconds(kStartWaitMs))) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]Start wait DoStart timeout");
    return kRefused;
  }
  return call->result.load();
}

// The answer is given before any engine exists, so Start's result only says whether the pipeline
// was idle. Engine failures reach the application later, through OnCompleted. In mode 2 both
// engines are asked, and whichever answers first while starting decides the run.
void RealtimeTTSPipeline::DoStart(const RealtimeTTSParams& params,
                                  const std::shared_ptr<StartCall>& call) {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]DoStart");
  if (state_.load() != kIdle) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]DoStart invalid state: %d, ignore",
             state_.load());
    call->Answer(kRefused);
    return;
  }
  SetState(kStarting);
  call->Answer(kOk);
  mode_.store(params.mode);
  audio_output_mode_.store(params.audioOutputMode);
  serving_engine_ = params.mode == 1 ? 1 : 0;
  report_app_id_ = params.appId;
  report_user_id_ = params.userId;
  KeyMetricsReport::GetInstance()->CountOnce(
      KeyMetricsReport::kTtsBusiness,
      params.mode == 1 ? kMetricOfflineStarted : kMetricOnlineStarted);
  EnsurePlayer();
  ResetTextAndAudio();
  synthesizing_ = false;
  turn_.fetch_add(1);
  if (params.mode == 0 || params.mode == 2)
    StartOnlineEngine(params);
  if (params.mode == 1 || params.mode == 2)
    StartOfflineEngine(params);
}

// The player is used only for output modes 0 and 2. It is made once and reused across runs. A
// failed Init is only logged, and the run goes on. The source is held weakly, so the player does
// not keep the pipeline alive.
void RealtimeTTSPipeline::EnsurePlayer() {
  const int32_t output_mode = audio_output_mode_.load();
  if (output_mode != 0 && output_mode != 2)
    return;
  if (!player_)
    player_ = std::make_shared<RealtimeTTSPlayer>(dependencies_.registry);
  const int32_t result = player_->Init();
  if (result != 0) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]DoStart init tts player failed: %d",
             result);
  }
  player_->SetVolume(static_cast<int32_t>(volume_));
  player_->SetSource(std::weak_ptr<RealtimeTTSPlayerSource>(StrongSelf()));
}

// The previous online engine is dropped without CancelAll.
void RealtimeTTSPipeline::StartOnlineEngine(const RealtimeTTSParams& params) {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]DoStart create online engine");
  online_engine_.reset();
  if (dependencies_.engines.make_online) {
    online_engine_ = dependencies_.engines.make_online(
        std::weak_ptr<OnlineTTSPipelineListener>(StrongSelf()));
  }
  // Code 1 goes through the same path as an engine's failed answer, so the application sees the
  // mapped online init failure.
  if (!online_engine_) {
    // No engine to answer: the start fails later, as one that could not
    // initialise.
    PostTaskToMainQueue(FROM_HERE,
                        base::BindOnce(&RealtimeTTSPipeline::DoOnlinePipelineInitializeCompleted,
                                       StrongSelf(), 1));
    return;
  }
  OnlineTTSInitParams init;
  // strtoul reads the leading decimal digits: "1400000001" gives 1400000001, and a non-numeric id
  // gives 0.
  init.appid = static_cast<uint32_t>(std::strtoul(params.appId.c_str(), nullptr, 10));
  init.userid = params.userId;
  init.usersig = params.userSig;
  init.voice_name = params.voiceName;
  online_engine_->Initialize(init);
}

// The paths are copied under the mutex, because experimental calls may set them from any thread.
void RealtimeTTSPipeline::StartOfflineEngine(const RealtimeTTSParams& params) {
  OfflineTTSInitParams init;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    init.common_resource_path = offline_common_resource_path_;
    init.voice_resource_path = offline_voice_resource_path_;
  }
  init.voice_name = params.voiceName;
  // The engine is reused, with no new Initialize, only when it is ready and the paths and the
  // voice match the last attempt.
  if (offline_engine_ && offline_engine_ready_ && last_offline_init_params_ &&
      last_offline_init_params_->common_resource_path == init.common_resource_path &&
      last_offline_init_params_->voice_resource_path == init.voice_resource_path &&
      last_offline_init_params_->voice_name == init.voice_name) {
    LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]DoStart reuse offline engine");
    // In mode 2 the online answer may have started the run already.
    if (state_.load() != kStarting)
      return;
    serving_engine_ = 1;
    SetState(kStarted);
    NotifyStarted();
    TrySynthesizeNext();
    return;
  }
  // A changed setting, or an engine that never got ready, means cancelling and dropping the old
  // engine before making a new one.
  if (offline_engine_) {
    offline_engine_->CancelAll();
    offline_engine_.reset();
    offline_engine_ready_ = false;
  }
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]DoStart create offline engine");
  if (dependencies_.engines.make_offline) {
    offline_engine_ = dependencies_.engines.make_offline(
        std::weak_ptr<OfflineTTSPipelineListener>(StrongSelf()));
  }
  // The attempt is recorded even when no engine was made. The ready flag stays false, so a later
  // start only reuses the engine after its init succeeds.
  last_offline_init_params_ = init;
  offline_engine_ready_ = false;
  if (!offline_engine_) {
    PostTaskToMainQueue(FROM_HERE,
                        base::BindOnce(&RealtimeTTSPipeline::DoOfflinePipelineInitializeCompleted,
                                       StrongSelf(), 1));
    return;
  }
  offline_engine_->Initialize(init);
}

// May be called on any engine thread; the handling moves to the main queue.
void RealtimeTTSPipeline::OnOnlinePipelineInitializeCompleted(int32_t code) {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]OnOnlinePipelineInitializeCompleted code=%d",
           code);
  RunOrPostOnMainQueue(FROM_HERE,
                       base::BindOnce(&RealtimeTTSPipeline::DoOnlinePipelineInitializeCompleted,
                                      StrongSelf(), code));
}

// The offline engine's sample rate and channels are ignored here; only the status matters.
void RealtimeTTSPipeline::OnOfflinePipelineInitializeCompleted(int32_t status,
                                                               int32_t /*sample_rate*/,
                                                               int32_t /*channels*/) {
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts]OnOfflinePipelineInitializeCompleted status=%d", status);
  RunOrPostOnMainQueue(FROM_HERE,
                       base::BindOnce(&RealtimeTTSPipeline::DoOfflinePipelineInitializeCompleted,
                                      StrongSelf(), status));
}

// Answers that arrive outside kStarting are dropped, such as after a Stop, or in mode 2 after the
// other engine has already started or failed the run.
void RealtimeTTSPipeline::DoOnlinePipelineInitializeCompleted(int32_t code) {
  if (state_.load() != kStarting) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "[kelvora-tts]DoOnlinePipelineInitializeCompleted invalid state: %d", state_.load());
    return;
  }
  if (code == 0) {
    serving_engine_ = 0;
    SetState(kStarted);
    NotifyStarted();
    TrySynthesizeNext();
    return;
  }
  // In mode 2 a failed online init ends the run, and the offline answer that follows is then
  // ignored.
  ResetTextAndAudio();
  SetState(kIdle);
  NotifyCompleted(MapOnlineCode(code), kCompletionOnlineInitFailed);
}

// On success the engine is marked ready, which allows the next start with the same settings to
// reuse it. On failure it is dropped, so the next start makes a new one.
void RealtimeTTSPipeline::DoOfflinePipelineInitializeCompleted(int32_t status) {
  if (state_.load() != kStarting) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "[kelvora-tts]DoOfflinePipelineInitializeCompleted invalid state: %d",
             state_.load());
    return;
  }
  if (status == 0) {
    offline_engine_ready_ = true;
    serving_engine_ = 1;
    SetState(kStarted);
    NotifyStarted();
    TrySynthesizeNext();
    return;
  }
  const int32_t code = MapOfflineStatus(status);
  LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]offline init failed, error_code=%d",
           code);
  ResetTextAndAudio();
  offline_engine_ready_ = false;
  offline_engine_.reset();
  SetState(kIdle);
  NotifyCompleted(code, kCompletionOfflineInitFailed);
}

int32_t RealtimeTTSPipeline::Stop() {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts-api]Stop");
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(&RealtimeTTSPipeline::DoStop, StrongSelf()));
  return kOk;
}

// Stopping an idle pipeline posts no event. Otherwise both engines are cancelled and released, the
// player is uninitialised, and the completion is posted before the state returns to idle. Because
// the offline engine is released, the next start makes and initialises a new one.
void RealtimeTTSPipeline::DoStop() {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]DoStop");
  if (state_.load() == kIdle)
    return;
  if (offline_engine_) {
    offline_engine_->CancelAll();
    synthesizing_ = false;
    offline_engine_.reset();
    offline_engine_ready_ = false;
  }
  if (online_engine_) {
    online_engine_->CancelAll();
    synthesizing_ = false;
    online_engine_.reset();
  }
  if (player_)
    player_->Uninit();
  ResetTextAndAudio();
  turn_.fetch_add(1);
  NotifyCompleted(kCompletionOk, kCompletionStopped);
  SetState(kIdle);
}

// Pause and Resume never reach the queue and always return kNotSupported.
int32_t RealtimeTTSPipeline::Pause() {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts-api]Pause");
  return kNotSupported;
}

int32_t RealtimeTTSPipeline::Resume() {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts-api]Resume");
  return kNotSupported;
}

int32_t RealtimeTTSPipeline::Clear() {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts-api]Clear");
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(&RealtimeTTSPipeline::DoClear, StrongSelf()));
  return kOk;
}

// Unlike DoStop, the engines are kept, so a ready offline engine stays reusable.
void RealtimeTTSPipeline::CancelEngines() {
  if (offline_engine_) {
    offline_engine_->CancelAll();
    synthesizing_ = false;
  }
  if (online_engine_) {
    online_engine_->CancelAll();
    synthesizing_ = false;
  }
}

// Clear changes no state and posts no event. A started run stays started, with its text, requests
// and queued frames emptied.
void RealtimeTTSPipeline::DoClear() {
  CancelEngines();
  if (player_)
    player_->Clear();
  ResetTextAndAudio();
  turn_.fetch_add(1);
}

// Clearing input_ended_ means the run needs a new end of input before it can finish.
void RealtimeTTSPipeline::ResetTextAndAudio() {
  request_queue_.clear();
  input_ended_.store(false);
  text_buffer_.Clear();
  ClearFrameQueue();
}

// Drops pending text and audio, posts the completion, then returns to idle. The engines are kept.
void RealtimeTTSPipeline::FailRun(int32_t code, const std::string& msg) {
  ResetTextAndAudio();
  NotifyCompleted(code, msg);
  SetState(kIdle);
}

int32_t RealtimeTTSPipeline::SetVolume(float volume) {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts-api]SetVolume volume=%f", volume);
  RunOrPostOnMainQueue(FROM_HERE,
                       base::BindOnce(&RealtimeTTSPipeline::DoSetVolume, StrongSelf(), volume));
  return kOk;
}

// The float is truncated for the player and the gain: 75.6 sets 75, and 0.9 sets 0.
void RealtimeTTSPipeline::DoSetVolume(float volume) {
  volume_ = volume;
  if (player_)
    player_->SetVolume(static_cast<int32_t>(volume));
  // gain_ is changed only under gain_mutex_.
  std::lock_guard<std::mutex> lock(gain_mutex_);
  gain_->SetVolume(static_cast<int32_t>(volume));
}

int32_t RealtimeTTSPipeline::SetSpeed(float speed) {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts-api]SetSpeed speed=%f", speed);
  // Out-of-range speeds are refused on the caller's thread and never queued.
  if (speed < kMinSpeed || speed > kMaxSpeed) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "[kelvora-tts]SetSpeed invalid speed=%f, valid range is [%f, %f]", speed, kMinSpeed,
             kMaxSpeed);
    return kInvalidParam;
  }
  RunOrPostOnMainQueue(FROM_HERE,
                       base::BindOnce(&RealtimeTTSPipeline::DoSetSpeed, StrongSelf(), speed));
  return kOk;
}

void RealtimeTTSPipeline::DoSetSpeed(float speed) {
  speed_ = speed;
}

// Runs on the caller's thread rather than the main queue. It always returns an empty string, and
// each rejected input is only logged. For example,
// {"api":"setOfflineVoiceResourcePath","params":{"path":"voice-url"}} sets the voice path that the
// next offline start reads.
std::string RealtimeTTSPipeline::CallExperimentalAPI(const std::string& jsonParams) {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts-api]CallExperimentalAPI jsonParams=%s",
           jsonParams.c_str());
  experimental_result_.clear();
  if (jsonParams.empty()) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]callExperimentalAPI null jsonParams");
    return std::string();
  }
  std::optional<base::Value> value =
      base::JSONReader::Read(jsonParams, base::JSON_PARSE_RFC, kJsonDepth);
  if (!value) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]callExperimentalAPI invalid json: %s",
             jsonParams.c_str());
    return std::string();
  }
  // Valid JSON that is no object has no "api" either.
  const std::string* api = value->is_dict() ? value->GetDict().FindString("api") : nullptr;
  if (!api) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]callExperimentalAPI missing 'api': %s",
             jsonParams.c_str());
    return std::string();
  }
  // The value is known to be a dictionary here, because "api" was found in it.
  const base::Value::Dict* params = value->GetDict().FindDict("params");
  if (!params) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]%s missing 'params': %s",
             api->c_str(), jsonParams.c_str());
    return std::string();
  }
  ApplyExperimentalCall(*api, *params);
  return std::string();
}

// Unknown api names are logged and ignored. setOnlineTTSExtraParams replaces the stored dictionary
// with a copy.
void RealtimeTTSPipeline::ApplyExperimentalCall(const std::string& api,
                                                const base::Value::Dict& params) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  if (api == "setOnlineTTSExtraParams") {
    online_extra_params_ = base::Value(params.Clone());
  } else if (api == "setOfflineVoiceResourcePath" || api == "setOfflineCommonResourcePath") {
    const std::string* path = params.FindString("path");
    if (!path) {
      LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]%s missing 'path'", api.c_str());
      return;
    }
    LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]%s path=%s", api.c_str(), path->c_str());
    (api == "setOfflineVoiceResourcePath" ? offline_voice_resource_path_
                                          : offline_common_resource_path_) = *path;
  } else if (api == "setExtraSentenceDelimiters") {
    // A call without a "delimiters" list clears every extra delimiter. Non-string and empty
    // entries are skipped: ["。", 3, ""] keeps one.
    extra_sentence_delimiters_.clear();
    const base::Value::List* delimiters = params.FindList("delimiters");
    if (!delimiters) {
      LogPrint(LOG_INFO, __FILE__, __LINE__,
               "[kelvora-tts]setExtraSentenceDelimiters clear all extra delimiters");
      return;
    }
    for (const base::Value& delimiter : *delimiters) {
      if (delimiter.is_string() && !delimiter.GetString().empty())
        extra_sentence_delimiters_.push_back(delimiter.GetString());
    }
    LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]setExtraSentenceDelimiters count=%zu",
             extra_sentence_delimiters_.size());
  } else {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]callExperimentalAPI unknown api: %s",
             api.c_str());
  }
}

// The listener is copied under the mutex when the event is raised, and held weakly. If the
// application has dropped it by the time the task runs, the event is lost.
void RealtimeTTSPipeline::PostToListener(std::function<void(RealtimeTTSListener&)> call) {
  std::weak_ptr<RealtimeTTSListener> listener;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    listener = listener_;
  }
  dispatcher_->PostTask(FROM_HERE,
                        base::BindOnce(
                            [](const std::weak_ptr<RealtimeTTSListener>& weak,
                               const std::function<void(RealtimeTTSListener&)>& call) {
                              if (std::shared_ptr<RealtimeTTSListener> listener = weak.lock())
                                call(*listener);
                            },
                            std::move(listener), std::move(call)));
}

void RealtimeTTSPipeline::NotifyStarted() {
  PostToListener([](RealtimeTTSListener& listener) { listener.OnStarted(); });
}

void RealtimeTTSPipeline::NotifyPlaybackProgress(const std::string& textId,
                                                 const std::string& textSlice) {
  PostToListener([textId, textSlice](RealtimeTTSListener& listener) {
    listener.OnPlaybackProgress(textId, textSlice);
  });
}

// Counters follow mode_, so a mode 2 run is counted as online.
void RealtimeTTSPipeline::NotifyCompleted(int32_t code, const std::string& msg) {
  KeyMetricsReport* report = KeyMetricsReport::GetInstance();
  const bool offline = mode_.load() == 1;
  if (code == 0) {
    report->Add(KeyMetricsReport::kTtsBusiness,
                offline ? kMetricOfflineCompleted : kMetricOnlineCompleted, 1);
    // The RTF is only read while an offline engine is still held. DoStop releases the engine
    // before notifying, so a stopped offline run reports no RTF.
    if (offline && offline_engine_) {
      const OfflineRtfSummary summary = offline_engine_->GetRtfSummary();
      if (summary.p99_level >= 1 && summary.p99_level <= 4) {
        LogPrint(LOG_INFO, __FILE__, __LINE__,
                 "[kelvora-tts]report offline tts synthesis rtf, p99_rtf=%.3f level=%d "
                 "average_rtf=%.3f",
                 summary.p99_rtf, summary.p99_level, summary.average_rtf);
        // The p99 level is added as an offset from kMetricOfflineFailed: level 2 counts
        // kMetricOfflineFailed + 2.
        report->Add(KeyMetricsReport::kTtsBusiness,
                    kMetricOfflineFailed + static_cast<uint64_t>(summary.p99_level), 1);
      }
    }
  } else {
    report->Add(KeyMetricsReport::kTtsBusiness,
                offline ? kMetricOfflineFailed : kMetricOnlineFailed, 1);
  }
  // The report carries the app and user ids of the most recent DoStart.
  report->Report(KeyMetricsReport::kTtsBusiness, report_app_id_, report_user_id_);
  PostToListener([code, msg](RealtimeTTSListener& listener) { listener.OnCompleted(code, msg); });
}

}  // namespace tamrel::kelvora::tts
