/*
 * Runs online text-to-speech requests over a server-sent-event stream and decodes the Ogg Opus
 * audio events into 16-bit PCM chunks for a listener. The public calls Initialize, Synthesize and
 * CancelAll log their input and hand the work to the SDK main queue. Each request gets a fresh
 * SseClient and a RequestListener tagged with a rising serial, and the listener posts the client's
 * callbacks back to the main queue. current_serial_ is the shared guard: events and finishes whose
 * serial no longer matches belong to a dropped request, so they are discarded or only completed.
 * State goes from kIdle to kReady on a valid Initialize, to kSynthesizing for each request, and
 * back to kReady when that request finishes, fails to start or is cancelled.
 */
#include "sdk/kelvora/tts/online/online_tts_pipeline.h"

#include <cinttypes>
#include <cstring>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/json/json_reader.h"
#include "platform/base/json/json_writer.h"
#include "platform/base/location.h"
#include "platform/base/strings/base64.h"
#include "sdk/kelvora/kelvora_config_keys.h"
#include "sdk/kelvora/tts/online/online_tts_request.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"

namespace tamrel::kelvora::tts {
namespace {

// Limit, in milliseconds, for establishing the connection, passed as connect_timeout_ms on every
// request.
constexpr int64_t kConnectTimeoutMs = 10000;
// In this file the value is only written to the DoSynthesize log line.
constexpr int kRequestSampleRate = 16000;

// Yields the redacted JSON of extra_params when it is a dictionary, else an empty string, so the
// %s in both log lines always gets a valid string.
std::string ExtraParamsForLog(const OnlineSynthesisRequest& request) {
  return request.extra_params && request.extra_params->is_dict()
             ? RedactedJson(request.extra_params->GetDict())
             : std::string();
}

}  // namespace

// The listener of one request's client: it tags what the client reports
// with the request's serial number and turn, and posts it to the SDK main
// queue with a strong reference to the pipeline.
class OnlineTTSPipeline::RequestListener : public SseClientListener {
 public:
  // Holds the pipeline weakly so the client's listener does not keep the pipeline alive; each
  // callback locks it and binds the strong reference into the posted task, keeping the pipeline
  // alive until that task runs.
  RequestListener(std::weak_ptr<OnlineTTSPipeline> pipeline, uint64_t serial, int64_t turn_id)
      : pipeline_(std::move(pipeline)), serial_(serial), turn_id_(turn_id) {}

  void OnSseEvent(const SseEvent& event) override {
    std::shared_ptr<OnlineTTSPipeline> pipeline = pipeline_.lock();
    if (!pipeline)
      return;
    RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(&OnlineTTSPipeline::OnSseEvent,
                                                   std::move(pipeline), serial_, event));
  }
  // Raw data is ignored: only parsed events and the final finish matter to the pipeline.
  void OnSseData(const char*, size_t) override {}
  // The turn travels with the finish so that a request that was replaced or cancelled can still be
  // completed under its own turn, not the current one.
  void OnSseFinish(int32_t error_code, const SseResponse& response) override {
    std::shared_ptr<OnlineTTSPipeline> pipeline = pipeline_.lock();
    if (!pipeline)
      return;
    RunOrPostOnMainQueue(FROM_HERE,
                         base::BindOnce(&OnlineTTSPipeline::OnSseFinish, std::move(pipeline),
                                        serial_, turn_id_, error_code, response));
  }

 private:
  const std::weak_ptr<OnlineTTSPipeline> pipeline_;
  // Compared with current_serial_ on the main queue to tell this request's reports from those of
  // the running request.
  const uint64_t serial_;
  const int64_t turn_id_;
};

// static
std::shared_ptr<OnlineTTSPipeline> OnlineTTSPipeline::Create(
    std::weak_ptr<OnlineTTSPipelineListener> listener) {
  // Always owned by a shared_ptr, because the methods call shared_from_this and weak_from_this.
  return std::shared_ptr<OnlineTTSPipeline>(new OnlineTTSPipeline(std::move(listener)));
}

