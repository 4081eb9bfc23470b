/*
 * Maps sample counts to frame counts, and frame indices to sample positions, on one shared grid.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_frames.h"

#include <cmath>

namespace tamrel::kelvora::tts {

uint64_t VocoderFrameCount(uint64_t n, int32_t fs, double frame_period_ms) {
  // 8000 samples at 16000 Hz and 5 ms: 8000·1000 / 80000 = 100, so 101 frames.
  return static_cast<uint64_t>(static_cast<double>(n) * 1000.0 / (frame_period_ms * fs)) + 1;
}

uint64_t VocoderFramePosition(uint64_t i, double frame_period_ms, int32_t fs, uint64_t n) {
  const double t = static_cast<double>(i) * frame_period_ms * fs / 1000.0;
  if (!std::isfinite(t) || t <= 0.0)
    return 0;
  if (t >= static_cast<double>(n))
    return n;
  return static_cast<uint64_t>(std::llround(t));
}

}  // namespace tamrel::kelvora::tts
