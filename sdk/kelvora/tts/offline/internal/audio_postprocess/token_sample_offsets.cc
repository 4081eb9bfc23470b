/*
 * Turns per-token frame counts into cumulative sample offsets, checking every multiplication and
 * addition for overflow; a failure returns with `start` holding the offsets built so far.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/token_sample_offsets.h"

namespace tamrel::kelvora::tts {

bool BuildTokenSampleOffsets(const std::vector<int32_t>& durations, int32_t hop_length,
                             std::vector<uint64_t>* start) {
  // start[0] is always 0, so empty durations give the single offset {0}.
  start->assign(1, 0);
  start->reserve(durations.size() + 1);
  const uint64_t hop = static_cast<uint64_t>(hop_length);
  for (int32_t d : durations) {
    uint64_t samples = 0, end = 0;
    if (d < 1 || __builtin_mul_overflow(static_cast<uint64_t>(d), hop, &samples) ||
        __builtin_add_overflow(start->back(), samples, &end))
      return false;
    start->push_back(end);
  }
  return true;
}

}  // namespace tamrel::kelvora::tts