OnlineTTSPipeline::OnlineTTSPipeline(std::weak_ptr<OnlineTTSPipelineListener> listener)
    : listener_(std::move(listener)) {}

OnlineTTSPipeline::~OnlineTTSPipeline() {
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts][online]OnlineTTSPipeline::~OnlineTTSPipeline");
}

// Guarded by the mutex because Synthesize reads the state on the calling thread before any hop to
// the main queue, while the Do methods change it there.
int32_t OnlineTTSPipeline::state() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return state_;
}

// Logs and stores only real transitions; setting the same state again is silent.
void OnlineTTSPipeline::SetState(int32_t state) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (state_ == state)
    return;
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts][online]status changed: %d -> %d", state_,
           state);
  state_ = state;
}

// Returns at once; the outcome arrives later through OnOnlinePipelineInitializeCompleted.
void OnlineTTSPipeline::Initialize(const OnlineTTSInitParams& params) {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts][online]Initialize appid=%u userid=%s",
           params.appid, params.userid.c_str());
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(&OnlineTTSPipeline::DoInitialize,
                                                 shared_from_this(), params));
}

// Reports code 3 when already initialized, 2 when appid is zero or userid or usersig is empty, and
// 0 after storing the credentials; voice_name may be empty.
void OnlineTTSPipeline::DoInitialize(OnlineTTSInitParams params) {
  const int32_t state = this->state();
  if (state != kIdle) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "[kelvora-tts][online]DoInitialize invalid state: %d (expected kIdle)", state);
    ReportInitialize(3);
    return;
  }
  if (params.appid == 0 || params.userid.empty() || params.usersig.empty()) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "[kelvora-tts][online]DoInitialize invalid params: appid=%u userid_empty=%d "
             "usersig_empty=%d",
             params.appid, params.userid.empty() ? 1 : 0, params.usersig.empty() ? 1 : 0);
    SetState(kIdle);
    ReportInitialize(2);
    return;
  }
  appid_ = params.appid;
  userid_ = std::move(params.userid);
  usersig_ = std::move(params.usersig);
  voice_name_ = std::move(params.voice_name);
  SetState(kReady);
  ReportInitialize(0);
}

// Returns 3 without queueing anything while idle or synthesizing; 0 means only that the request
// was queued, and its result comes through OnOnlineSynthesizeCompleted. DoSynthesize does not
// check the state again.
int32_t OnlineTTSPipeline::Synthesize(OnlineSynthesisRequest request) {
  const std::string extra = ExtraParamsForLog(request);
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts][online]Synthesize text_id=%s turn_id=%" PRId64
           " textLength=%zu speed=%f volume=%f extra_params=%s",
           request.text_id.c_str(), request.turn_id, request.text.size(),
           static_cast<double>(request.speed), static_cast<double>(request.volume),
           extra.c_str());
  const int32_t state = this->state();
  if (state == kIdle || state == kSynthesizing) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "[kelvora-tts][online]Synthesize invalid state: %d (kIdle or kSynthesizing)", state);
    return 3;
  }
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(&OnlineTTSPipeline::DoSynthesize,
                                                 shared_from_this(), std::move(request)));
  return 0;
}

