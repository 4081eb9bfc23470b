/*
 * Runs one realtime recognition session over a WebSocket connection. The public calls Start, Stop
 * and the experimental settings post their work to the SDK main queue, where DoStart, DoStop and
 * every state change run. Each client is created with a ClientListener tagged with the current
 * client generation, and its events come back to OnWebSocketEvent on that queue; an event from an
 * earlier generation is dropped. Connection failures go to HandleError, which schedules a
 * reconnect on a one-shot timer or posts an error and resets the session. Listener callbacks leave
 * through PostToListener and the dispatcher, with recognition texts passing through the typing
 * emitter first.
 */
#include "sdk/kelvora/asr/qk_realtime_asr_impl.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_filter.h"
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_denoise_realtime_processor.h"
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_denoise_timeline_processor.h"
#include "sdk/hyx/ptt/websockets/websockets_client.h"
#include "sdk/kelvora/asr/asr_private_config.h"
#include "sdk/kelvora/asr/asr_request_query.h"
#include "sdk/kelvora/asr/realtime_asr_error_codes.h"
#include "sdk/kelvora/data_report/key_metrics_report.h"
#include "sdk/kelvora/kelvora_config_keys.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/init/sdk_version.h"
#include "tamrel_base/init/tamrel_base_init.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/repeating_timer.h"
#include "tamrel_base/service_registry.h"
#include "tamrel_base/system/system_info.h"

namespace tamrel::kelvora {
namespace {

// Sets how long the request stays valid: "expired" is the timestamp plus one day, e.g. 1700000000
// gives 1700086400.
constexpr int64_t kExpirySeconds = 86400;
// Reserved once in the constructor, before any audio is buffered.
constexpr size_t kSendBufferReserve = 2560;
// Bounds the nonce to 1..1000000000: a random value of 0 gives 1, and 999999999 gives 1000000000.
constexpr uint32_t kNonceModulo = 1000000000;
// Used when the config center has no port or GetInt returns no value.
constexpr int32_t kDefaultPort = 443;
constexpr int kFeedLogIntervalMs = 4000;
// Sent as a text frame without its terminating NUL, so 14 bytes go out.
constexpr char kEndMessage[] = R"({"type":"end"})";

const WebsocketOptions kConnectionOptions = {10, 10, 5};

// Renders flags as text for the log lines.
const char* Bool(bool value) {
  return value ? "true" : "false";
}

// True for any client-side error code and for the listed service codes. HandleError ends the
// session with an error at once for every other code.
bool IsReconnectable(int32_t code) {
  const auto has_code = [code](const AsrClientError& error) { return error.code == code; };
  return std::any_of(std::begin(kAsrClientErrors), std::end(kAsrClientErrors), has_code) ||
         std::find(std::begin(kAsrReconnectableServiceCodes),
                   std::end(kAsrReconnectableServiceCodes),
                   code) != std::end(kAsrReconnectableServiceCodes);
}

// The default client factory. An empty CA file path leaves the client's trust settings untouched.
std::shared_ptr<WebsocketsClientInterface> MakeWebsocketsClient(const std::string& ca_file) {
  auto client = std::make_shared<WebsocketsClient>();
  if (!ca_file.empty())
    client->SetTrustedCaFile(ca_file);
  return client;
}

// A generator seeded once per process from the system's entropy: an
// unseeded rand() gave every process the same nonces.
uint32_t ProcessRandom() {
  // std::mt19937 is not safe for concurrent use, so the lock serialises every draw.
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<uint32_t>(generator());
}

// Mode 0 gives the realtime processor; any other mode gives the timeline one.
std::shared_ptr<VoiceprintDenoiseProcessor> MakeVoiceprintProcessor(int32_t mode) {
  if (mode == 0)
    return VoiceprintDenoiseRealtimeProcessor::Create();
  return VoiceprintDenoiseTimelineProcessor::Create();
}

}  // namespace

// Moves one client's events to the SDK main queue, tagged with the client's
// generation. The connected event goes there too: the session's state,
// the send buffer included, belongs to that queue.
class QKRealtimeASRImpl::ClientListener final : public WebsocketsClientListener {
 public:
  // Holds the session weakly, so a live client does not keep a destroyed session alive.
  ClientListener(std::weak_ptr<QKRealtimeASRImpl> session, uint64_t generation)
      : session_(std::move(session)), generation_(generation) {}

