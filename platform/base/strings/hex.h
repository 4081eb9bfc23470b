// Base16 (RFC 4648 section 8): HexEncode writes upper case; HexDecode reads
// either case. Pure functions; any thread.
#ifndef PLATFORM_BASE_STRINGS_HEX_H_
#define PLATFORM_BASE_STRINGS_HEX_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// {0x00, 0xAB, 0x10} -> "00AB10". `bytes` may be null when `size` is 0.
std::string HexEncode(const void* bytes, size_t size);
std::string HexEncode(std::span<const uint8_t> bytes);

// False, leaving `output` alone, for an odd length or a non-hex character.
bool HexDecode(std::string_view input, std::vector<uint8_t>* output);

}  // namespace base

#endif  // PLATFORM_BASE_STRINGS_HEX_H_
