// Shortens pauses the voice model made too long: each PAD token of more than
// `threshold_frames` frames, away from the segment's ends and from excluded
// neighbours, keeps `target_frames` frames (the larger half from its start,
// the rest from its end) joined by a linear cross-fade of at most 32 samples.
//
// The PCM is compacted in place and the trimmed tokens' durations become the
// target. Returns 0 (also when nothing was trimmed) or -1 with one error line
// through OfflineTtsLog, nothing changed. Any thread; no state.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_PAUSE_TRIM_PROCESSOR_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_PAUSE_TRIM_PROCESSOR_H_

#include <cstdint>
#include <vector>

namespace tamrel::kelvora::tts {

struct PauseTrimStats {
  uint64_t trimmed_count = 0;
  int64_t removed_frames = 0;
};

class PauseTrimProcessor {
 public:
  // `token_ids` and `*durations` have one entry per token; the durations
  // tile `*pcm` at `hop_length` samples a frame. Requires 1 <= target_frames
  // <= threshold_frames and pad_id >= 0. `stats` may be null.
  static int32_t Process(const std::vector<int32_t>& token_ids, std::vector<int32_t>* durations, int32_t pad_id,
                         const std::vector<int32_t>& excluded_ids, int32_t hop_length, int32_t threshold_frames,
                         int32_t target_frames, std::vector<float>* pcm, PauseTrimStats* stats);
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_PAUSE_TRIM_PROCESSOR_H_