  // Binds a strong reference into the task, so the session lives until the event is handled.
  // Events that arrive after the session is gone are dropped here.
  void OnEvent(uint32_t code, std::string payload) override {
    if (std::shared_ptr<QKRealtimeASRImpl> session = session_.lock()) {
      PostTaskToMainQueue(FROM_HERE,
                          base::BindOnce(&QKRealtimeASRImpl::OnWebSocketEvent, session,
                                         generation_, code, std::move(payload)));
    }
  }

 private:
  // Weak on purpose: the session owns the client, and the client holds this listener.
  const std::weak_ptr<QKRealtimeASRImpl> session_;
  // Compared with client_generation_ in OnWebSocketEvent to ignore events from a dropped client.
  const uint64_t generation_;
};

// static
std::shared_ptr<QKRealtimeASRImpl> QKRealtimeASRImpl::Create(
    RealtimeASRDependencies dependencies) {
  // Must be owned by a shared_ptr, because Start, Stop and the timers call shared_from_this and
  // weak_from_this.
  return std::make_shared<QKRealtimeASRImpl>(std::move(dependencies));
}

// Fills each dependency left empty with its production default, so a test can replace any single
// one.
QKRealtimeASRImpl::QKRealtimeASRImpl(RealtimeASRDependencies dependencies)
    : dependencies_(std::move(dependencies)), dispatcher_(MainThreadDispatcher::Create()) {
  if (!dependencies_.make_client)
    dependencies_.make_client = &MakeWebsocketsClient;
  if (!dependencies_.now_seconds)
    dependencies_.now_seconds = [] { return static_cast<int64_t>(std::time(nullptr)); };
  if (!dependencies_.random)
    dependencies_.random = &ProcessRandom;
  if (!dependencies_.dump_writer)
    dependencies_.dump_writer = DumpWriter::GetInstance();
  if (!dependencies_.registry)
    dependencies_.registry = ServiceRegistry::GetInstance();
  if (!dependencies_.prepare_denoise) {
    dependencies_.prepare_denoise = [](QKDenoiseProcessor& processor, int32_t strategy,
                                       int32_t rate, int32_t channels) {
      return processor.SetStrategy(strategy, rate, channels);
    };
  }
  if (!dependencies_.make_voiceprint_processor)
    dependencies_.make_voiceprint_processor = &MakeVoiceprintProcessor;
  feed_log_limiter_.Init(kFeedLogIntervalMs);
  // Initialises the base library before the version is logged.
  InitializeTamrelBase(TamrelBaseConfig());
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]QKRealtimeASRImpl created, SDK version: %s",
           SdkVersionString().c_str());
  send_buffer_.reserve(kSendBufferReserve);
}

// A session still running or stopping is reset without a stopped event.
QKRealtimeASRImpl::~QKRealtimeASRImpl() {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]QKRealtimeASRImpl destroyed");
  if (is_running_.load() || is_stopping_.load())
    ResetSession();
}

// The emitter is created on the first call only, bound weakly to this session. Later calls only
// replace the listener.
void QKRealtimeASRImpl::SetListener(const std::shared_ptr<RealtimeASRListener>& listener) {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]%s", "SetListener");
  std::lock_guard<std::mutex> lock(listener_mutex_);
  listener_ = listener;
  if (!typing_emitter_) {
    typing_emitter_ = TypingEmitter::Create(
        base::BindRepeating(&QKRealtimeASRImpl::OnTypingEmitted, weak_from_this()));
    typing_emitter_->SetStepInterval(settings_.typing_step_interval_ms());
  }
}

// Copied under the lock, because SetListener can replace the fields from another thread.
std::shared_ptr<TypingEmitter> QKRealtimeASRImpl::emitter() {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  return typing_emitter_;
}

// The early return is only a fast path. DoStart checks is_running_ again on the main queue, since
// two Start calls can both pass this check.
void QKRealtimeASRImpl::Start(const RealtimeASRStartParams& params) {
  SystemInfo::Initialize();
  // The signature is a credential: only its length is logged.
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-asr]%s sdk_app_id:%s user_sig_len:%zu voice_id:%s source_language:%s "
           "enable_custom_capture:%s experimental_request_params:%s",
           "Start", params.sdk_app_id.c_str(), params.user_sig.size(), params.voice_id.c_str(),
           params.source_language.c_str(), Bool(params.enable_custom_capture),
           settings_.extra_request_params().c_str());
  if (is_running_.load())
    return;
  RunOrPostOnMainQueue(FROM_HERE,
                       base::BindOnce(&QKRealtimeASRImpl::DoStart, shared_from_this(), params));
}

