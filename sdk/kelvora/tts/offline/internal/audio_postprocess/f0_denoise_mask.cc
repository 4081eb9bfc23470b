/*
 * Builds a per-sample gating mask from token durations given in frames. The inputs are checked
 * first: every duration must be positive, and their 64-bit total times the hop must equal the
 * sample count exactly, with overflow reported as failure. Then the tokens are walked with a
 * running frame offset. For each target token, samples [start·hop, end·hop) are set to 1, where
 * start is pulled back over one directly preceding PAD token.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_denoise_mask.h"

#include <algorithm>

namespace tamrel::kelvora::tts {

bool BuildF0DenoiseMask(const std::vector<int32_t>& token_ids,
                        const std::vector<int32_t>& durations,
                        const std::vector<int32_t>& target_ids, uint64_t sample_count,
                        int32_t hop_samples, int32_t pad_id, std::vector<uint8_t>* mask) {
  if (!mask)
    return false;
  mask->clear();
  if (pad_id < 0 || hop_samples <= 0 || token_ids.size() != durations.size())
    return false;
  uint64_t total = 0;
  for (int32_t duration : durations) {
    if (duration <= 0 || __builtin_add_overflow(total, static_cast<uint64_t>(duration), &total))
      return false;
  }
  uint64_t samples = 0;
  if (__builtin_mul_overflow(total, static_cast<uint64_t>(hop_samples), &samples) ||
      samples != sample_count)
    return false;
  // The mask is zero-filled only after validation succeeds, so a failure leaves the mask cleared
  // rather than partly written.
  mask->assign(sample_count, 0);

  const uint64_t hop = static_cast<uint64_t>(hop_samples);
  uint64_t frame = 0;
  for (size_t i = 0; i < token_ids.size(); ++i) {
    const uint64_t end = frame + static_cast<uint64_t>(durations[i]);
    if (std::find(target_ids.begin(), target_ids.end(), token_ids[i]) != target_ids.end()) {
      uint64_t start = frame;
      // Only the one token right before is looked at. PAD frames 2 … 5 followed by a target at
      // frames 5 … 9 give samples 20 … 90 at hop 10; an earlier PAD before that one stays
      // uncovered.
      if (i > 0 && token_ids[i - 1] == pad_id)
        start -= static_cast<uint64_t>(durations[i - 1]);
      if (start < end)
        std::fill(mask->begin() + static_cast<std::ptrdiff_t>(start * hop),
                  mask->begin() + static_cast<std::ptrdiff_t>(end * hop), 1);
    }
    // The offset advances past every token, target or not, so spans stay aligned with the summed
    // durations.
    frame = end;
  }
  return true;
}

}  // namespace tamrel::kelvora::tts