// The URL is the configured base, or the compiled default, with kPath appended.
void OnlineTTSPipeline::DoSynthesize(OnlineSynthesisRequest request) {
  ConfigCenter* config = ConfigCenter::GetInstance();
  const std::string url =
      config->GetString(kConfigKeyTtsOnlineBaseUrl, KELVORA_TTS_ONLINE_BASE_URL) + kPath;
  const std::string extra = ExtraParamsForLog(request);
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts][online]DoSynthesize start sse request, text_id=%s turn_id=%" PRId64
           " textLength=%zu text=%s speed=%f volume=%f extra_params=%s appid=%u userid=%s "
           "voice_name=%s sample_rate=%d",
           request.text_id.c_str(), request.turn_id, request.text.size(), request.text.c_str(),
           static_cast<double>(request.speed), static_cast<double>(request.volume),
           extra.c_str(), appid_, userid_.c_str(), voice_name_.c_str(), kRequestSampleRate);

  // Clears the decoder and both error records so that leftovers from the previous stream cannot
  // affect this one.
  SetState(kSynthesizing);
  reader_.Reset();
  audio_stream_error_ = false;
  error_event_result_.reset();

  SseRequest sse_request;
  sse_request.url = url;
  sse_request.method = "POST";
  sse_request.headers["Content-Type"] = "application/json";
  sse_request.connect_timeout_ms = kConnectTimeoutMs;
  sse_request.timeout_ms = 0;
  // The body carries the user signature: the peer must prove who it is.
  sse_request.verify_tls = true;
  sse_request.ca_file = config->GetString(kConfigKeyTlsExtraCaFile, "");

  const OnlineTTSInitParams init{appid_, userid_, usersig_, voice_name_};
  const base::Value::Dict body = BuildTtsRequestBody(request, init);
  // If serialization fails the request still goes out, with an empty body.
  if (!base::JSONWriter::Write(base::Value(body.Clone()), &sse_request.body)) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "[kelvora-tts][online]BuildTtsRequest serialize request json failed");
    sse_request.body.clear();
  }
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts][online]DoSynthesize request body=%s",
           RedactedJson(body).c_str());

  // The turn and text id stamp every chunk and the final completion. The serial is raised before
  // the new listener is made, so a previous client's posted callbacks carry a smaller serial; for
  // example, the old request has 4 and the new one 5, so events tagged 4 are dropped.
  turn_id_ = request.turn_id;
  text_id_ = request.text_id;
  current_serial_ = ++last_serial_;

  // Stops any previous client before it is replaced.
  DropClient();
  request_.listener = std::make_shared<RequestListener>(weak_from_this(), current_serial_,
                                                        turn_id_);
  request_.client = std::make_unique<SseClient>();
  request_.client->SetListener(request_.listener);
  // On a failed start the serial drops to 0 so nothing tagged with this listener counts, the state
  // returns to kReady and the failure is reported at once.
  if (!request_.client->Start(sse_request)) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "[kelvora-tts][online]DoSynthesize sse client start failed, text_id=%s",
             text_id_.c_str());
    current_serial_ = 0;
    SetState(kReady);
    const OnlineTtsResult failed = SseStartFailedResult();
    ReportCompleted(turn_id_, failed.code, failed.message);
  }
}

void OnlineTTSPipeline::CancelAll() {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts][online]CancelAll");
  RunOrPostOnMainQueue(FROM_HERE,
                       base::BindOnce(&OnlineTTSPipeline::DoCancelAll, shared_from_this()));
}

void OnlineTTSPipeline::DoCancelAll() {
  DropClient();
  // The request's finish, posted by its worker before it ended, now only
  // gives that request's completion.
  current_serial_ = 0;
  // Only a running request returns the pipeline to kReady; an uninitialized pipeline stays kIdle.
  if (state() == kSynthesizing)
    SetState(kReady);
}

// Stops the transfer first, then releases the client and then its listener.
void OnlineTTSPipeline::DropClient() {
  if (request_.client)
    request_.client->Stop();
  request_.client.reset();
  request_.listener.reset();
}

// Events with empty data are skipped. Only dictionaries are dispatched, by their "Type" string:
// "error" and "audio" are handled and any other value is logged.
void OnlineTTSPipeline::OnSseEvent(uint64_t serial, const SseEvent& event) {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts][online]OnSseEvent event=%s data_size=%zu",
           event.event.c_str(), event.data.size());
  if (serial != current_serial_) {
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-tts][online]OnSseEvent drop event of an earlier request, serial=%" PRIu64,
             serial);
    return;
  }
  if (event.data.empty())
    return;
  std::optional<base::Value> parsed = base::JSONReader::Read(event.data);
  if (!parsed || !parsed->is_dict()) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "[kelvora-tts][online]OnSseEvent parse json failed, data=%s", event.data.c_str());
    return;
  }
  const base::Value::Dict& data = parsed->GetDict();
  const std::string* type = data.FindString("Type");
  if (type && *type == "error") {
    HandleErrorEvent(data);
  } else if (type && *type == "audio") {
    HandleAudioEvent(data);
  } else {
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-tts][online]OnSseEvent ignore unknown event, type=%s",
             type ? type->c_str() : "(null)");
  }
}