// A Stop while not running, including during the stop wait, does nothing.
void QKRealtimeASRImpl::Stop() {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]%s", "Stop");
  if (is_running_.load())
    RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(&QKRealtimeASRImpl::DoStop, shared_from_this()));
}

// Always returns an empty string, which the tests expect. Unparsable JSON is ignored without a log
// line.
std::string QKRealtimeASRImpl::CallExperimentalAPI(const std::string& json) {
  std::optional<ExperimentalCall> call = ParseExperimentalCall(json);
  if (!call)
    return std::string();
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]callExperimentalAPI json: %s",
           json.c_str());
  if (call->api == "setExtraParams") {
    settings_.ApplyExtraParams(call->params);
  } else if (call->api == "setPrivateConfig") {
    ApplyPrivateConfig(call->params, ConfigCenter::GetInstance());
  } else if (call->api == "enableVoiceprintDenoise") {
    EnableVoiceprintDenoise(call->params);
  } else {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-asr]callExperimentalAPI unknown api: %s",
             call->api.c_str());
  }
  return std::string();
}

// When the mode changed and "enable" was given, ApplyVoiceprintSetting is posted twice. When the
// mode changed and "enable" was not given, ApplyVoiceprintSetting is posted first and
// EnsureVoiceprintProcessor second.
void QKRealtimeASRImpl::EnableVoiceprintDenoise(const base::Value::Dict& params) {
  const AsrExperimentalSettings::VoiceprintChange change = settings_.ApplyVoiceprintParams(params);
  // The task holds a strong reference, so the session outlives the posted call.
  const auto post = [this](void (QKRealtimeASRImpl::*operation)()) {
    RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(operation, shared_from_this()));
  };
  if (change.mode_changed)
    post(&QKRealtimeASRImpl::ApplyVoiceprintSetting);
  if (change.enable_given)
    post(&QKRealtimeASRImpl::ApplyVoiceprintSetting);
  else
    post(&QKRealtimeASRImpl::EnsureVoiceprintProcessor);
}

// Keeps the processor and refreshes its config when the mode is unchanged. Otherwise it stops the
// old processor and builds one for the new mode. The factory may return null, in which case the
// config is not applied.
void QKRealtimeASRImpl::EnsureVoiceprintProcessor() {
  const int32_t mode = settings_.voiceprint_mode();
  if (voiceprint_processor_ && processor_mode_ == mode) {
    voiceprint_processor_->SetConfig(settings_.voiceprint_config());
    return;
  }
  if (voiceprint_processor_) {
    voiceprint_processor_->StopDetection();
    voiceprint_processor_.reset();
    voiceprint_detecting_ = false;
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-asr]voiceprint processor recreated for mode %d", mode);
  }
  voiceprint_processor_ = dependencies_.make_voiceprint_processor(mode);
  processor_mode_ = mode;
  if (voiceprint_processor_)
    voiceprint_processor_->SetConfig(settings_.voiceprint_config());
}

// Starts detection here only while a session runs; DoStart starts it for a later session.
void QKRealtimeASRImpl::ApplyVoiceprintSetting() {
  if (!settings_.voiceprint_enabled()) {
    if (voiceprint_detecting_ && voiceprint_processor_) {
      voiceprint_processor_->StopDetection();
      voiceprint_detecting_ = false;
      LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]voiceprint filter stopped at runtime");
    }
    return;
  }
  EnsureVoiceprintProcessor();
  if (voiceprint_processor_ && is_running_.load() && !voiceprint_detecting_) {
    voiceprint_processor_->StartDetection();
    voiceprint_detecting_ = true;
    LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]voiceprint filter started at runtime");
  }
  // Word timings are asked for when a connection opens: a timeline
  // processor needs a connection that asked.
  if (voiceprint_detecting_ && voiceprint_processor_ && voiceprint_processor_->IsTimeline() &&
      connected_ && !word_info_requested_ && !is_reconnecting_) {
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-asr]voiceprint denoise needs word_info, reconnecting");
    ScheduleReconnect();
  }
}

