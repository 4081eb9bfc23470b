/*
 * Stores and compares model paths under the same 2047-character cut, with NULL read as "".
 */
#include "src/common/ruvo_ai_model_path.h"

#include <string.h>

namespace {

// One byte of the 2048-byte field is kept back for the terminator.
constexpr size_t kMaxPathLength = kRuvoAiModelPathSize - 1;

const char* OrEmpty(const char* path) {
  return path != nullptr ? path : "";
}

}  // namespace

void RuvoAiModelPath_Store(char* dest, const char* path) {
  const char* source = OrEmpty(path);
  const size_t length = strnlen(source, kMaxPathLength);
  memcpy(dest, source, length);
  dest[length] = '\0';
}

bool RuvoAiModelPath_Matches(const char* stored, const char* path) {
  const char* candidate = OrEmpty(path);
  const size_t length = strnlen(candidate, kMaxPathLength);
  // `stored` is measured up to one byte past the cut, so a field that Store did not write and that
  // runs longer than 2047 characters never matches. Example: a stored run of 2047 'q' and a
  // 2100-'q' path both measure 2047, so they match.
  return strnlen(stored, kMaxPathLength + 1) == length && memcmp(stored, candidate, length) == 0;
}
