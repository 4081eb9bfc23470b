// The F0 denoise post-processor's gating mask: which samples of a group lie
// in the spans of its target phoneme tokens (a target's span reaching back
// over one directly preceding PAD token). Any thread; nothing logs.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_DENOISE_MASK_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_DENOISE_MASK_H_

#include <cstdint>
#include <vector>

namespace tamrel::kelvora::tts {

// Fills `mask` with one byte per sample, 1 inside a target span, else 0.
// False, with `mask` empty or all zero, when `mask` is null, `pad_id` is
// negative, `hop_samples` is not positive, the vectors differ in length, a
// duration is not positive, or the durations × hop do not add up to
// exactly `sample_count` (overflow included).
bool BuildF0DenoiseMask(const std::vector<int32_t>& token_ids,
                        const std::vector<int32_t>& durations,
                        const std::vector<int32_t>& target_ids, uint64_t sample_count,
                        int32_t hop_samples, int32_t pad_id, std::vector<uint8_t>* mask);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_DENOISE_MASK_H_
