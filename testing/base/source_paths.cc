#include "testing/base/source_paths.h"

namespace base::test {

std::string SourcePath(std::string_view relative) {
  return std::string(KELVORA_SOURCE_ROOT "/").append(relative);
}

std::string BuildPath(std::string_view relative) {
  return std::string(KELVORA_BUILD_ROOT "/").append(relative);
}

}  // namespace base::test
