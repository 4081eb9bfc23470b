// One Han syllable as the Chinese G2P reads it and tone sandhi rewrites it.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_PINYIN_SYLLABLE_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_PINYIN_SYLLABLE_H_

#include <cstdint>
#include <string>

namespace tamrel::kelvora::tts {

// The zero initial of a syllable without one (U+00D8).
inline constexpr char kZeroInitial[] = "\xC3\x98";

struct PinyinSyllable {
  std::string initial = kZeroInitial;  // one of the 23 initials, or the zero initial
  std::string final;
  int32_t tone = 5;  // 1 to 5; 5 is the neutral tone

  friend bool operator==(const PinyinSyllable&, const PinyinSyllable&) = default;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_PINYIN_SYLLABLE_H_
