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

// A plain record (no member initialisers), so the decoder's blocks of them
// cost nothing to set up; value-initialise one to zero it.
struct Utf8CodePoint {
  uint32_t codepoint;
  size_t byte_offset;  // of its first byte in the decoded text
  size_t byte_length;  // 1 to 4

  friend bool operator==(const Utf8CodePoint&, const Utf8CodePoint&) = default;
};

// Decodes `text` strictly: no overlong forms, no surrogates, nothing above
// U+10FFFF. Returns 0, or -1 after logging "invalid UTF-8 at byte <i>: ..."
// with the index of the offending sequence's first byte; the code points
// before the fault stay in `codepoints`. A null `codepoints` is an error.
int DecodeUtf8(const std::string& text, std::vector<Utf8CodePoint>* codepoints);
// DecodeUtf8 a part at a time, for long texts: decodes the sequences that
// begin in [*position, stop) (the last may read past `stop`) into the cleared
// `codepoints`, with the whole text's byte offsets and fault indices, and
// leaves `*position` where it stopped: at or past `stop` on success, at the
// fault otherwise. Calls from 0 until the end give DecodeUtf8's code points,
// fault and log line.
int DecodeUtf8Part(const std::string& text, size_t* position, size_t stop,
                   std::vector<Utf8CodePoint>* codepoints);

// The UTF-8 form of a scalar value; empty for a surrogate or above U+10FFFF.
std::string EncodeUtf8(uint32_t codepoint);

// Han ideographs: the unified blocks, extension A, the compatibility block,
// extension B and U+3007.
inline bool IsCjk(uint32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2A6DF) || c == 0x3007;
}

// Emoji blocks, variation selectors, the zero-width joiner and the keycap.
inline bool IsEmoji(uint32_t c) {
  return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
         (c >= 0xFE0E && c <= 0xFE0F) || c == 0x200D || c == 0x20E3;
}

inline bool IsAsciiLetter(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool IsAsciiDigit(uint32_t c) {
  return c >= '0' && c <= '9';
}

// Letter, digit or '_'.
inline bool IsAsciiWordChar(uint32_t c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_';
}

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline bool IsAsciiWhitespace(uint32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

// ASCII whitespace or one of the Unicode spaces and line separators.
inline bool IsSpaceLike(uint32_t c) {
  return IsAsciiWhitespace(c) || c == 0x85 || c == 0xA0 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// 'A'-'Z' lowered; every other byte unchanged.
inline char AsciiToLower(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte;
}
// A copy with 'A'-'Z' lowered; bytes of multi-byte characters unchanged.
std::string AsciiLowerCopy(const std::string& text);
// A copy without its ASCII whitespace bytes; every other byte kept.
std::string WithoutAsciiWhitespace(const std::string& text);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_UTF8_H_