// Creates the timer on the main queue on first use. The timer repeats, so each callback passed
// here stops it when it first fires.
void QKRealtimeASRImpl::StartOneShot(std::shared_ptr<RepeatingTimer>* timer, int64_t delay_ms,
                                     void (QKRealtimeASRImpl::*fired)()) {
  if (!*timer)
    *timer = std::make_shared<RepeatingTimer>(MainQueue());
  (*timer)->Start(FROM_HERE, base::TimeDelta::FromMilliseconds(delay_ms),
                  base::BindRepeating(fired, weak_from_this()));
}

// Runs on the main queue. It resets per-session state, applies the denoise and voiceprint settings
// as they stand at this moment, and connects.
void QKRealtimeASRImpl::DoStart(const RealtimeASRStartParams& params) {
  AudioRuvoDspFilter::GetInstance()->Initialize();
  // A start during the stop wait ends the earlier session without its
  // stopped event.
  if (is_stopping_.load())
    ResetSession();
  if (is_running_.load())
    return;
  send_buffer_.clear();
  fed_buffer_.clear();
  fed_rate_ = 0;
  fed_channels_ = 0;
  connected_ = false;
  is_running_.store(true);
  stream_ms_ = 0;
  // Recomputed in OnConnected from stream_ms_ and the buffered audio.
  connection_offset_ms_ = 0;
  has_pending_result_ = false;
  voice_id_ = params.voice_id;
  saved_params_ = params;
  KeyMetricsReport::GetInstance()->CountOnce(KeyMetricsReport::kAsrBusiness, kMetricStarted);
  custom_capture_ = params.enable_custom_capture;
  if (std::shared_ptr<TypingEmitter> typing = emitter())
    typing->SetStepInterval(settings_.typing_step_interval_ms());
  if (!resampler_)
    resampler_ = audio::AudioResampleInterface::Create();
  // The strategy is read at each start, so a setExtraParams call made before Start takes effect
  // for that session.
  ApplyDenoiseStrategy(settings_.denoise_strategy());
  if (settings_.voiceprint_enabled()) {
    EnsureVoiceprintProcessor();
    if (voiceprint_processor_) {
      voiceprint_processor_->StartDetection();
      voiceprint_detecting_ = true;
    }
  }
  // With custom capture on, audio only comes from FeedPcmData; otherwise the microphone is
  // started.
  if (!custom_capture_)
    StartMicCapture();
  ConnectToServer(params);
  // The heartbeat compares against this time, so the first heartbeat counts from the start.
  last_audio_time_ = base::TimeTicks::Now();
  if (!heartbeat_timer_)
    heartbeat_timer_ = std::make_shared<RepeatingTimer>(MainQueue());
  heartbeat_timer_->Start(FROM_HERE, base::TimeDelta::FromMilliseconds(kHeartbeatPeriodMs),
                          base::BindRepeating(&QKRealtimeASRImpl::SendSilenceHeartbeat,
                                              weak_from_this()));
}

// Marks the session stopping before it ends. Without a connection, the stopped event comes at
// once. With one, the fed tail and buffer are sent, then the end message, and the session waits up
// to kStopWaitMs. The wait ends through OnStopTimeout, or through HandleError when the connection
// closes.
void QKRealtimeASRImpl::DoStop() {
  if (!is_running_.load())
    return;
  is_running_.store(false);
  is_stopping_.store(true);
  if (std::shared_ptr<TypingEmitter> typing = emitter())
    typing->FinishAll();
  if (!connected_) {
    NotifyStopped();
    ResetSession();
    return;
  }
  ProcessFedTail();
  FlushSendBuffer();
  SendEndMessage();
  StartOneShot(&stop_timer_, kStopWaitMs, &QKRealtimeASRImpl::OnStopTimeout);
}

// Does nothing when no client exists, e.g. while a reconnect is pending.
void QKRealtimeASRImpl::SendEndMessage() {
  if (client_) {
    client_->Send(reinterpret_cast<const uint8_t*>(kEndMessage), sizeof(kEndMessage) - 1,
                  kWebsocketText);
  }
}

// Stops the repeating timer first, so it fires only once. It ends the session only if the stop is
// still pending.
void QKRealtimeASRImpl::OnStopTimeout() {
  stop_timer_->Stop();
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]OnStopTimeout fired, is_stopping_=%s",
           Bool(is_stopping_.load()));
  if (is_stopping_.load()) {
    NotifyStopped();
    ResetSession();
  }
}

