#include "platform/host/console.h"

#include <unistd.h>

#include <string>

#include "platform/host/file_io.h"

namespace host {

bool WriteConsoleLine(std::string_view line) {
  if (!line.empty() && line.back() == '\n')
    return internal::WriteAll(STDERR_FILENO, line);
  std::string terminated;
  terminated.reserve(line.size() + 1);
  terminated.append(line);
  terminated += '\n';
  return internal::WriteAll(STDERR_FILENO, terminated);
}

pid_t CurrentThreadId() {
  // Not cached: a cached id would be wrong in a forked child.
  return gettid();
}

}  // namespace host
