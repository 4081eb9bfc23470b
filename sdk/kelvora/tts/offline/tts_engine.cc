/*
 * Wraps TtsEngineImpl. The wrapper owns the frontend factory and, after a successful Initialize,
 * the core that does the synthesis. It checks arguments and state, logs one error line per
 * failure, and resets the result on every failing Synthesize. AppendPcm16 converts float samples
 * to clipped, rounded 16-bit PCM at a given volume.
 */
#include "sdk/kelvora/tts/offline/tts_engine.h"

#include <cmath>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/tts_engine_frontend.h"
#include "sdk/kelvora/tts/offline/tts_engine_impl.h"

namespace tamrel::kelvora::tts {

// core_ is declared after frontend_factory_, so it is destroyed first.
TtsEngine::TtsEngine(std::unique_ptr<TtsEngineFrontendFactory> frontend_factory)
    : frontend_factory_(frontend_factory ? std::move(frontend_factory)
                                         : MakeDefaultTtsEngineFrontendFactory()) {}

TtsEngine::~TtsEngine() = default;

int32_t TtsEngine::Initialize(const TtsEngineConfig& config) {
  if (core_) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "Initialize failed: TTS engine is already initialized");
    return -1;
  }
  // The core is built locally and moved into core_ only on success, so a failed Initialize leaves
  // core_ null.
  auto core = std::make_unique<TtsEngineImpl>(config);
  if (core->Initialize(frontend_factory_.get()) != 0)
    return -1;
  core_ = std::move(core);
  return 0;
}

int32_t TtsEngine::Synthesize(const std::string& text, const TtsSynthesisOptions& options,
                              TtsSynthesisResult* result) {
  if (!result) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "Synthesize failed: synthesis result must not be null");
    return -1;
  }
  if (!core_) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "Synthesize failed: TTS engine is not initialized");
    return -1;
  }
  *result = TtsSynthesisResult();
  // The result is cleared before and after a failing call, so no partial audio or timing remains.
  if (core_->Synthesize(text, options, result) != 0) {
    *result = TtsSynthesisResult();
    return -1;
  }
  return 0;
}

int32_t TtsEngine::GetSampleRate() const {
  return core_ ? core_->sample_rate() : 0;
}

int32_t TtsEngine::GetChannelCount() const {
  // An initialised engine reports mono.
  return core_ ? 1 : 0;
}

void TtsEngine::SetPostProcessSeamsForTesting(TtsEnginePostProcessSeams seams) {
  if (core_)
    core_->SetPostProcessSeams(std::move(seams));
}

void AppendPcm16(const std::vector<float>& pcm, float volume, std::vector<int16_t>* out) {
  const size_t start = out->size();
  out->resize(start + pcm.size(), 0);
  // resize already filled the new samples with 0, so a zero volume returns zeros.
  if (volume == 0.0f)
    return;
  for (size_t k = 0; k < pcm.size(); ++k) {
    const float x = pcm[k];
    // A non-finite sample keeps its 0.
    if (!std::isfinite(x))
      continue;
    const double y = static_cast<double>(x) * volume * 32768.0;
    int16_t value;
    // For example, 1.0 at volume 1 gives 32768 and clips to 32767, and −1.0 gives −32768. 2.5
    // rounds to 3 and −2.5 to −3.
    if (y >= 32767.0)
      value = 32767;
    else if (y <= -32768.0)
      value = -32768;
    else
      value = static_cast<int16_t>(y >= 0 ? y + 0.5 : y - 0.5);
    (*out)[start + k] = value;
  }
}

}  // namespace tamrel::kelvora::tts
