// How the base kit reports: every line it writes (slow tasks, failed checks)
// goes through one process-wide handler. The library's logger installs its own
// at start-up; until then lines go to stderr.
#ifndef PLATFORM_BASE_LOGGING_H_
#define PLATFORM_BASE_LOGGING_H_

#include <string>

namespace base::logging {

using LogSeverity = int;
inline constexpr LogSeverity LOGGING_INFO = 0;
inline constexpr LogSeverity LOGGING_WARNING = 1;
inline constexpr LogSeverity LOGGING_ERROR = 2;
inline constexpr LogSeverity LOGGING_FATAL = 3;

// Called on the thread that logs; must be safe from any thread.
using LineHandler = void (*)(LogSeverity severity, const char* file, int line,
                             const char* function, const std::string& text);

// A null handler restores the stderr default.
void SetLineHandler(LineHandler handler);

void Emit(LogSeverity severity, const char* file, int line, const char* function,
          const std::string& text);

}  // namespace base::logging

#endif  // PLATFORM_BASE_LOGGING_H_
