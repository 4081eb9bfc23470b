// Removes chosen PAD tokens from a synthesised segment and joins the audio
// on both sides: each listed pause goes together with the last L frames of
// the token before it and the first L frames of the token after it (L the
// shorter neighbour's frames), and those two stretches are averaged into
// L frames in its place. An optional per-sample mask travels with the PCM,
// the flags of averaged samples ORed.
//
// The durations are not changed. Returns 0 (also for an empty list) or -1
// with one error line through OfflineTtsLog, nothing changed. Any thread; no
// state.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_PAD_BLEND_PROCESSOR_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_PAD_BLEND_PROCESSOR_H_

#include <cstdint>
#include <vector>

namespace tamrel::kelvora::tts {

class PadBlendProcessor {
 public:
  // `durations` tile `*pcm` at `hop_length` samples a frame. `blend_indexes`
  // ascending, each at least 3 above the one before, none at either end.
  // `mask` may be null; else one flag per sample.
  static int32_t Process(const std::vector<int32_t>& durations, int32_t hop_length,
                         const std::vector<uint64_t>& blend_indexes, std::vector<float>* pcm,
                         std::vector<uint8_t>* mask);
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_PAD_BLEND_PROCESSOR_H_
