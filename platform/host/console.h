// The process console and thread ids, for the logger's console sink. Safe from
// any thread.
#ifndef PLATFORM_HOST_CONSOLE_H_
#define PLATFORM_HOST_CONSOLE_H_

#include <sys/types.h>

#include <string_view>

namespace host {

// Writes `line` to stderr with one write() call, so lines of different threads
// never interleave, adding "\n" when missing. Resumes after short writes and
// EINTR; false when stderr refuses the line.
bool WriteConsoleLine(std::string_view line);

// The kernel's id of the calling thread (gettid); the process id on the main
// thread.
pid_t CurrentThreadId();

}  // namespace host

#endif  // PLATFORM_HOST_CONSOLE_H_
