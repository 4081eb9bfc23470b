// Decimal text to numbers, strictly: only digits (StringToInt64 also takes
// one leading '-'), no white space.
// Pure functions; any thread.
#ifndef PLATFORM_BASE_STRINGS_STRING_NUMBER_CONVERSIONS_H_
#define PLATFORM_BASE_STRINGS_STRING_NUMBER_CONVERSIONS_H_

#include <cstdint>
#include <string_view>

namespace base {

// False for an empty text, a sign, white space anywhere, any other non-digit
// or a value beyond 64 bits; `output` is then not usable.
bool StringToUint64(std::string_view input, uint64_t* output);
// The same within 32 bits.
bool StringToUint(std::string_view input, uint32_t* output);
// A signed 64-bit value: digits after an optional '-' ('+' is refused).
bool StringToInt64(std::string_view input, int64_t* output);

}  // namespace base

#endif  // PLATFORM_BASE_STRINGS_STRING_NUMBER_CONVERSIONS_H_
