// OnlineTTSPipeline: the online engine of the realtime synthesis pipeline.
// It keeps the application's credentials and voice, sends each request as
// one HTTPS POST whose answer is a server-sent event stream of base64 Ogg
// Opus, hands the decoded 48 kHz PCM to its listener event by event and
// ends each request with one completion.
//
// Threads: Initialize, Synthesize and CancelAll may be called from any
// thread; Synthesize checks the state on the caller's thread. Everything
// else runs on the SDK main queue, so the listener is called there. The
// transfer runs on the worker of the request's SseClient, which only posts.
//
// Every request has a serial number that its client's events and finish
// carry: once a request is no longer the current one (CancelAll), its late
// events are dropped and its finish gives only its own completion (code 0,
// its own turn id), touching nothing of the request that follows.
//
// Always owned by a std::shared_ptr (use Create); posted work holds it.
#ifndef SDK_KELVORA_TTS_ONLINE_ONLINE_TTS_PIPELINE_H_
#define SDK_KELVORA_TTS_ONLINE_ONLINE_TTS_PIPELINE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sdk/kelvora/ogg_opus_reader/ogg_opus_reader.h"
#include "sdk/kelvora/tts/online/online_tts_result.h"
#include "sdk/kelvora/tts/online/online_tts_sse_client.h"
#include "sdk/kelvora/tts/realtime_tts_engines.h"

namespace tamrel::kelvora::tts {

class OnlineTTSPipeline : public OnlineTTSEngine,
                          public std::enable_shared_from_this<OnlineTTSPipeline> {
 public:
  // OnlineTTSState.
  static constexpr int32_t kIdle = 0;
  static constexpr int32_t kReady = 1;
  static constexpr int32_t kSynthesizing = 2;
  // The service's path under the configured base address.
  static constexpr char kPath[] = "/tts?contenttype=json";

  static std::shared_ptr<OnlineTTSPipeline> Create(
      std::weak_ptr<OnlineTTSPipelineListener> listener);
  ~OnlineTTSPipeline() override;
  OnlineTTSPipeline(const OnlineTTSPipeline&) = delete;
  OnlineTTSPipeline& operator=(const OnlineTTSPipeline&) = delete;

  // Answered once through OnOnlinePipelineInitializeCompleted: 0, 2 for
  // invalid credentials, 3 when already initialised.
  void Initialize(const OnlineTTSInitParams& params) override;
  // 0 when accepted (one completion follows), 3 when not initialised or a
  // request is under way.
  int32_t Synthesize(OnlineSynthesisRequest request) override;
  // Stops the request under way; reports nothing itself.
  void CancelAll() override;

  int32_t state() const;

 private:
  class RequestListener;
  struct Request {
    // Declared first so that it outlives the client's worker.
    std::shared_ptr<RequestListener> listener;
    std::unique_ptr<SseClient> client;
  };

  explicit OnlineTTSPipeline(std::weak_ptr<OnlineTTSPipelineListener> listener);

  void DoInitialize(OnlineTTSInitParams params);
  void DoSynthesize(OnlineSynthesisRequest request);
  void DoCancelAll();
  void OnSseEvent(uint64_t serial, const SseEvent& event);
  void OnSseFinish(uint64_t serial, int64_t turn_id, int32_t error_code,
                   const SseResponse& response);
  void HandleErrorEvent(const base::Value::Dict& data);
  void HandleAudioEvent(const base::Value::Dict& data);
  void DeliverPcmFrames(const OggOpusReader::Frames& frames, int seq);
  void ReportInitialize(int32_t code);
  void ReportCompleted(int64_t turn_id, int32_t code, const std::string& message);
  void SetState(int32_t state);
  // Stops and drops the client of the request under way, if any.
  void DropClient();

  const std::weak_ptr<OnlineTTSPipelineListener> listener_;
  uint32_t appid_ = 0;
  std::string userid_;
  std::string usersig_;
  std::string voice_name_;
  mutable std::mutex state_mutex_;
  int32_t state_ = kIdle;  // under state_mutex_

  // SDK main queue only, from here on.
  Request request_;
  int64_t turn_id_ = 0;
  std::string text_id_;
  bool audio_stream_error_ = false;
  OggOpusReader reader_;
  uint64_t last_serial_ = 0;
  // The request whose events and finish act; 0 when none.
  uint64_t current_serial_ = 0;
  // Set by an "error" event of the current request: it decides the result.
  std::optional<OnlineTtsResult> error_event_result_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_ONLINE_ONLINE_TTS_PIPELINE_H_
