// The offline synthesis engine: one voice, initialised once, then text to
// 16-bit mono PCM. Per call it normalises the text, cuts it into synthesis
// groups, and per group converts to phoneme tokens, repairs abnormal
// pauses, synthesises, removes the sibilants' buzz, trims long pauses and
// blends repaired ones, and converts with the volume; it times each stage.
//
// One caller at a time (the offline pipeline's worker thread); no locks.
// Operations return 0, or -1 after one error line through OfflineTtsLog.
#ifndef SDK_KELVORA_TTS_OFFLINE_TTS_ENGINE_H_
#define SDK_KELVORA_TTS_OFFLINE_TTS_ENGINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/kelvora/tts/offline/tts_synthesis_timing.h"

namespace tamrel::kelvora::tts {

class TtsEngineFrontendFactory;
class TtsEngineImpl;
struct PauseTrimStats;

struct TtsEngineConfig {
  // The voice: config.json and the two graphs.
  std::string model_dir;
  // A key of the voice's speaker map.
  std::string voice_name;
  // Holds "common_resources.bin".
  std::string frontend_resource_dir;
  int32_t num_inference_threads = 1;
  bool ncnn_local_pool_allocator = false;
  // 0, 16000 or 22050: which rate-suffixed voice files are read.
  int32_t model_sample_rate = 0;
};

struct TtsSynthesisOptions {
  float speed = 1.0f;
  // Linear gain, finite and not negative.
  float volume = 1.0f;
  bool pause_repair = false;
  int32_t pause_anomaly_frames = 0;
  float pause_scale_first = 0.0f;
  float pause_scale_second = 0.0f;
  bool f0_denoise = false;
};

struct TtsSynthesisResult {
  std::vector<int16_t> pcm;
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  TtsSynthesisTiming timing;
};

// Replacements of two post-processors, for tests that need them to fail.
struct TtsEnginePostProcessSeams {
  std::function<int32_t(const std::vector<int32_t>& token_ids, std::vector<int32_t>* durations,
                        std::vector<float>* pcm, PauseTrimStats* stats)>
      pause_trim;
  std::function<int32_t(const std::vector<float>& pcm, int32_t sample_rate,
                        const std::vector<uint8_t>& mask, std::vector<float>* output)>
      f0_denoise;
};

class TtsEngine {
 public:
  // The frontend comes from `frontend_factory`; null takes the library's.
  explicit TtsEngine(std::unique_ptr<TtsEngineFrontendFactory> frontend_factory = nullptr);
  ~TtsEngine();
  TtsEngine(const TtsEngine&) = delete;
  TtsEngine& operator=(const TtsEngine&) = delete;

  // Once; a failure destroys everything built and leaves the engine
  // uninitialised, a second call on an initialised engine changes nothing.
  int32_t Initialize(const TtsEngineConfig& config);
  // `result` is cleared first and holds no audio after a failure.
  int32_t Synthesize(const std::string& text, const TtsSynthesisOptions& options,
                     TtsSynthesisResult* result);
  // 0 before a successful Initialize.
  int32_t GetSampleRate() const;
  int32_t GetChannelCount() const;

  // Tests only; no effect before a successful Initialize. Unset members
  // keep the real post-processor.
  void SetPostProcessSeamsForTesting(TtsEnginePostProcessSeams seams);

 private:
  std::unique_ptr<TtsEngineFrontendFactory> frontend_factory_;
  std::unique_ptr<TtsEngineImpl> core_;
};

// Appends `pcm` to `out` as 16-bit samples: x·volume·32768 in double,
// clipped to the 16-bit range, rounded half away from zero; non-finite
// values give 0, and a volume of exactly 0 gives zeros.
void AppendPcm16(const std::vector<float>& pcm, float volume, std::vector<int16_t>* out);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_TTS_ENGINE_H_
