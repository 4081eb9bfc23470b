// The English text normaliser: turns one English run into words the English
// G2P can pronounce. A fixed chain of passes, each over the whole output of
// the one before: web addresses dropped, money, fractions, ranges, ordinals,
// percentages, decimals, negative and plain numbers read, shouted BOSS and
// ERROR lowered, the pack's word and abbreviation entries, e-mail addresses
// read aloud, the pack's exact entries, and every digit run left read. No
// state; any thread may call.
//
// A text longer than 4 KiB is normalised in pieces of at most 4 KiB cut at
// ASCII white space (CutBoundedPieces), so the address patterns never scan
// more than one piece; a shorter text is one piece.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_TEXT_NORMALIZER_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_TEXT_NORMALIZER_H_

#include <span>
#include <string>

#include "sdk/kelvora/tts/offline/internal/frontend/english_resource_pack.h"

namespace tamrel::kelvora::tts {

class EnglishTextNormalizer {
 public:
  // 0 with the normalised text in `normalized`. -1 (logged, `normalized`
  // left empty) for a null `normalized`, a `pack` given but not loaded, or
  // invalid UTF-8. A null `pack` means no entries. Never fails for content:
  // a digit run too long for a number is read digit by digit.
  int Normalize(const std::string& text, const EnglishResourcePack* pack,
                std::string* normalized) const;

  // The chain over one piece of valid UTF-8 with these entries (sorted by
  // kind, then key, as the pack keeps them).
  static std::string ApplyPasses(const std::string& text,
                                 std::span<const EnglishTextNormalizationEntry> entries);

  // The entry scan of one kind: at each byte the matching entry that ends
  // furthest wins (the first in list order among equal ends), else the byte
  // is copied.
  static std::string ApplyEntries(const std::string& text,
                                  std::span<const EnglishTextNormalizationEntry> entries,
                                  uint8_t kind);
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_TEXT_NORMALIZER_H_
