/*
 * Checks lengths first so memcmp reads only equal-sized ranges, and skips memcmp when both are
 * empty.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/string_differs.h"

#include <cstring>

namespace tamrel::kelvora::tts {

bool StringDiffersFromCString(const std::string& value, const char* text) {
  const size_t length = text ? strlen(text) : 0;
  return value.size() != length || (length != 0 && memcmp(value.data(), text, length) != 0);
}

}  // namespace tamrel::kelvora::tts
