// OfflineTTSPipeline: the offline engine of the realtime synthesis pipeline.
// It resolves a voice's two resource folders through the model file
// manager, checks the voice's files, starts a TtsEngine on a worker thread
// of its own and turns each request into one audio chunk per text slice,
// then one completion carrying the request's status. Every listener call is
// made on the application's main queue.
//
// Threads: every operation may be called from any thread and returns at
// once; GetRtfSummary answers on the caller's thread. A request submitted
// before CancelAll is dropped wherever it is (no chunk, no completion); one
// submitted after it is served. Destroying the last handle releases the
// pipeline: no initialisation callback is delivered after that, pending
// model requests are cancelled and the engine is destroyed on the worker.
#ifndef SDK_KELVORA_TTS_OFFLINE_OFFLINE_TTS_PIPELINE_H_
#define SDK_KELVORA_TTS_OFFLINE_OFFLINE_TTS_PIPELINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sdk/kelvora/tts/offline/tts_engine.h"
#include "sdk/kelvora/tts/realtime_tts_engines.h"

namespace tamrel::kelvora::tts {

class OfflineTTSPipelineImpl;

// Replacements for tests; unset members keep the real behaviour.
struct OfflineTTSPipelineSeams {
  // Makes each new engine (the library's frontend when unset).
  std::function<std::unique_ptr<TtsEngine>()> make_engine;
  // Synthesises one slice in place of TtsEngine::Synthesize.
  std::function<int32_t(TtsEngine& engine, const std::string& slice,
                        const TtsSynthesisOptions& options, TtsSynthesisResult* result)>
      synthesize;
};

// The engine options every slice is synthesised with.
TtsSynthesisOptions OfflineSliceOptions(float speed, float volume);

class OfflineTTSPipeline final : public OfflineTTSEngine {
 public:
  // Initialisation statuses.
  static constexpr int32_t kInitOk = 0;
  static constexpr int32_t kInitBusy = 1;
  static constexpr int32_t kInitInvalidParams = 2;
  static constexpr int32_t kInitResourceMissing = 3;
  static constexpr int32_t kInitEngineFailed = 4;
  // Request statuses.
  static constexpr int32_t kRequestOk = 0;
  static constexpr int32_t kRequestNotInitialized = 1;
  static constexpr int32_t kRequestInvalid = 2;
  static constexpr int32_t kRequestFailed = 4;

  static std::shared_ptr<OfflineTTSPipeline> Create(
      std::weak_ptr<OfflineTTSPipelineListener> listener, OfflineTTSPipelineSeams seams = {});
  OfflineTTSPipeline(const OfflineTTSPipeline&) = delete;
  OfflineTTSPipeline& operator=(const OfflineTTSPipeline&) = delete;

  // Answered once through OnOfflinePipelineInitializeCompleted.
  void Initialize(const OfflineTTSInitParams& params) override;
  // Answered by chunks, then one OnSynthesizeCompleted, unless cancelled.
  void Synthesize(OfflineSynthesisRequest request) override;
  void CancelAll() override;
  OfflineRtfSummary GetRtfSummary() override;

 private:
  explicit OfflineTTSPipeline(std::shared_ptr<OfflineTTSPipelineImpl> impl);
  ~OfflineTTSPipeline() override;

  const std::shared_ptr<OfflineTTSPipelineImpl> impl_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_OFFLINE_TTS_PIPELINE_H_
