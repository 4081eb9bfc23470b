// The timeline voiceprint processor: leaves the audio untouched, records
// when the target speaker was talking (the engine's decisions labelled with
// the time they speak for) and afterwards keeps only the words of a
// recognition result spoken in target time.
//
// The session calls every operation on the SDK main queue; the timeline has
// a lock of its own, held only to record an entry or copy entries.
#ifndef SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_VOICEPRINT_DENOISE_TIMELINE_PROCESSOR_H_
#define SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_VOICEPRINT_DENOISE_TIMELINE_PROCESSOR_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/extensions/voiceprint_denoise/impl/speaker_verification_engine.h"
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_denoise_processor.h"

namespace tamrel::audio {
class AudioResampleInterface;
}

namespace tamrel::kelvora {

struct VoiceprintTimelineEntry {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  bool is_target = true;

  bool operator==(const VoiceprintTimelineEntry& other) const = default;
};

class VoiceprintDenoiseTimelineProcessor : public VoiceprintDenoiseProcessor {
 public:
  static constexpr int64_t kHorizonMs = 120000;
  static constexpr int32_t kWordShiftMs = 500;

  static std::shared_ptr<VoiceprintDenoiseTimelineProcessor> Create(
      SpeakerVerificationEngine::Options options = {});
  ~VoiceprintDenoiseTimelineProcessor() override;

  void StartDetection() override;
  void StopDetection() override;
  void SetConfig(const VoiceprintDenoiseConfig& config) override;
  bool IsTimeline() override { return true; }
  void Process(audio::AudioFrame* frame, int64_t timestamp_ms) override;
  bool FilterText(const base::Value* word_list, int32_t segment_start_ms, int32_t segment_end_ms,
                  int64_t time_offset_ms, bool stable, const std::string& text,
                  std::string* out) override;

  SpeakerVerificationEngine* engine() const { return engine_.get(); }
  std::vector<VoiceprintTimelineEntry> timeline();

 private:
  explicit VoiceprintDenoiseTimelineProcessor(std::shared_ptr<SpeakerVerificationEngine> engine);

  // The engine's decision for audio time `t`, labelled with the time it
  // speaks for.
  void Record(int64_t t);

  std::shared_ptr<SpeakerVerificationEngine> engine_;
  std::unique_ptr<audio::AudioResampleInterface> resampler_;
  std::unique_ptr<audio::AudioFrame> engine_frame_;

  std::mutex timeline_lock_;
  std::vector<VoiceprintTimelineEntry> timeline_;
  // The last recorded audio time; a time before it starts a new session.
  int64_t last_time_ms_ = 0;
};

}  // namespace tamrel::kelvora

#endif  // SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_VOICEPRINT_DENOISE_TIMELINE_PROCESSOR_H_