// Only the first error event is kept. OnSseFinish then reports it in place of the result mapped
// from the transfer's status, even though DropClient stops the transfer here.
void OnlineTTSPipeline::HandleErrorEvent(const base::Value::Dict& data) {
  const base::Value::Dict* error = data.FindDict("Error");
  const std::string* code = error ? error->FindString("Code") : nullptr;
  const std::string* message = error ? error->FindString("Message") : nullptr;
  LogPrint(LOG_ERROR, __FILE__, __LINE__,
           "[kelvora-tts][online]OnSseEvent server error event, code=%s message=%s",
           code ? code->c_str() : "", message ? message->c_str() : "");
  // The service's error is the request's result, not the stopped transfer.
  if (!error_event_result_)
    error_event_result_ = ErrorEventResult(code, message);
  DropClient();
}

// Seq defaults to -1 and IsEnd to false. The base64 audio is decoded and fed to the reader, and
// IsEnd flushes it. Frames decoded before a failure are still delivered, but any failure sets
// audio_stream_error_ and stops the client.
void OnlineTTSPipeline::HandleAudioEvent(const base::Value::Dict& data) {
  const int seq = data.FindInt("Seq").value_or(-1);
  const bool is_end = data.FindBool("IsEnd").value_or(false);
  const std::string* chunk_id_value = data.FindString("ChunkId");
  const char* chunk_id = chunk_id_value ? chunk_id_value->c_str() : "";
  const std::string* audio = data.FindString("Audio");

  OggOpusReader::Frames frames;
  if (audio && !audio->empty()) {
    std::string bytes;
    if (!base::Base64Decode(*audio, &bytes)) {
      audio_stream_error_ = true;
      LogPrint(LOG_ERROR, __FILE__, __LINE__,
               "[kelvora-tts][online]OnSseEvent base64 decode failed, audio_len=%zu",
               audio->size());
    } else {
      LogPrint(LOG_INFO, __FILE__, __LINE__,
               "[kelvora-tts][online]OnSseEvent audio decoded, seq=%d is_end=%d chunk_id=%s "
               "bytes=%zu",
               seq, is_end ? 1 : 0, chunk_id, bytes.size());
      if (!reader_.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                        &frames)) {
        audio_stream_error_ = true;
        LogPrint(LOG_ERROR, __FILE__, __LINE__,
                 "[kelvora-tts][online]OnSseEvent ogg opus feed failed, seq=%d chunk_id=%s "
                 "bytes=%zu",
                 seq, chunk_id, bytes.size());
      }
    }
  }
  if (is_end && !reader_.Flush(&frames)) {
    audio_stream_error_ = true;
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "[kelvora-tts][online]OnSseEvent ogg opus flush failed, seq=%d", seq);
  }
  if (!frames.empty())
    DeliverPcmFrames(frames, seq);
  // Ending or failing stops the client; the completion itself is still reported by OnSseFinish.
  if (is_end || audio_stream_error_) {
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-tts][online]OnSseEvent audio stream end, seq=%d chunk_id=%s "
             "audio_stream_error=%d",
             seq, chunk_id, audio_stream_error_ ? 1 : 0);
    DropClient();
  }
}

