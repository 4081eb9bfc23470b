/*
 * Converts bytes to upper-case hex and back. Encoding emits two digits per byte, high nibble
 * first. Decoding reads character pairs through DigitValue, which accepts either case, and builds
 * into a local vector so the caller's output is replaced only on success.
 */
#include "platform/base/strings/hex.h"

#include <utility>

namespace base {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of one hex digit, or -1.
int DigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string HexEncode(const void* bytes, size_t size) {
  // A null pointer gives an empty string whatever `size` says.
  if (!bytes)
    return std::string();
  return HexEncode(std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), size));
}

std::string HexEncode(std::span<const uint8_t> bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    hex.push_back(kHexDigits[byte >> 4]);
    hex.push_back(kHexDigits[byte & 0x0F]);
  }
  return hex;
}

bool HexDecode(std::string_view input, std::vector<uint8_t>* output) {
  if (!output || input.size() % 2 != 0)
    return false;
  std::vector<uint8_t> bytes;
  bytes.reserve(input.size() / 2);
  for (size_t i = 0; i < input.size(); i += 2) {
    const int high = DigitValue(input[i]);
    const int low = DigitValue(input[i + 1]);
    if (high < 0 || low < 0)
      return false;
    // For example, "aB" gives high 10 and low 11, so the byte is 0xAB.
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  *output = std::move(bytes);
  return true;
}

}  // namespace base
