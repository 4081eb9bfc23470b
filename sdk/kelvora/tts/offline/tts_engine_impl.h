// The offline engine's core: what a successful initialisation built, and
// the synthesis of one text over it. Made and owned by TtsEngine.
#ifndef SDK_KELVORA_TTS_OFFLINE_TTS_ENGINE_IMPL_H_
#define SDK_KELVORA_TTS_OFFLINE_TTS_ENGINE_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_denoise_post_processor.h"
#include "sdk/kelvora/tts/offline/internal/frontend/dp_assisted_pause_resolver.h"
#include "sdk/kelvora/tts/offline/internal/frontend/text_segmenter.h"
#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_synthesizer.h"
#include "sdk/kelvora/tts/offline/tts_engine.h"
#include "sdk/kelvora/tts/offline/tts_engine_frontend.h"

namespace tamrel::kelvora::tts {

class TtsEngineImpl {
 public:
  explicit TtsEngineImpl(const TtsEngineConfig& config);
  // Releases the post-processor, the synthesizer, the segmenter and the
  // frontend, in that order.
  ~TtsEngineImpl();

  int32_t Initialize(TtsEngineFrontendFactory* frontend_factory);
  int32_t Synthesize(const std::string& text, const TtsSynthesisOptions& options,
                     TtsSynthesisResult* result);

  int32_t sample_rate() const { return sample_rate_; }
  void SetPostProcessSeams(TtsEnginePostProcessSeams seams) { seams_ = std::move(seams); }

 private:
  // One group's float PCM from its prepared tokens; `decode_us` receives
  // the decoder's time.
  int32_t SynthesizeGroup(DpAssistedPreparedOutput* prepared, size_t segment_count,
                          std::vector<float>* pcm, int64_t* decode_us);
  // The buzz removal of one group; -1 only when the post-processor fails.
  int32_t DenoiseGroup(const DpAssistedPreparedOutput& prepared, std::vector<float>* pcm);
  // The long-pause trim of one group; a failure keeps the PCM as it was.
  void TrimGroup(DpAssistedPreparedOutput* prepared, std::vector<float>* pcm);

  const TtsEngineConfig config_;
  int32_t sample_rate_ = 0;
  int32_t hop_length_ = 0;
  int32_t pad_id_ = -1;
  int32_t comma_id_ = -1;
  int32_t long_pad_threshold_frames_ = 0;
  int32_t long_pad_target_frames_ = 0;
  std::vector<int32_t> punctuation_ids_;
  std::vector<int32_t> f0_target_ids_;
  std::unique_ptr<TtsEngineFrontend> frontend_;
  std::unique_ptr<TextSegmenter> segmenter_;
  std::unique_ptr<MixedVitsSynthesizer> synthesizer_;
  std::unique_ptr<F0DenoisePostProcessor> f0_post_processor_;
  TtsEnginePostProcessSeams seams_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_TTS_ENGINE_IMPL_H_
