/*
 * Parses plain decimal text. StringToUint64 does the digit work, with an overflow check before
 * each step. The 32-bit and signed parsers reuse it and then apply their own range limit.
 */
#include "platform/base/strings/string_number_conversions.h"

#include <limits>

namespace base {

bool StringToUint64(std::string_view input, uint64_t* output) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  for (char c : input) {
    if (c < '0' || c > '9')
      return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Rejects before overflowing, since value * 10 + digit must stay within kMax. Value
    // 1844674407370955161 may take digit 5 but not 6.
    if (value > (kMax - digit) / 10)
      return false;
    value = value * 10 + digit;
  }
  *output = value;
  // Empty text writes 0 to `output` yet returns false.
  return !input.empty();
}

bool StringToUint(std::string_view input, uint32_t* output) {
  uint64_t value = 0;
  if (!StringToUint64(input, &value) || value > std::numeric_limits<uint32_t>::max())
    return false;
  *output = static_cast<uint32_t>(value);
  return true;
}

bool StringToInt64(std::string_view input, int64_t* output) {
  const bool negative = !input.empty() && input.front() == '-';
  uint64_t magnitude = 0;
  if (!StringToUint64(negative ? input.substr(1) : input, &magnitude))
    return false;
  // The negative range reaches one further than the positive one.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + negative;
  if (magnitude > limit)
    return false;
  *output = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace base
