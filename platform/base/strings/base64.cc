/*
 * Encodes and decodes strict base64 using a 256-entry reverse table built at compile time from the
 * 64-letter alphabet. Decoding takes four characters at a time, packs them into a 24-bit group and
 * writes one to three bytes, depending on the final quantum's padding. Base64Decode sizes a buffer
 * from the text length, decodes into it, and only then replaces the caller's string. Encoding
 * writes four characters per three bytes and pads a final partial group with '='.
 */
#include "platform/base/strings/base64.h"

#include <array>
#include <limits>
#include <utility>

namespace base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  for (uint8_t i = 0; i < 64; ++i)
    table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

std::optional<size_t> DecodeBase64(std::string_view text, uint8_t* out) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  uint8_t* const begin = out;
  for (size_t i = 0; i < text.size(); i += 4) {
    // Only the last quantum may end in "=" or "=="; any other "=" fails below
    // as a character outside the alphabet.
    size_t padding = 0;
    if (i + 4 == text.size())
      padding = text[i + 3] != '=' ? 0 : (text[i + 2] == '=' ? 2 : 1);
    uint32_t group = 0;
    for (size_t j = 0; j < 4 - padding; ++j) {
      const uint8_t value = kDecodeTable[static_cast<uint8_t>(text[i + j])];
      if (value == kInvalid)
        return std::nullopt;
      // Each character fills six bits from the top: j = 0 lands in bits 18..23 and j = 3 in bits
      // 0..5.
      group |= static_cast<uint32_t>(value) << (18 - 6 * j);
    }
    *out++ = static_cast<uint8_t>(group >> 16);
    if (padding < 2)
      *out++ = static_cast<uint8_t>(group >> 8);
    if (padding < 1)
      *out++ = static_cast<uint8_t>(group);
  }
  return static_cast<size_t>(out - begin);
}

bool Base64Decode(std::string_view input, std::string* output) {
  std::string decoded(Base64DecodedMaxSize(input.size()), '\0');
  const std::optional<size_t> size =
      DecodeBase64(input, reinterpret_cast<uint8_t*>(decoded.data()));
  if (!size)
    return false;
  // The buffer was sized for full groups, so padding leaves the real size up to two bytes shorter.
  decoded.resize(*size);
  *output = std::move(decoded);
  return true;
}

std::optional<size_t> Base64EncodedSize(size_t size) {
  const size_t groups = size / 3 + (size % 3 != 0);
  if (groups > std::numeric_limits<size_t>::max() / 4)
    return std::nullopt;
  return groups * 4;
}

void EncodeBase64(const uint8_t* data, size_t size, char* out) {
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t group = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6)
      *out++ = kAlphabet[(group >> shift) & 0x3F];
  }
  const size_t rest = size - i;
  if (rest == 0)
    return;
  const uint32_t group = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
  *out++ = kAlphabet[(group >> 18) & 0x3F];
  *out++ = kAlphabet[(group >> 12) & 0x3F];
  *out++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
  *out = '=';
}

}  // namespace base
