// Cuts a run of text into words by forward maximum matching against the
// phrase dictionary of the Chinese resource pack: at each position the
// longest phrase that starts there and ends within the range, or a single
// code point when none does. Every code point takes part, Han or not.
//
// The segmenter reads the pack only; the pack (owned with the segmenter by
// the Chinese G2P) must outlive it. One thread at a time. Failures are logged
// once through OfflineTtsLog.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_MAX_MATCH_SEGMENTER_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_MAX_MATCH_SEGMENTER_H_

#include <cstddef>
#include <string>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_resource_pack.h"
#include "sdk/kelvora/tts/offline/internal/frontend/jieba_segmenter.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

class MaxMatchSegmenter {
 public:
  // 0, or -1 when `pack` is null or not loaded.
  int Initialize(const ChineseResourcePack* pack);

  // Words covering code points [begin, end) exactly, in order. -1 with
  // `words` untouched for a bad range or a null output; -1 with `words`
  // cleared when not initialised.
  int Segment(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
              size_t begin, size_t end, std::vector<CodepointSpan>* words) const;

 private:
  const ChineseResourcePack* pack_ = nullptr;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_MAX_MATCH_SEGMENTER_H_
