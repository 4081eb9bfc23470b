/*
 * Validates everything before writing anything. The PCM must match the durations' sample offsets,
 * and a first pass computes each pause's overlap and removed length while guarding the output
 * length against underflow. A second pass builds new PCM and mask vectors by copying the kept
 * stretches and averaging each overlap. These replace the inputs only after their lengths check
 * out, so any -1 leaves both untouched.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/pad_blend_processor.h"

#include <algorithm>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/token_sample_offsets.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {
namespace {

#define BLEND_ERROR(...) OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, __VA_ARGS__)

}  // namespace

int32_t PadBlendProcessor::Process(const std::vector<int32_t>& durations, int32_t hop_length,
                                   const std::vector<uint64_t>& blend_indexes, std::vector<float>* pcm,
                                   std::vector<uint8_t>* mask) {
  if (hop_length < 1 || !pcm) {
    BLEND_ERROR("PAD blend input is invalid");
    return -1;
  }
  if (mask && mask->size() != pcm->size()) {
    BLEND_ERROR("PAD blend PCM and mask sizes differ");
    return -1;
  }
  // An empty list returns 0 before the durations are checked against the PCM.
  if (blend_indexes.empty())
    return 0;
  std::vector<uint64_t> start;
  if (!BuildTokenSampleOffsets(durations, hop_length, &start)) {
    BLEND_ERROR("PAD blend token duration is invalid");
    return -1;
  }
  if (start.back() != pcm->size()) {
    BLEND_ERROR("PAD blend duration does not align with PCM");
    return -1;
  }

  const size_t n = durations.size();
  const uint64_t hop = static_cast<uint64_t>(hop_length);
  // Overlap frames of each listed pause, checked and counted first.
  std::vector<uint64_t> overlaps;
  overlaps.reserve(blend_indexes.size());
  uint64_t out_size = pcm->size();
  for (size_t j = 0; j < blend_indexes.size(); ++j) {
    const uint64_t b = blend_indexes[j];
    // n < 2 is tested before n - 2, and b < previous before their difference, so neither
    // subtraction wraps. A gap of at least 3 means one pause's skipped region ends no later than
    // where the next pause's averaged stretch begins.
    if (b < 1 || n < 2 || b > n - 2 || (j > 0 && (b < blend_indexes[j - 1] || b - blend_indexes[j - 1] < 3))) {
      BLEND_ERROR("PAD blend boundary is invalid");
      return -1;
    }
    const uint64_t overlap = static_cast<uint64_t>(std::min(durations[b - 1], durations[b + 1]));
    const uint64_t removed = overlap + static_cast<uint64_t>(durations[b]);
    // Comparing against out_size / hop avoids overflowing removed·hop; out_size starts as a whole
    // number of hops.
    if (removed > out_size / hop) {
      BLEND_ERROR("PAD blend output length underflows");
      return -1;
    }
    out_size -= removed * hop;
    overlaps.push_back(overlap);
  }

  const std::vector<float>& in = *pcm;
  std::vector<float> out;
  std::vector<uint8_t> out_mask;
  out.reserve(out_size);
  if (mask)
    out_mask.reserve(out_size);
  uint64_t copy = 0;
  for (size_t j = 0; j < blend_indexes.size(); ++j) {
    const uint64_t b = blend_indexes[j];
    const uint64_t length = overlaps[j] * hop;
    // Example: durations {2,2,2,2,3,7,4,2}, hop 200, pause 5. Then L = min(3, 4) = 3 frames, s =
    // 11·200 − 600 = 1600 and e = 18·200 = 3600, and 10 frames (2000 samples) are removed.
    const uint64_t s = start[b] - length;
    const uint64_t e = start[b + 1];
    out.insert(out.end(), in.begin() + copy, in.begin() + s);
    for (uint64_t k = 0; k < length; ++k)
      out.push_back(0.5f * (in[s + k] + in[e + k]));
    if (mask) {
      out_mask.insert(out_mask.end(), mask->begin() + copy, mask->begin() + s);
      for (uint64_t k = 0; k < length; ++k)
        out_mask.push_back(static_cast<uint8_t>((*mask)[s + k] | (*mask)[e + k]));
    }
    // Resumes after the pause and after the next token's first L frames, which were already
    // averaged in.
    copy = e + length;
  }
  out.insert(out.end(), in.begin() + copy, in.end());
  if (mask)
    out_mask.insert(out_mask.end(), mask->begin() + copy, mask->end());
  if (out.size() != out_size || (mask && out_mask.size() != out_size)) {
    BLEND_ERROR("PAD blend output length is inconsistent");
    return -1;
  }
  pcm->swap(out);
  if (mask)
    mask->swap(out_mask);
  return 0;
}

}  // namespace tamrel::kelvora::tts
