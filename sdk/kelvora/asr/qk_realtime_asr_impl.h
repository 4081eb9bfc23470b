// QKRealtimeASRImpl: one realtime recognition session. Between a start and a
// stop it keeps a secure WebSocket to the recognition service, reconnects
// after transient failures, hands recognised segments to its typing emitter
// and tells its listener on the application's main queue.
//
// Threads: SetListener, Start, Stop and CallExperimentalAPI may be called
// from any thread; they only check a flag, copy their arguments and post.
// Every state change happens on the SDK main queue; the WebSocket client's
// events, the connected one included, are posted there from the client's
// thread. Always owned by a std::shared_ptr (use Create); posted commands
// hold it strongly, timers and the typing emitter's callback weakly.
#ifndef SDK_KELVORA_ASR_QK_REALTIME_ASR_IMPL_H_
#define SDK_KELVORA_ASR_QK_REALTIME_ASR_IMPL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine2/audio_level_meter.h"
#include "audio/engine2/audio_resample_interface.h"
#include "audio/engine2/audio_track.h"
#include "platform/base/memory/ref_counted.h"
#include "platform/base/time/time.h"
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_denoise_processor.h"
#include "sdk/hyx/ptt/websockets/websockets_client_interface.h"
#include "sdk/kelvora/asr/asr_experimental_settings.h"
#include "sdk/kelvora/asr/qk_typing_emitter.h"
#include "sdk/kelvora/asr/realtime_asr_message.h"
#include "sdk/kelvora/denoise/qk_denoise_processor.h"
#include "tamrel_base/logger/interval_limiter.h"
#include "tamrel_base/main_thread_dispatcher.h"

namespace tamrel {
class DumpWriter;
class RepeatingTimer;
class ServiceRegistry;
}  // namespace tamrel

