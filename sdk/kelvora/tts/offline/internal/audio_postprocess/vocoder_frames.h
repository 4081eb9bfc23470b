// The frame grid shared by the F0 denoise vocoder's stages: frame i of a
// range of n samples at fs Hz stands at i·period milliseconds.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_VOCODER_FRAMES_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_VOCODER_FRAMES_H_

#include <cstdint>

namespace tamrel::kelvora::tts {

// trunc(n·1000 / (period·fs)) + 1 frames; fs and period positive.
uint64_t VocoderFrameCount(uint64_t n, int32_t fs, double frame_period_ms);

// The sample where frame i starts, t = i·period·fs/1000 rounded half away
// from zero: 0 when t is not positive or not finite, n when t ≥ n.
uint64_t VocoderFramePosition(uint64_t i, double frame_period_ms, int32_t fs, uint64_t n);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_VOCODER_FRAMES_H_
