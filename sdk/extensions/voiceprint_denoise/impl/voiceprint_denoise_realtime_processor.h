// The realtime voiceprint processor: delays the captured audio by the
// speaker decision's latency (window / 2 + counter x 20 ms) and silences it
// while the engine hears someone other than the target, so that only the
// target's speech reaches the recognition service.
//
// The session calls every operation on the SDK main queue.
#ifndef SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_VOICEPRINT_DENOISE_REALTIME_PROCESSOR_H_
#define SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_VOICEPRINT_DENOISE_REALTIME_PROCESSOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/extensions/voiceprint_denoise/impl/speaker_verification_engine.h"
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_denoise_processor.h"

namespace tamrel {
class ByteRingBuffer;
namespace audio {
class AudioResampleInterface;
}
}  // namespace tamrel

namespace tamrel::kelvora {

class VoiceprintDenoiseRealtimeProcessor : public VoiceprintDenoiseProcessor {
 public:
  // With an engine of its own (which requests the speaker model at once);
  // `options` reach the engine.
  static std::shared_ptr<VoiceprintDenoiseRealtimeProcessor> Create(
      SpeakerVerificationEngine::Options options = {});
  ~VoiceprintDenoiseRealtimeProcessor() override;

  void StartDetection() override;
  void StopDetection() override;
  void SetConfig(const VoiceprintDenoiseConfig& config) override;
  bool IsTimeline() override { return false; }
  void Process(audio::AudioFrame* frame, int64_t timestamp_ms) override;
  bool FilterText(const base::Value* word_list, int32_t segment_start_ms, int32_t segment_end_ms,
                  int64_t time_offset_ms, bool stable, const std::string& text,
                  std::string* out) override;

  SpeakerVerificationEngine* engine() const { return engine_.get(); }
  // The delay ring's size in bytes, 0 before the first frame.
  size_t delay_capacity() const;

 private:
  explicit VoiceprintDenoiseRealtimeProcessor(std::shared_ptr<SpeakerVerificationEngine> engine);

  std::shared_ptr<SpeakerVerificationEngine> engine_;
  std::unique_ptr<ByteRingBuffer> ring_;
  int32_t delay_samples_ = 0;
  int32_t sample_rate_ = 0;
  std::unique_ptr<audio::AudioResampleInterface> resampler_;
  std::unique_ptr<audio::AudioFrame> engine_frame_;
  bool last_target_ = true;
  std::vector<uint8_t> delayed_;
};

}  // namespace tamrel::kelvora

#endif  // SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_VOICEPRINT_DENOISE_REALTIME_PROCESSOR_H_
