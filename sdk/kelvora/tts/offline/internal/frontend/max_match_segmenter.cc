/*
 * Keeps a borrowed Chinese resource pack and walks a code point range with it, taking at each
 * position the end that the pack's longest-phrase lookup returns. Initialize must succeed before
 * Segment. Every failure goes through one helper that logs an error and returns -1.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/max_match_segmenter.h"

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {

namespace {

int MaxMatchFailure(const char* message) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "%s", message);
  return -1;
}

}  // namespace

int MaxMatchSegmenter::Initialize(const ChineseResourcePack* pack) {
  if (!pack || !pack->IsLoaded())
    return MaxMatchFailure("max-match segmenter resources are invalid");
  pack_ = pack;
  return 0;
}

int MaxMatchSegmenter::Segment(const std::string& text,
                               const std::vector<Utf8CodePoint>& codepoints, size_t begin,
                               size_t end, std::vector<CodepointSpan>* words) const {
  // The range is checked before `words` is touched, so a bad call leaves the caller's vector as it
  // was.
  if (begin > end || !words || end > codepoints.size())
    return MaxMatchFailure("max-match segmenter input range is invalid");
  words->clear();
  if (!pack_)
    return MaxMatchFailure("max-match segmenter is not initialized");
  for (size_t i = begin; i < end;) {
    const size_t j = pack_->MatchLongestPhrase(text, codepoints, i, end);
    // A result not past `i` means no phrase starts there, so one code point becomes a word, and
    // the loop always advances: j == i == 4 gives the word [4, 5).
    const size_t next = j > i ? j : i + 1;
    words->push_back({i, next});
    i = next;
  }
  return 0;
}

}  // namespace tamrel::kelvora::tts