// Two passes: the first counts samples and takes the rate and channels from the first non-empty
// frame, the second copies. For example, frames of 640 and 1280 bytes give 320 + 640 = 960
// samples, reserved once. Frames that are null or empty are skipped.
void OnlineTTSPipeline::DeliverPcmFrames(const OggOpusReader::Frames& frames, int seq) {
  std::shared_ptr<OnlineTTSPipelineListener> listener = listener_.lock();
  if (!listener) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "[kelvora-tts][online]DeliverPcmFrames client gone, drop %zu frames, seq=%d",
             frames.size(), seq);
    return;
  }
  OnlineAudioChunk chunk;
  chunk.turn_id = turn_id_;
  chunk.text_id = text_id_;
  size_t total = 0;
  for (const auto& frame : frames) {
    if (!frame || frame->size() == 0)
      continue;
    if (total == 0 && chunk.sample_rate == 0) {
      chunk.sample_rate = static_cast<uint32_t>(frame->sample_rate());
      chunk.channels = static_cast<uint32_t>(frame->channels());
    }
    total += frame->size() / sizeof(int16_t);
  }
  chunk.pcm.reserve(total);
  for (const auto& frame : frames) {
    if (!frame || frame->size() == 0)
      continue;
    const size_t samples = frame->size() / sizeof(int16_t);
    const size_t at = chunk.pcm.size();
    chunk.pcm.resize(at + samples);
    std::memcpy(chunk.pcm.data() + at, frame->data(), samples * sizeof(int16_t));
  }
  // When every frame was empty nothing is delivered.
  if (chunk.pcm.empty())
    return;
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts][online]OnSseEvent audio seq=%d pcm samples=%zu rate=%d ch=%d", seq,
           chunk.pcm.size(), static_cast<int>(chunk.sample_rate),
           static_cast<int>(chunk.channels));
  listener->OnOnlineAudioChunk(chunk);
}

// A finish whose serial is stale completes that request's own turn with code 0. For the current
// request the result comes from the stored error event, or else from MapSseFinish. Any tail audio
// left in the decoder is then delivered with seq -1.
void OnlineTTSPipeline::OnSseFinish(uint64_t serial, int64_t turn_id, int32_t error_code,
                                    const SseResponse& response) {
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts][online]OnSseFinish begin, sse_error_code=%d http_status=%lld "
           "header_count=%zu body_size=%zu",
           error_code, static_cast<long long>(response.http_status), response.headers.size(),
           response.body.size());
  if (!response.body.empty()) {
    LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts][online]OnSseFinish body=%s",
             response.body.c_str());
  }
  if (serial != current_serial_) {
    // A cancelled request: its own completion, nothing of the current one.
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-tts][online]OnSseFinish of a cancelled request, turn_id=%" PRId64,
             turn_id);
    ReportCompleted(turn_id, 0, "");
    return;
  }

  OnlineTtsResult result =
      error_event_result_ ? *error_event_result_ : MapSseFinish(error_code, response);
  OggOpusReader::Frames frames;
  if (!reader_.Flush(&frames)) {
    audio_stream_error_ = true;
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "[kelvora-tts][online]OnSseFinish flush decoder failed, sse_error_code=%d",
             error_code);
  }
  if (!frames.empty()) {
    LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts][online]OnSseFinish flush tail frames=%zu",
             frames.size());
    DeliverPcmFrames(frames, -1);
  }
  // Also after our own stop (an undecodable event stops the transfer).
  if (result.code == 0 && audio_stream_error_)
    result = InvalidAudioStreamResult();
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts][online]OnSseFinish sse_error_code=%d -> tts_code=%d, http_status=%lld, "
           "business_error=%s",
           error_code, result.code, static_cast<long long>(response.http_status),
           result.message.c_str());
  // The serial is cleared before reporting, so later posts for this request count as stale.
  current_serial_ = 0;
  SetState(kReady);
  ReportCompleted(turn_id_, result.code, result.message);
}

// Reaches the listener only through the weak pointer; when the listener is gone the report is
// dropped.
void OnlineTTSPipeline::ReportInitialize(int32_t code) {
  if (std::shared_ptr<OnlineTTSPipelineListener> listener = listener_.lock())
    listener->OnOnlinePipelineInitializeCompleted(code);
}

// Drops the report when the listener has been destroyed; the turn identifies which request
// finished.
void OnlineTTSPipeline::ReportCompleted(int64_t turn_id, int32_t code,
                                        const std::string& message) {
  if (std::shared_ptr<OnlineTTSPipelineListener> listener = listener_.lock())
    listener->OnOnlineSynthesizeCompleted(turn_id, code, message);
}

}  // namespace tamrel::kelvora::tts
