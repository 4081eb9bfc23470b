/*
 * Scans a group's tokens, in step with their first-pass durations, for a tone token followed by an
 * intra-word PAD of the same flagged word, with the two durations together reaching
 * `pause_anomaly_frames`. It reports that word's first token when the word sits behind a
 * non-intra-word PAD that follows a tone token. Results go to `anomalies`, which is cleared first.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/dp_pause_anomaly_detector.h"

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {

int32_t DpPauseAnomalyDetector::Detect(const FrontendOutput& group, const std::vector<int32_t>& durations,
                                       int32_t pause_anomaly_frames, int32_t pad_id,
                                       std::vector<size_t>* anomalies) {
  // Cleared before validation, so every -1 return leaves it empty.
  if (anomalies)
    anomalies->clear();
  if (pad_id < 0 || pause_anomaly_frames < 1 || !anomalies) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "DP pause anomaly detector options are invalid");
    return -1;
  }
  const size_t n = durations.size();
  if (group.token_ids.size() != n || group.intra_word_pad.size() != n || group.tone_token.size() != n ||
      group.word_indexes.size() != n) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "DP pause anomaly token metadata is misaligned");
    return -1;
  }
  const std::vector<int32_t>& word = group.word_indexes;
  int32_t last_word = -1;
  for (size_t i = 1; i < n; ++i) {
    const int32_t w = word[i];
    if (!group.intra_word_pad[i] || !group.tone_token[i - 1] || w < 0 || word[i - 1] != w ||
        static_cast<size_t>(w) >= group.words.size() || !group.words[static_cast<size_t>(w)].flag ||
        int64_t{durations[i - 1]} + durations[i] < pause_anomaly_frames || w == last_word)
      continue;
    // The word's first token; a word that starts the group has no pause
    // before it to take the repair.
    size_t s = i;
    while (s > 0 && word[s - 1] == w)
      --s;
    // Token s-1 must be a boundary PAD (not intra-word) and token s-2 a tone, so s below 2 leaves
    // nothing to check.
    if (s < 2 || group.token_ids[s - 1] != pad_id || group.intra_word_pad[s - 1] || !group.tone_token[s - 2])
      continue;
    anomalies->push_back(s);
    last_word = w;
  }
  return 0;
}

}  // namespace tamrel::kelvora::tts
