// Strict UTF-8 decoding and encoding, and the character classes shared by
// every text step of the offline synthesiser.
//
// Text is a UTF-8 byte string; where characters matter it is decoded into
// code points that keep their byte spans, so later steps address characters
// by index and text by byte offset. All functions are pure and safe on any
// thread.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_UTF8_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tamrel::kelvora::tts {

struct Utf8CodePoint {
  uint32_t codepoint = 0;
  size_t byte_offset = 0;  // of its first byte in the decoded text
  size_t byte_length = 0;  // 1 to 4

  friend bool operator==(const Utf8CodePoint&, const Utf8CodePoint&) = default;
};

// Decodes `text` strictly: no overlong forms, no surrogates, nothing above
// U+10FFFF. Returns 0, or -1 after logging "invalid UTF-8 at byte <i>: ..."
// with the index of the offending sequence's first byte; the code points
// before the fault stay in `codepoints`. A null `codepoints` is an error.
int DecodeUtf8(const std::string& text, std::vector<Utf8CodePoint>* codepoints);

// The UTF-8 form of a scalar value; empty for a surrogate or above U+10FFFF.
std::string EncodeUtf8(uint32_t codepoint);

// Han ideographs: the unified blocks, extension A, the compatibility block,
// extension B and U+3007.
bool IsCjk(uint32_t c);
// Emoji blocks, variation selectors, the zero-width joiner and the keycap.
bool IsEmoji(uint32_t c);
bool IsAsciiLetter(uint32_t c);
bool IsAsciiDigit(uint32_t c);
// Letter, digit or '_'.
bool IsAsciiWordChar(uint32_t c);
// Space, tab, line feed, vertical tab, form feed, carriage return.
bool IsAsciiWhitespace(uint32_t c);
// ASCII whitespace or one of the Unicode spaces and line separators.
bool IsSpaceLike(uint32_t c);

// 'A'-'Z' lowered; every other byte unchanged.
char AsciiToLower(char byte);
// A copy with 'A'-'Z' lowered; bytes of multi-byte characters unchanged.
std::string AsciiLowerCopy(const std::string& text);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_UTF8_H_