// Returns every field to its idle state. It posts no listener event itself: callers notify first
// where an event is owed.
void QKRealtimeASRImpl::ResetSession() {
  connected_ = false;
  is_running_.store(false);
  is_stopping_.store(false);
  is_reconnecting_ = false;
  reconnect_times_ = 0;
  if (reconnect_timer_)
    reconnect_timer_->Stop();
  if (stop_timer_)
    stop_timer_->Stop();
  if (std::shared_ptr<TypingEmitter> typing = emitter())
    typing->Reset();
  if (voiceprint_detecting_ && voiceprint_processor_) {
    voiceprint_processor_->StopDetection();
    voiceprint_detecting_ = false;
  }
  StopMicCapture();
  dependencies_.dump_writer->RestartDumpFile(kSendDumpPoint, InstanceTag());
  if (heartbeat_timer_)
    heartbeat_timer_->Stop();
  // Raises the generation, so client events already queued are ignored from here on.
  DropClient();
  denoise_.reset();
  applied_denoise_strategy_ = 0;
  send_buffer_.clear();
  fed_buffer_.clear();
  fed_rate_ = 0;
  fed_channels_ = 0;
  has_pending_result_ = false;
  pending_result_ = RealtimeASRMessage();
  // Segment ids restart at "0" for the next session.
  next_segment_id_ = 0;
  current_segment_id_ = 0;
  last_server_index_ = -1;
}

// The generation rises even when there is no client, so any event already posted by an earlier
// client fails the check in OnWebSocketEvent.
void QKRealtimeASRImpl::DropClient() {
  ++client_generation_;
  if (!client_)
    return;
  client_->SetListener(std::weak_ptr<WebsocketsClientListener>());
  client_->Close();
  client_->Uninit();
  client_.reset();
  client_listener_.reset();
}

// Always drops the previous client first, so the new listener carries the generation DropClient
// just raised.
void QKRealtimeASRImpl::ConnectToServer(const RealtimeASRStartParams& params) {
  ConfigCenter* config = ConfigCenter::GetInstance();
  DropClient();
  client_ = dependencies_.make_client(config->GetString(kConfigKeyTlsExtraCaFile, ""));
  client_->Init();
  client_listener_ = std::make_shared<ClientListener>(weak_from_this(), client_generation_);
  client_->SetListener(client_listener_);

  WebsocketConnectParams request;
  request.host = UsesMainRecognitionHost(params.sdk_app_id)
                     ? config->GetString(kConfigKeyAsrHost, KELVORA_ASR_HOST)
                     : config->GetString(kConfigKeyAsrIntlHost, KELVORA_ASR_INTL_HOST);
  // Falls back to 443 when the config has no port value.
  request.port = static_cast<int32_t>(
      config->GetInt(kConfigKeyAsrPort, true, kDefaultPort).value.value_or(kDefaultPort));
  request.path = "/asr/v2/" + params.sdk_app_id;
  request.query = BuildRequestQuery(params);
  request.use_ssl = true;
  request.headers["X-PEMZ-SdkAppId"] = params.sdk_app_id;
  // The signature goes in a header as well as in the query; only its redacted form is logged.
  request.headers["X-PEMZ-UserSig"] = params.user_sig;
  // The signature is a credential: the logged query carries "***" instead.
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-asr]%s url:%s port:%d req_path:%s req_http_param:%s", "ConnectToServer",
           request.host.c_str(), request.port, request.path.c_str(),
           RedactQuery(request.query).c_str());
  client_->ConnectToServer(request, kConnectionOptions);
}

// Builds, for example,
// "platform=…&version=…&secretid=app-e2e&timestamp=T&expired=T+86400&nonce=N&signature=…&voice_format=1&voice_id=voice-e2e&language=en&engine_model_type=bigmodel&needvad=1".
// The language parameter is skipped when it is empty. Extra parameters come next, and word_info
// comes last.
std::string QKRealtimeASRImpl::BuildRequestQuery(const RealtimeASRStartParams& params) {
  const int64_t timestamp = dependencies_.now_seconds();
  const uint32_t nonce = dependencies_.random() % kNonceModulo + 1;
  std::string query = "platform=" + SystemInfo::GetPlatformName();
  query += "&version=" + PercentEncode(SdkVersionString());
  query += "&secretid=" + PercentEncode(params.sdk_app_id);
  query += "&timestamp=" + std::to_string(timestamp);
  query += "&expired=" + std::to_string(timestamp + kExpirySeconds);
  query += "&nonce=" + std::to_string(nonce);
  query += "&signature=" + PercentEncode(params.user_sig);
  query += "&voice_format=1";
  query += "&voice_id=" + PercentEncode(params.voice_id);
  if (!params.source_language.empty())
    query += "&language=" + PercentEncode(params.source_language);
  query += "&engine_model_type=bigmodel";
  query += "&needvad=1";
  query = AppendExtraRequestParams(query, settings_.extra_request_params());
  // Recorded as a side effect: ApplyVoiceprintSetting reads it to decide whether a timeline
  // processor needs a new connection.
  word_info_requested_ =
      voiceprint_detecting_ && voiceprint_processor_ && voiceprint_processor_->IsTimeline();
  if (word_info_requested_)
    query += "&word_info=1";
  return query;
}

