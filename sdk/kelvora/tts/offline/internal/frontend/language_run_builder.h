// Cuts the text of one segment into Chinese and English runs for the two
// G2Ps. Numbers, dates, times, phone numbers, measurements, e-mail addresses
// and URLs stay whole; punctuation and spaces take the language of their
// context; neighbouring pieces of one language merge. No state; any thread
// may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_LANGUAGE_RUN_BUILDER_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_LANGUAGE_RUN_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/rule_regex.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

struct LanguageRun {
  std::string text;  // bytes of the folded segment; the runs join back to it
  int32_t language = 0;  // 0 Chinese, 1 English
};

struct ProtectedPattern {
  const RuleRegex* regex;
  bool needs_non_digit_before;
  bool needs_non_digit_after;
};

class LanguageRunBuilder {
 public:
  static constexpr int32_t kChinese = 0;
  static constexpr int32_t kEnglish = 1;
  // Anchored matches look no further ahead than this: real spans are far
  // shorter, and a longer one is cut into neighbouring pieces of one
  // language, which merge.
  static constexpr size_t kLookAheadBytes = 1024;

  // 0 with `runs` replaced (no runs for an empty text); -1 for a null `runs`
  // (logged); the decoder's result for invalid UTF-8, `runs` then empty.
  int Build(const std::string& text, std::vector<LanguageRun>* runs) const;

 private:
  friend class LanguageRunBuilderTestPeer;  // reaches MatchProtectedSpan

  // One call's folded text, its code points, the match memory its anchored
  // searches share, and the indexes that let every context decision look up
  // its neighbours instead of walking to them, which keeps a segment of
  // symbols linear.
  struct Folded {
    std::string text;
    std::vector<Utf8CodePoint> cps;
    mutable RuleRegex::MatchMemory memory;
    mutable RuleMatch match;
    // For k in [0, n]: the language of the nearest Han character or ASCII
    // letter before k (-1 for none), the first such code point at or after
    // k, and the first sentence break at or after k (n for none).
    std::vector<int8_t> left_language;
    std::vector<size_t> next_neighbour;
    std::vector<size_t> next_break;

    size_t ByteAt(size_t i) const { return i < cps.size() ? cps[i].byte_offset : text.size(); }
    uint32_t At(size_t i) const { return i < cps.size() ? cps[i].codepoint : 0; }
    // The first code point whose offset is at or after `byte`.
    size_t IndexAtOrAfter(size_t byte) const;
    void IndexNeighbours();
  };

  // The folded text; `cps`, the code points of `text`, become the folded
  // text's (nothing in the folding can make invalid UTF-8).
  static std::string FoldFullWidthAscii(const std::string& text, std::vector<Utf8CodePoint>* cps);
  static std::optional<size_t> MatchAnchoredRegex(const RuleRegex& regex, const Folded& folded,
                                                  size_t offset);
  static std::optional<size_t> MatchUrlAt(const Folded& folded, size_t i);
  static bool IsUrlTerminator(uint32_t c);
  static std::span<const ProtectedPattern> GetProtectedPatterns();
  static std::optional<size_t> MatchProtectedSpan(const Folded& folded, size_t i);
  static size_t SkipSpaceLike(const Folded& folded, size_t byte);
  static int32_t DecideProtectedSpanLanguage(const Folded& folded, size_t b, size_t e);
  static int32_t DecideContextLanguage(const Folded& folded, size_t b, size_t e);
  static bool IsChinesePunctuation(uint32_t c);
  static size_t ExtendEnglishWord(const Folded& folded, size_t i);
  static void AppendLanguageRun(const Folded& folded, int32_t language, size_t b, size_t e,
                                std::vector<LanguageRun>* runs);
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_LANGUAGE_RUN_BUILDER_H_