namespace tamrel::kelvora {

// What the application starts a session with.
struct RealtimeASRStartParams {
  std::string sdk_app_id;
  std::string user_sig;
  std::string voice_id;
  std::string source_language;
  bool enable_custom_capture = false;
};

// What the session takes from outside; an empty member takes the production
// form.
struct RealtimeASRDependencies {
  // A new WebSocket client that trusts `ca_file` (a PEM file) besides the
  // system's trust store; none when `ca_file` is empty.
  std::function<std::shared_ptr<WebsocketsClientInterface>(const std::string& ca_file)>
      make_client;
  // Calendar seconds since 1970: the query's timestamp.
  std::function<int64_t()> now_seconds;
  // One pseudo-random number: the query's nonce before its modulo. The
  // production form is a generator seeded once per process, so that each
  // process sends its own nonces; any thread may call it.
  std::function<uint32_t()> random;
  // Where the "asr_send" point dumps; DumpWriter::GetInstance() when null.
  DumpWriter* dump_writer = nullptr;
  // Where the microphone's services are found (device service 4, IO
  // service 5); ServiceRegistry::GetInstance() when null.
  ServiceRegistry* registry = nullptr;
  // Prepares a new denoise processor for a strategy, rate and channel
  // count; false when it cannot. QKDenoiseProcessor::SetStrategy when empty.
  std::function<bool(QKDenoiseProcessor& processor, int32_t strategy, int32_t rate,
                     int32_t channels)>
      prepare_denoise;
  // A new voiceprint processor for a mode (0 realtime, others timeline);
  // the voiceprint extension's own processors when empty.
  std::function<std::shared_ptr<VoiceprintDenoiseProcessor>(int32_t mode)>
      make_voiceprint_processor;
};

class QKRealtimeASRImpl : public audio::AudioTrackSink,
                          public std::enable_shared_from_this<QKRealtimeASRImpl> {
 public:
  // Key metrics of KeyMetricsReport::kAsrBusiness.
  static constexpr uint64_t kMetricStarted = 186300;
  static constexpr uint64_t kMetricStopped = 186301;
  static constexpr uint64_t kMetricError = 186302;
  // Timings.
  static constexpr int64_t kStopWaitMs = 5000;
  static constexpr int64_t kReconnectDelayMs = 2000;
  static constexpr int64_t kHeartbeatPeriodMs = 500;
  static constexpr int64_t kHeartbeatAfterMs = 1000;
  // Samples of 16 kHz mono audio.
  static constexpr size_t kSendFrameSamples = 640;
  static constexpr size_t kMaxKeptSamples = 80000;
  // The dump point of the audio sent.
  static constexpr char kSendDumpPoint[] = "asr_send";

  static std::shared_ptr<QKRealtimeASRImpl> Create(RealtimeASRDependencies dependencies = {});

  explicit QKRealtimeASRImpl(RealtimeASRDependencies dependencies);
  ~QKRealtimeASRImpl() override;
  QKRealtimeASRImpl(const QKRealtimeASRImpl&) = delete;
  QKRealtimeASRImpl& operator=(const QKRealtimeASRImpl&) = delete;

  // Stores the listener weakly; the first call makes the typing emitter.
  void SetListener(const std::shared_ptr<RealtimeASRListener>& listener);
  // Ignored while running.
  void Start(const RealtimeASRStartParams& params);
  // Ignored while not running.
  void Stop();
  // {"api": name, "params": {...}}; always answers the empty text.
  std::string CallExperimentalAPI(const std::string& json);
  // Interleaved PCM of the application, any rate and channel count; `count`
  // counts the samples of all channels. Dropped while not running.
  void FeedPcmData(const int16_t* samples, size_t count, uint32_t rate, uint32_t channels);

  // audio::AudioTrackSink: the capture track was written, on the writer's
  // thread.
  void OnTrackDataWritten(const std::string& track_id, int32_t list_ms, bool first) override;

 private:
  class ClientListener;

  void DoStart(const RealtimeASRStartParams& params);
  void DoStop();
  void OnStopTimeout();
  void ResetSession();
  std::shared_ptr<TypingEmitter> emitter();

  // Voiceprint commands.
  void EnableVoiceprintDenoise(const base::Value::Dict& params);
  void EnsureVoiceprintProcessor();
  void ApplyVoiceprintSetting();

  // The connection.
  void ConnectToServer(const RealtimeASRStartParams& params);
  std::string BuildRequestQuery(const RealtimeASRStartParams& params);
  void OnWebSocketEvent(uint64_t generation, uint32_t code, const std::string& payload);
  void OnConnected();
  // Replies (qk_realtime_asr_replies.cc).
  void ParseResponse(const std::string& text);
  void HandleResult(const base::Value::Dict& result, const std::string& reply);
  void HandleFinalReply();
  // A time of the service (ms of this connection's audio) in session audio;
  // unknown times (negative) stay as they are.
  int32_t ToSessionTime(int32_t connection_ms) const;
  void HandleError(int32_t code, const std::string& text);
  void ScheduleReconnect();
  void OnReconnectTimerFired();
  void DropClient();
  void SendEndMessage();

  // Listener events, posted to the application's main queue.
  void NotifyRealtimeASRStarted(const std::string& voice_id);
  void NotifyReceiveRealtimeASRMessage(const RealtimeASRMessage& message);
  void NotifyStopped();
  void NotifyError(int32_t code, const std::string& message);
  // Level 0 to 100.
  void NotifyVolume(int32_t level);
  void OnTypingEmitted(const RealtimeASRMessage& message, const std::string& text,
                       bool completed);
  void ReportMetric(uint64_t key);

  // The audio path (qk_realtime_asr_audio.cc).
  void QueueExternalPcm(const std::vector<int16_t>& samples, uint32_t rate, uint32_t channels);
  void StartMicCapture();
  void StopMicCapture();
  void OnCapturedAudio();
  void ProcessCapturedPcm(const std::vector<int16_t>& samples);
  // `source_frames`: only this many sample frames of the input are the
  // source's; the rest is padding that never goes out.
  void ProcessPcm(const int16_t* samples, size_t count, uint32_t rate, uint32_t channels,
                  size_t source_frames = SIZE_MAX);
  // Follows the rate converter over `in_frames` input frames of which
  // `source_frames` are the source's, and `out` output samples; returns how
  // many of those are the source's.
  size_t TrackConversion(uint32_t rate, uint32_t channels, size_t in_frames,
                         size_t source_frames, size_t out);
  // The fed samples short of a 20 ms frame, padded to one, then what the
  // rate converter still holds; at a change of the fed format and at a stop.
  void ProcessFedRemainder();
  // At a stop: the fed remainder, then what the suppressor still holds.
  void ProcessFedTail();
  // The chain's output into the send buffer, less the padding cuts it
  // reaches; returns the samples kept.
  size_t AppendChainOutput(const int16_t* pcm, size_t count);
  void ApplyDenoiseStrategy(int32_t strategy);
  // Sending (qk_realtime_asr_audio.cc).
  void SendBufferedAudio(size_t processed_bytes);
  // The whole send buffer in frames of at most kSendFrameSamples.
  void FlushSendBuffer();
  void SendAudioFrame(const int16_t* samples, size_t count);
  void SendSilenceHeartbeat();
  std::string InstanceTag() const;
  void PostToListener(std::function<void(RealtimeASRListener&)> call);
  // A one-shot use of `*timer` (made on first use) after `delay_ms`.
  void StartOneShot(std::shared_ptr<RepeatingTimer>* timer, int64_t delay_ms,
                    void (QKRealtimeASRImpl::*fired)());

  RealtimeASRDependencies dependencies_;
  const base::scoped_refptr<MainThreadDispatcher> dispatcher_;
  AsrExperimentalSettings settings_;

  // Set on any thread; the emitter is made once and used on the SDK main
  // queue.
  std::mutex listener_mutex_;
  std::weak_ptr<RealtimeASRListener> listener_;   // under listener_mutex_
  std::shared_ptr<TypingEmitter> typing_emitter_;  // under listener_mutex_

  // Read by the public operations on any thread.
  std::atomic<bool> is_running_{false};
  std::atomic<bool> is_stopping_{false};

  // SDK main queue only, below.
  std::shared_ptr<WebsocketsClientInterface> client_;
  std::shared_ptr<ClientListener> client_listener_;
  // Bumped with every new client, so that events of a dropped one are
  // ignored.
  uint64_t client_generation_ = 0;
  // 16 kHz mono samples waiting to be sent.
  std::vector<int16_t> send_buffer_;
  // Application samples waiting to be cut into 20 ms frames, and their
  // format.
  std::vector<int16_t> fed_buffer_;
  uint32_t fed_rate_ = 0;
  uint32_t fed_channels_ = 0;
  std::unique_ptr<audio::AudioResampleInterface> resampler_;
  // Where the resampler stands since it was configured for this format:
  // input frames taken, the end of the source's among them, and output
  // samples given. Its output lags by its delay, so the source's output
  // ends that delay past `source_end`.
  struct ConversionPosition {
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint64_t in_frames = 0;
    uint64_t source_end = 0;
    uint64_t out = 0;
  };
  ConversionPosition conversion_;
  std::unique_ptr<QKDenoiseProcessor> denoise_;
  int32_t applied_denoise_strategy_ = 0;
  // Padding run through the chain behind a short last frame: `count`
  // samples of the chain's output from sample `at` on are dropped, where
  // the suppressor's delay puts them. In order; reset with the suppressor.
  struct PaddingCut {
    uint64_t at;
    size_t count;
  };
  std::vector<PaddingCut> padding_cuts_;
  // Samples the chain has given out since the suppressor was set.
  uint64_t chain_samples_ = 0;
  audio::AudioLevelMeter level_meter_;
  // Milliseconds of 16 kHz audio processed since the start, and those of the
  // first sample the current connection carries.
  uint64_t stream_ms_ = 0;
  uint64_t connection_offset_ms_ = 0;
  base::TimeTicks last_audio_time_;
  std::shared_ptr<RepeatingTimer> heartbeat_timer_;
  bool connected_ = false;
  std::string voice_id_;
  uint32_t next_segment_id_ = 0;
  uint32_t current_segment_id_ = 0;
  int32_t last_server_index_ = -1;
  bool has_pending_result_ = false;
  RealtimeASRMessage pending_result_;
  std::shared_ptr<RepeatingTimer> stop_timer_;
  std::shared_ptr<RepeatingTimer> reconnect_timer_;
  bool custom_capture_ = false;
  // Read on the capture thread.
  std::atomic<bool> mic_capture_active_{false};
  std::mutex capture_mutex_;
  std::shared_ptr<audio::AudioTrack> capture_track_;  // under capture_mutex_
  // FeedPcmData logs at most once every 4 s, from any thread.
  std::mutex feed_log_mutex_;
  IntervalLimiter feed_log_limiter_;  // under feed_log_mutex_
  bool voiceprint_detecting_ = false;
  std::shared_ptr<VoiceprintDenoiseProcessor> voiceprint_processor_;
  // The mode the processor was made for.
  int32_t processor_mode_ = -1;
  bool word_info_requested_ = false;
  RealtimeASRStartParams saved_params_;
  int32_t reconnect_times_ = 0;
  bool is_reconnecting_ = false;
};

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_ASR_QK_REALTIME_ASR_IMPL_H_
