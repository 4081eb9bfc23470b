// One decoded text as the text segmenter sees it, with the predicates that
// decide where sentences and clauses may end.
//
// Indices are code point indices into the decoded text; byte ranges are byte
// offsets into the text. The object borrows the text, which must outlive it.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_SEGMENTER_TEXT_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_SEGMENTER_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

// ASCII letters and digits, their full-width forms, Latin-1 Supplement and
// Latin Extended-A/B letters from U+00C0, and Latin Extended Additional.
inline bool IsLatinWordChar(uint32_t c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || (c >= 0xFF10 && c <= 0xFF19) ||
         (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A) ||
         (c >= 0x00C0 && c <= 0x024F) || (c >= 0x1E00 && c <= 0x1EFF);
}

// ',' ':' ';' and their full-width forms, and U+3001.
inline bool IsClauseMark(uint32_t c) {
  return c == ',' || c == ':' || c == ';' || c == 0xFF0C || c == 0xFF1A || c == 0xFF1B ||
         c == 0x3001;
}

class SegmenterText {
 public:
  explicit SegmenterText(const std::string& text);
  ~SegmenterText();
  SegmenterText(const SegmenterText&) = delete;
  SegmenterText& operator=(const SegmenterText&) = delete;

  // Decodes the text; the decoder's code on failure.
  int Decode();
  // Marks the second of each pair of U+0022 and of U+FF02 as closing; only
  // SkipClosers reads the marks.
  void ComputeClosingQuotes();

  const std::string& text() const { return text_; }
  size_t size() const { return codepoints_.size(); }
  uint32_t At(size_t i) const { return codepoints_[i].codepoint; }
  // Byte offset of code point i, or the text's size for i == size().
  size_t Offset(size_t i) const;

  bool IsSentenceEnd(size_t i) const;
  bool IsSentenceEndPeriod(size_t i) const;
  bool IsAbbreviation(size_t i) const;
  bool IsFullWidthPeriodEnd(size_t i) const;
  bool IsInsideUrl(size_t i) const;
  // Some position from b through e (bytes, inclusive) starts a URL prefix.
  bool ContainsUrlPrefix(size_t b, size_t e) const;
  // Some run of host-name bytes in [b, e) looks like a domain.
  bool ContainsDomainLike(size_t b, size_t e) const;
  bool ContinuesToken(size_t i) const;
  bool IsStrongTerminator(size_t j) const;
  bool IsNonBreakingPunctuation(size_t i) const;
  // The first index at or after j that is not a terminator, closing bracket
  // or punctuation, or closing quote.
  size_t SkipClosers(size_t j) const;

 private:
  struct UrlIndex;

  // Whether the code point at i exists and is the given kind.
  bool DigitAt(size_t i) const;
  bool LetterAt(size_t i) const;
  // The tables that answer the URL and host name questions in constant time,
  // built on first use: asked at every mark of a long token, a scan back to
  // its start would make the cut quadratic in the token's length.
  const UrlIndex& Index() const;

  const std::string& text_;
  std::vector<Utf8CodePoint> codepoints_;
  std::vector<uint8_t> closing_quote_;
  mutable std::unique_ptr<UrlIndex> index_;
  // The last run of closers SkipClosers walked: any start inside it ends at
  // the same place.
  mutable size_t closers_begin_ = 0;
  mutable size_t closers_end_ = 0;
};

// A run of ASCII letters, digits, '-' and '.': at least one dot, no empty
// label, labels before a dot start and end with a letter or digit, and the
// last label has two or more letters only.
bool IsDomainLike(const char* run, size_t size);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_SEGMENTER_TEXT_H_
