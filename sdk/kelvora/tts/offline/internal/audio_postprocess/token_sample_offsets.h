// Where each synthesised token's samples lie in its segment's PCM: token i
// of d[i] frames covers hop_length x d[i] samples from start[i] = hop_length
// x (d[0] + ... + d[i-1]), the tokens tiling the PCM in order.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_TOKEN_SAMPLE_OFFSETS_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_TOKEN_SAMPLE_OFFSETS_H_

#include <cstdint>
#include <vector>

namespace tamrel::kelvora::tts {

// Fills `start` with the n + 1 sample offsets of `durations` (start[n] is the
// samples they cover). False, `start` unspecified, when a duration is below
// 1 or an offset does not fit 64 bits. `hop_length` must be positive.
bool BuildTokenSampleOffsets(const std::vector<int32_t>& durations, int32_t hop_length,
                             std::vector<uint64_t>* start);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_TOKEN_SAMPLE_OFFSETS_H_