// Handles connected, message and receive time-out events; every other code counts as a connect
// error. Events from stale generations, or arriving with no client, are ignored.
void QKRealtimeASRImpl::OnWebSocketEvent(uint64_t generation, uint32_t code,
                                         const std::string& payload) {
  if (generation != client_generation_ || !client_)
    return;
  switch (code) {
    case kWebsocketEventConnected:
      OnConnected();
      break;
    case kWebsocketEventMessage:
      ParseResponse(payload);
      break;
    case kWebsocketEventReceiveTimeout:
      HandleError(kAsrHeartbeatTimeout.code, kAsrHeartbeatTimeout.message);
      break;
    default:
      HandleError(kAsrConnectError.code, kAsrConnectError.message);
      break;
  }
}

void QKRealtimeASRImpl::OnConnected() {
  connected_ = true;
  // The session time of the first sample this connection carries: what is
  // still buffered goes out first.
  connection_offset_ms_ = stream_ms_ - send_buffer_.size() / 16;
  if (is_reconnecting_) {
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-asr]reconnect success, reconnect_times_ was %d pcm_cache_samples=%zu",
             reconnect_times_, send_buffer_.size());
    reconnect_times_ = 0;
    is_reconnecting_ = false;
  }
  // Posted on every connection, reconnects included, so a reconnected session reports "started"
  // twice.
  NotifyRealtimeASRStarted(voice_id_);
}

// While stopping, any error ends the session with its stopped event. A session that is not running
// just resets. Otherwise the error leads to a reconnect, or to an error event and a reset.
void QKRealtimeASRImpl::HandleError(int32_t code, const std::string& text) {
  LogPrint(LOG_WARNING, __FILE__, __LINE__,
           "[kelvora-asr]HandleError code=%d msg=%s is_running_=%s is_stopping_=%s "
           "is_reconnecting_=%s reconnect_times_=%d",
           code, text.c_str(), Bool(is_running_.load()), Bool(is_stopping_.load()),
           Bool(is_reconnecting_), reconnect_times_);
  if (is_stopping_.load()) {
    // The stop the application asked for still ends with its stopped event.
    NotifyStopped();
    ResetSession();
    return;
  }
  if (!is_running_.load()) {
    ResetSession();
    return;
  }
  // Signed on purpose: a maximum of 0 or below allows no attempt.
  const int32_t max_attempts = settings_.max_reconnect_times();
  // Failures of a reconnect attempt land here whatever their code. With a maximum of 3, the
  // attempts counted 1, 2 and 3 are made, and the fourth failure reports the exhausted error.
  if (is_reconnecting_) {
    if (reconnect_times_ < max_attempts) {
      ScheduleReconnect();
      return;
    }
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "[kelvora-asr]reconnect exhausted, give up. last_error_code=%d", code);
    is_reconnecting_ = false;
    reconnect_times_ = 0;
    NotifyError(code, kAsrReconnectExhaustedPrefix + text);
    ResetSession();
    return;
  }
  if (IsReconnectable(code) && reconnect_times_ < max_attempts) {
    ScheduleReconnect();
    return;
  }
  NotifyError(code, text);
  ResetSession();
}

