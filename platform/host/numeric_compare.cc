#include "platform/host/numeric_compare.h"

#include <cstddef>

namespace host {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The run of digits at `*at`, leading zeros dropped; `*at` moves past it.
std::string_view DigitRun(std::string_view text, size_t* at) {
  while (*at < text.size() && text[*at] == '0' && *at + 1 < text.size() &&
         IsDigit(text[*at + 1]))
    ++*at;
  const size_t start = *at;
  while (*at < text.size() && IsDigit(text[*at]))
    ++*at;
  return text.substr(start, *at - start);
}

}  // namespace

int NumericCompare(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Without leading zeros, the longer run is the larger value.
      const std::string_view x = DigitRun(a, &i);
      const std::string_view y = DigitRun(b, &j);
      if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
      if (const int order = x.compare(y); order != 0)
        return order < 0 ? -1 : 1;
      continue;
    }
    const auto x = static_cast<unsigned char>(a[i++]);
    const auto y = static_cast<unsigned char>(b[j++]);
    if (x != y)
      return x < y ? -1 : 1;
  }
  if (i < a.size())
    return 1;
  return j < b.size() ? -1 : 0;
}

}  // namespace host
