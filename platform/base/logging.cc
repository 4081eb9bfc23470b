/*
 * Routes every log line through one atomic process-wide handler pointer, which defaults to a
 * writer that formats "[severity][file:line] text" to stderr.
 */
#include "platform/base/logging.h"

#include <unistd.h>

#include <atomic>

namespace base::logging {

namespace {

void WriteToStderr(LogSeverity severity, const char* file, int line, const char*,
                   const std::string& text) {
  static constexpr char kLetters[] = "IWEF";
  std::string out = "[";
  // Severities outside 0..3 print as '?'; the function name argument is ignored here.
  out += severity >= 0 && severity <= 3 ? kLetters[severity] : '?';
  out += "][";
  out += file ? file : "";
  out += ':';
  out += std::to_string(line);
  out += "] ";
  out += text;
  out += '\n';
  // One write per line keeps lines of different threads apart.
  ssize_t ignored = write(STDERR_FILENO, out.data(), out.size());
  (void)ignored;
}

std::atomic<LineHandler> g_handler{&WriteToStderr};

}  // namespace

void SetLineHandler(LineHandler handler) {
  // A null handler falls back to the stderr writer, so Emit never calls through a null pointer.
  g_handler.store(handler ? handler : &WriteToStderr);
}

void Emit(LogSeverity severity, const char* file, int line, const char* function,
          const std::string& text) {
  g_handler.load(std::memory_order_acquire)(severity, file, line, function, text);
}

}  // namespace base::logging
