/*
 * Checks that a G2P result's parallel vectors agree in length before anyone reads them. The
 * phonemes, tones and languages must match one-to-one. A word-ends vector may be empty or match
 * them too, and the words must match the count of non-zero ends. The first mismatch is logged and
 * returns -1.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/g2p.h"

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {

namespace {

int Fail(const std::string& message) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "%s", message.c_str());
  return -1;
}

}  // namespace

int ValidateG2pResult(const G2pResult& result, const std::string& name) {
  const size_t phonemes = result.phonemes.size();
  if (result.tones.size() != phonemes || result.languages.size() != phonemes) {
    return Fail(name + " returned unaligned output: phonemes=" + std::to_string(phonemes) +
                " tones=" + std::to_string(result.tones.size()) +
                " languages=" + std::to_string(result.languages.size()));
  }
  if (!result.word_ends.empty() && result.word_ends.size() != phonemes) {
    return Fail(name + " returned unaligned word boundaries: phonemes=" +
                std::to_string(phonemes) + " word_ends=" + std::to_string(result.word_ends.size()));
  }
  // Without words the ends are not counted, so a result with ends but no words passes.
  if (result.words.empty())
    return 0;
  size_t ends = 0;
  // Any non-zero entry counts as an end, so {1, 0, 7} gives 2.
  for (uint8_t end : result.word_ends)
    ends += end != 0;
  if (ends != result.words.size()) {
    return Fail(name + " returned unaligned words: word_ends=" + std::to_string(ends) +
                " words=" + std::to_string(result.words.size()));
  }
  return 0;
}

}  // namespace tamrel::kelvora::tts
