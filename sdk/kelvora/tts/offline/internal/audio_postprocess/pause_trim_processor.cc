/*
 * Shortens over-long PAD pauses in synthesised PCM. Process checks its arguments, turns the
 * durations into per-token sample offsets, and requires the last offset to equal the PCM length.
 * It then picks every cut in one pass and compacts the PCM in a second pass, cross-fading across
 * each cut. Durations and stats are written only after compaction, so an error return leaves `pcm`
 * and `durations` as they were.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/pause_trim_processor.h"

#include <algorithm>
#include <cstring>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/token_sample_offsets.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {
namespace {

#define TRIM_ERROR(...) OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, __VA_ARGS__)

// This caps the cross-fade length. Each fade is also limited by the kept tail and by the removed
// span.
constexpr uint64_t kMaxFadeSamples = 32;

// One selected pause: samples [begin, end) go, the pause ends at pad_end.
struct PauseCut {
  size_t token;
  uint64_t begin;
  uint64_t end;
  uint64_t pad_end;
};

}  // namespace

int32_t PauseTrimProcessor::Process(const std::vector<int32_t>& token_ids, std::vector<int32_t>* durations,
                                    int32_t pad_id, const std::vector<int32_t>& excluded_ids, int32_t hop_length,
                                    int32_t threshold_frames, int32_t target_frames, std::vector<float>* pcm,
                                    PauseTrimStats* stats) {
  // Stats are reset before validation, so they read zero on an error return as well.
  if (stats)
    *stats = PauseTrimStats();
  if (target_frames > threshold_frames || target_frames < 1 || threshold_frames < 1 || hop_length < 1 ||
      pad_id < 0 || !durations || !pcm || token_ids.size() != durations->size()) {
    TRIM_ERROR("long PAD trim input is invalid");
    return -1;
  }
  std::vector<uint64_t> start;
  if (!BuildTokenSampleOffsets(*durations, hop_length, &start)) {
    TRIM_ERROR("long PAD trim duration is invalid");
    return -1;
  }
  if (start.back() != pcm->size()) {
    TRIM_ERROR("long PAD trim duration does not align with PCM");
    return -1;
  }
  const size_t n = durations->size();
  const uint64_t hop = static_cast<uint64_t>(hop_length);
  // `head` is ceil(target/2) frames and `tail` is the remainder, both in samples. For example,
  // target 5 and hop 256 give head = 3·256 = 768 and tail = 1280 − 768 = 512.
  const uint64_t head = static_cast<uint64_t>((int64_t{target_frames} + 1) / 2) * hop;
  const uint64_t tail = static_cast<uint64_t>(target_frames) * hop - head;
  const auto excluded = [&](int32_t id) {
    return std::find(excluded_ids.begin(), excluded_ids.end(), id) != excluded_ids.end();
  };

  std::vector<PauseCut> cuts;
  int64_t removed_frames = 0;
  // Starting at 2 and stopping before n − 2 keeps the first two and last two tokens untrimmed. It
  // also keeps i − 1 and i + 1 in range.
  for (size_t i = 2; i + 2 < n; ++i) {
    if (token_ids[i] != pad_id || (*durations)[i] <= threshold_frames || excluded(token_ids[i - 1]) ||
        excluded(token_ids[i + 1]))
      continue;
    // Samples [start[i], begin) and [end, pad_end) are kept, and [begin, end) is removed.
    const PauseCut cut = {i, start[i] + head, start[i + 1] - tail, start[i + 1]};
    if (cut.begin >= cut.end) {
      TRIM_ERROR("long PAD trim range is invalid");
      return -1;
    }
    cuts.push_back(cut);
    // This counts frames, not samples.
    removed_frames += (*durations)[i] - target_frames;
  }
  if (cuts.empty())
    return 0;

  // Every kept sample moves at most once, towards the front.
  float* samples = pcm->data();
  // `write` is where the next kept sample goes. `read` is the first input sample not yet copied.
  uint64_t write = 0, read = 0;
  for (const PauseCut& cut : cuts) {
    // The source and destination can overlap, hence memmove rather than memcpy.
    memmove(samples + write, samples + read, (cut.begin - read) * sizeof(float));
    write += cut.begin - read;
    // Sample k of the fade blends the first removed samples (begin + k) into the tail's start (end
    // + k). The pause then keeps head + fade + (tail − fade) = target·hop samples. For example, a
    // 20-frame pad at hop 256 removes 3840 samples, so the fade is min(512, 3840, 32) = 32.
    const uint64_t fade = std::min({cut.pad_end - cut.end, cut.end - cut.begin, kMaxFadeSamples});
    // Both sources of sample k lie at or after its destination and after
    // every earlier destination, so the fade can be written in place.
    for (uint64_t k = 0; k < fade; ++k) {
      // The weight w runs from 0 to 1 inclusive; with a fade of 32, w = k/31. A fade of one sample
      // takes w = 0, which avoids dividing by zero.
      const double w = fade == 1 ? 0.0 : static_cast<double>(k) / static_cast<double>(fade - 1);
      samples[write + k] = static_cast<float>((1.0 - w) * samples[cut.begin + k] + w * samples[cut.end + k]);
    }
    write += fade;
    // The tail samples that were blended into the fade are skipped.
    read = cut.end + fade;
  }
  // This copies everything after the last cut.
  memmove(samples + write, samples + read, (pcm->size() - read) * sizeof(float));
  write += pcm->size() - read;
  pcm->resize(write);

  // Each trimmed token now spans exactly the target_frames·hop samples that were kept, so the
  // durations still tile the PCM.
  for (const PauseCut& cut : cuts)
    (*durations)[cut.token] = target_frames;
  if (stats) {
    stats->trimmed_count = cuts.size();
    stats->removed_frames = removed_frames;
  }
  return 0;
}

}  // namespace tamrel::kelvora::tts
