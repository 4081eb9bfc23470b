// RealtimeTTSPipeline: the object behind one synthesis instance. It owns the
// state of a run, makes and starts the engines, cuts the application's text
// into sentences and hands them to the engine one at a time, queues the
// audio for its player or hands it to the application, and tells its
// listener on the application's main queue.
//
// Threads: the public operations may be called from any thread; Start waits
// at most 3 s for the SDK main queue to accept the run, the others return at
// once. Every body named Do runs on the SDK main queue, where the run's state
// lives. Audio chunks are taken on the engine's thread, pulls on the
// player's; they touch only the frame queue (frame lock) and the gain stage
// (gain lock), taken in that order. Always owned by a std::shared_ptr (use
// Create); posted work holds it strongly.
#ifndef SDK_KELVORA_TTS_REALTIME_TTS_PIPELINE_H_
#define SDK_KELVORA_TTS_REALTIME_TTS_PIPELINE_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine2/volume_adjuster.h"
#include "platform/base/json/values.h"
#include "platform/base/memory/ref_counted.h"
#include "platform/base/synchronization/waitable_event.h"
#include "sdk/kelvora/tts/realtime_tts_completion_codes.h"
#include "sdk/kelvora/tts/realtime_tts_engines.h"
#include "sdk/kelvora/tts/realtime_tts_listener.h"
#include "sdk/kelvora/tts/realtime_tts_player.h"
#include "sdk/kelvora/tts/realtime_tts_player_source.h"
#include "sdk/kelvora/tts/sentence_buffer.h"
#include "tamrel_base/main_thread_dispatcher.h"

namespace tamrel {
class DumpWriter;
class ServiceRegistry;
}  // namespace tamrel

