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
    if (value > (kMax - digit) / 10)
      return false;
    value = value * 10 + digit;
  }
  *output = value;
  return !input.empty();
}

}  // namespace base
