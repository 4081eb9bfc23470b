#include "platform/base/check.h"

#include <cstdlib>
#include <string>

#include "platform/base/logging.h"

namespace base::internal {

void CheckFailed(const char* condition, const char* file, int line) {
  logging::Emit(logging::LOGGING_FATAL, file, line, "CHECK",
                std::string("Check failed: ") + condition);
  std::abort();
}

}  // namespace base::internal