// Raises the attempt count before the attempt. It drops the client at once and connects again
// after kReconnectDelayMs.
void QKRealtimeASRImpl::ScheduleReconnect() {
  ++reconnect_times_;
  is_reconnecting_ = true;
  connected_ = false;
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-asr]ScheduleReconnect reconnect_times=%d/%d delay_ms=%d", reconnect_times_,
           settings_.max_reconnect_times(), static_cast<int>(kReconnectDelayMs));
  DropClient();
  // The interim text of the current segment is delivered as final. The next result then starts a
  // new segment id, because the service's numbering restarts on the new connection.
  if (has_pending_result_ && !pending_result_.sourceText.empty()) {
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-asr]reconnect: flush unstable result as stable, segment_id=%s",
             pending_result_.segmentId.c_str());
    pending_result_.isCompleted = true;
    NotifyReceiveRealtimeASRMessage(pending_result_);
    next_segment_id_ = current_segment_id_ + 1;
  }
  has_pending_result_ = false;
  pending_result_ = RealtimeASRMessage();
  last_server_index_ = -1;
  StartOneShot(&reconnect_timer_, kReconnectDelayMs, &QKRealtimeASRImpl::OnReconnectTimerFired);
}

// Reconnects with the saved parameters, so the query gets a fresh timestamp and nonce.
void QKRealtimeASRImpl::OnReconnectTimerFired() {
  reconnect_timer_->Stop();
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-asr]OnReconnectTimerFired, reconnecting with saved_params_ voice_id=%s "
           "reconnect_times=%d",
           saved_params_.voice_id.c_str(), reconnect_times_);
  ConnectToServer(saved_params_);
}

// Reads the listener under the lock but holds it weakly. A listener released before the task runs
// receives nothing.
void QKRealtimeASRImpl::PostToListener(std::function<void(RealtimeASRListener&)> call) {
  std::weak_ptr<RealtimeASRListener> listener;
  {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    listener = listener_;
  }
  dispatcher_->PostTask(FROM_HERE,
                        base::BindOnce(
                            [](const std::weak_ptr<RealtimeASRListener>& weak,
                               const std::function<void(RealtimeASRListener&)>& call) {
                              if (std::shared_ptr<RealtimeASRListener> listener = weak.lock())
                                call(*listener);
                            },
                            std::move(listener), std::move(call)));
}

// Counts the key and reports it with the session's app id and voice id.
void QKRealtimeASRImpl::ReportMetric(uint64_t key) {
  KeyMetricsReport* report = KeyMetricsReport::GetInstance();
  report->Add(KeyMetricsReport::kAsrBusiness, key, 1);
  report->Report(KeyMetricsReport::kAsrBusiness, saved_params_.sdk_app_id, voice_id_);
}

void QKRealtimeASRImpl::NotifyRealtimeASRStarted(const std::string& voice_id) {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]%s voice_id:%s",
           "NotifyRealtimeASRStarted", voice_id.c_str());
  PostToListener([voice_id](RealtimeASRListener& listener) { listener.OnStarted(voice_id); });
}

// Goes through the typing emitter, which hands texts back to OnTypingEmitted for delivery.
void QKRealtimeASRImpl::NotifyReceiveRealtimeASRMessage(const RealtimeASRMessage& message) {
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-asr]%s segment_id:%s is_completed:%s source_text:%s",
           "NotifyReceiveRealtimeASRMessage", message.segmentId.c_str(),
           Bool(message.isCompleted), message.sourceText.c_str());
  if (std::shared_ptr<TypingEmitter> typing = emitter())
    typing->Emit(message);
}

// Delivers the emitter's current text and completion flag in a copy of the original message.
void QKRealtimeASRImpl::OnTypingEmitted(const RealtimeASRMessage& message,
                                        const std::string& text, bool completed) {
  RealtimeASRMessage shown = message;
  shown.sourceText = text;
  shown.isCompleted = completed;
  PostToListener([shown](RealtimeASRListener& listener) { listener.OnMessage(shown); });
}

// Also reports the stopped metric.
void QKRealtimeASRImpl::NotifyStopped() {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]NotifyStopped");
  PostToListener([](RealtimeASRListener& listener) { listener.OnStopped(); });
  ReportMetric(kMetricStopped);
}

// Also reports the error metric.
void QKRealtimeASRImpl::NotifyError(int32_t code, const std::string& message) {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]NotifyError error_code:%d error_msg:%s",
           code, message.c_str());
  PostToListener(
      [code, message](RealtimeASRListener& listener) { listener.OnError(code, message); });
  ReportMetric(kMetricError);
}

// Volumes go to the listener directly, without the typing emitter.
void QKRealtimeASRImpl::NotifyVolume(int32_t level) {
  PostToListener([level](RealtimeASRListener& listener) { listener.OnVolume(level); });
}

}  // namespace tamrel::kelvora
