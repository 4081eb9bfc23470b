// Strict base64 of RFC 4648 section 4: the standard alphabet, "=" padding to a
// multiple of four characters, padding only at the very end, nothing else
// (no whitespace, no line breaks, no URL-safe letters). Bits below the last
// character's used ones are not checked, as with the crypto library's own
// strict decoder. Pure functions; any thread.
#ifndef PLATFORM_BASE_STRINGS_BASE64_H_
#define PLATFORM_BASE_STRINGS_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Room the decoder needs for a text of `text_size` characters.
constexpr size_t Base64DecodedMaxSize(size_t text_size) {
  return text_size / 4 * 3;
}

// Decodes `text` into `out` (Base64DecodedMaxSize(text.size()) bytes of room)
// and returns the number of bytes written; no value for any invalid text,
// including a length that is not a multiple of four.
std::optional<size_t> DecodeBase64(std::string_view text, uint8_t* out);

// The decoding of `input` in `output`; false for any invalid text, and
// `output` is then left as it was.
bool Base64Decode(std::string_view input, std::string* output);

// Characters the encoding of `size` bytes takes; no value when that count
// does not fit in size_t.
std::optional<size_t> Base64EncodedSize(size_t size);

// Writes the padded encoding of `size` bytes, Base64EncodedSize(size)
// characters, to `out`.
void EncodeBase64(const uint8_t* data, size_t size, char* out);

}  // namespace base

#endif  // PLATFORM_BASE_STRINGS_BASE64_H_