namespace tamrel::kelvora::tts {

// What the pipeline takes from outside; an empty member takes the
// production form.
struct RealtimeTTSPipelineDependencies {
  RealtimeTTSEngineFactories engines;
  // Where the player finds the audio IO service; the process's registry
  // when null.
  ServiceRegistry* registry = nullptr;
  // Where received audio is dumped; DumpWriter::GetInstance() when null.
  DumpWriter* dump_writer = nullptr;
};

// A cut piece of text waiting for an engine.
struct PendingSynthesisRequest {
  std::string text_id;
  std::string text;
  bool is_end = false;
  uint32_t turn = 0;
};

class RealtimeTTSPipeline : public OfflineTTSPipelineListener,
                            public OnlineTTSPipelineListener,
                            public RealtimeTTSPlayerSource,
                            public std::enable_shared_from_this<RealtimeTTSPipeline> {
 public:
  // Start results.
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kRefused = 1;
  static constexpr int32_t kInvalidParam = 2;
  static constexpr int32_t kNotSupported = 3;
  // States.
  static constexpr int32_t kIdle = 0;
  static constexpr int32_t kStarting = 1;
  static constexpr int32_t kStarted = 2;
  // Key metrics of KeyMetricsReport::kTtsBusiness.
  static constexpr uint64_t kMetricOfflineStarted = 186101;
  static constexpr uint64_t kMetricOfflineCompleted = 186102;
  static constexpr uint64_t kMetricOfflineFailed = 186103;
  static constexpr uint64_t kMetricOnlineStarted = 186201;
  static constexpr uint64_t kMetricOnlineCompleted = 186202;
  static constexpr uint64_t kMetricOnlineFailed = 186203;
  static constexpr float kMinSpeed = 0.5f;
  static constexpr float kMaxSpeed = 3.0f;
  static constexpr int64_t kStartWaitMs = 3000;
  static constexpr char kReceiveDumpPoint[] = "tts_receive";

  static std::shared_ptr<RealtimeTTSPipeline> Create(
      RealtimeTTSPipelineDependencies dependencies = {});

  explicit RealtimeTTSPipeline(RealtimeTTSPipelineDependencies dependencies);
  ~RealtimeTTSPipeline() override;
  RealtimeTTSPipeline(const RealtimeTTSPipeline&) = delete;
  RealtimeTTSPipeline& operator=(const RealtimeTTSPipeline&) = delete;

  // Always 0; an empty reference stops delivery.
  int32_t SetListener(std::weak_ptr<RealtimeTTSListener> listener);
  // 0 accepted, 1 not idle or no answer within 3 s, 2 invalid parameters.
  int32_t Start(const RealtimeTTSParams& params);
  int32_t Stop();
  // Not supported: always 3.
  int32_t Pause();
  int32_t Resume();
  int32_t Clear();
  // 0 accepted, 1 not started or after the end of input, 2 empty text
  // without `isEnd`.
  int32_t AppendText(const std::string& textId, const std::string& text, bool isEnd);
  int32_t SetVolume(float volume);
  // 2 outside [0.5, 3.0].
  int32_t SetSpeed(float speed);
  // {"api": name, "params": {...}}; the answer is always empty.
  std::string CallExperimentalAPI(const std::string& jsonParams);

  // OfflineTTSPipelineListener.
  void OnOfflinePipelineInitializeCompleted(int32_t status, int32_t sample_rate,
                                            int32_t channels) override;
  void OnAudioChunk(const OfflineAudioChunk& chunk) override;
  void OnSynthesizeCompleted(const std::string& text_id, int32_t status,
                             const TtsSynthesisTiming& timing) override;
  // OnlineTTSPipelineListener.
  void OnOnlinePipelineInitializeCompleted(int32_t code) override;
  void OnOnlineAudioChunk(const OnlineAudioChunk& chunk) override;
  void OnOnlineSynthesizeCompleted(int64_t turn_id, int32_t err_code,
                                   const std::string& err_msg) override;
  // RealtimeTTSPlayerSource, on the player's thread.
  TtsPcmChunk PullAudio(int32_t ms) override;
  void OnPlaybackCompleted() override;

 private:
  struct StartCall;

  std::shared_ptr<RealtimeTTSPipeline> StrongSelf();
  void SetState(int32_t state);

  // Run control (realtime_tts_pipeline.cc).
  void DoStart(const RealtimeTTSParams& params, const std::shared_ptr<StartCall>& call);
  void EnsurePlayer();
  void StartOnlineEngine(const RealtimeTTSParams& params);
  void StartOfflineEngine(const RealtimeTTSParams& params);
  void DoOnlinePipelineInitializeCompleted(int32_t code);
  void DoOfflinePipelineInitializeCompleted(int32_t status);
  void DoStop();
  void DoClear();
  void DoSetVolume(float volume);
  void DoSetSpeed(float speed);
  void CancelEngines();
  // Empties the request queue, the text buffer, the end flag and the frame
  // queue.
  void ResetTextAndAudio();
  void FailRun(int32_t code, const std::string& msg);
  void ApplyExperimentalCall(const std::string& api, const base::Value::Dict& params);

  // Text intake (realtime_tts_pipeline_text.cc).
  void DoAppendText(const std::string& textId, const std::string& text, bool isEnd);
  void AutoSegmentSentences(const std::string& textId, const std::string& text, bool isEnd);
  void EnqueueSynthesisRequest(const std::string& textId, std::string text, bool isEnd);
  void TrySynthesizeNext();
  bool SubmitOfflineSynthesis(const PendingSynthesisRequest& request);
  bool SubmitOnlineSynthesis(const PendingSynthesisRequest& request);
  void MaybeNotifyAllCompleted();
  void DoOfflineSynthesizeCompleted(const std::string& text_id, int32_t status);
  void DoOnlineSynthesizeCompleted(int64_t turn_id, int32_t err_code, const std::string& err_msg);
  // The engine that serves the run's requests: the mode's own, or in mode 2
  // the one whose answer started the run.
  int32_t ServingEngine() const;

  // Audio delivery (realtime_tts_pipeline_audio.cc).
  void DeliverChunk(SynthesizedAudioFrame frame);
  void DumpReceivedPcm(const std::string& textId, const SynthesizedAudioFrame& frame);
  void DoNotifyPlaybackCompleted();
  void DeliverFrameToApplication(const SynthesizedAudioFrame& frame);
  void ClearFrameQueue();

  // Events, posted to the application's main queue.
  void NotifyStarted();
  void NotifyPlaybackProgress(const std::string& textId, const std::string& textSlice);
  void NotifyCompleted(int32_t code, const std::string& msg);
  void PostToListener(std::function<void(RealtimeTTSListener&)> call);

  RealtimeTTSPipelineDependencies dependencies_;

  // Handed over by the caller's threads, read on the SDK main queue.
  mutable std::mutex settings_mutex_;
  std::weak_ptr<RealtimeTTSListener> listener_;       // under settings_mutex_
  std::string offline_common_resource_path_;          // under settings_mutex_
  std::string offline_voice_resource_path_;           // under settings_mutex_
  std::optional<base::Value> online_extra_params_;    // under settings_mutex_
  std::vector<std::string> extra_sentence_delimiters_;  // under settings_mutex_

  std::atomic<int32_t> state_{kIdle};
  // Read by the engines' and the player's threads.
  std::atomic<int32_t> mode_{0};
  std::atomic<int32_t> audio_output_mode_{0};
  // In mode 2, the engine that started the run (0 online, 1 offline).
  int32_t serving_engine_ = 0;
  float volume_ = 100.0f;
  float speed_ = 1.0f;
  // Read by AppendText on the caller's thread.
  std::atomic<bool> input_ended_{false};
  SentenceBuffer text_buffer_;
  std::string experimental_result_;
  const base::scoped_refptr<MainThreadDispatcher> dispatcher_;
  std::shared_ptr<RealtimeTTSPlayer> player_;
  std::shared_ptr<OnlineTTSEngine> online_engine_;
  std::shared_ptr<OfflineTTSEngine> offline_engine_;
  std::optional<OfflineTTSInitParams> last_offline_init_params_;
  bool offline_engine_ready_ = false;

  std::mutex gain_mutex_;
  const std::unique_ptr<audio::VolumeAdjuster> gain_;  // under gain_mutex_

  std::mutex frame_mutex_;
  std::deque<SynthesizedAudioFrame> frame_queue_;  // under frame_mutex_
  size_t read_offset_ = 0;                         // under frame_mutex_
  bool drain_pending_ = false;                     // under frame_mutex_

  std::deque<PendingSynthesisRequest> request_queue_;
  bool synthesizing_ = false;
  std::atomic<uint32_t> turn_{0};

  std::string report_app_id_;
  std::string report_user_id_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_REALTIME_TTS_PIPELINE_H_
