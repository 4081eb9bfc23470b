/*
 * Prints one formatted line per call as "[base name:line] message", formatting into a fixed stack
 * buffer, and gates repeated lines by the monotonic clock. LogRateLimiter keeps only the time of
 * its last pass and whether any call has passed yet.
 */
#include "zorvel/zorvel_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/base/time/time.h"

namespace tamrel::zorvel {

namespace {

constexpr size_t kZorvelLogBufferSize = 16384;

// A null name prints as empty. A '/' is searched first, so "a\b/mixed.cc" gives "mixed.cc"; a
// backslash is used only when there is no slash.
const char* SourceBaseName(const char* file) {
  if (!file)
    return "";
  if (const char* slash = std::strrchr(file, '/'))
    return slash + 1;
  if (const char* backslash = std::strrchr(file, '\\'))
    return backslash + 1;
  return file;
}

}  // namespace

void ZorvelLog(const char* file, int line, const char* /*function*/, const char* format, ...) {
  char message[kZorvelLogBufferSize];
  va_list arguments;
  va_start(arguments, format);
  // vsnprintf writes at most 16383 characters plus the terminator and returns the full length it
  // wanted, so a 20000-character message is cut, not refused.
  const int length = std::vsnprintf(message, sizeof(message), format, arguments);
  va_end(arguments);
  // A negative result is a formatting error; the line is still printed with an empty message.
  if (length < 0)
    message[0] = '\0';
  std::printf("[%s:%d] %s\n", SourceBaseName(file), line, message);
}

bool LogRateLimiter::Pass() {
  const int64_t now_ms = base::TimeTicks::NowInMilliseconds();
  // Before the first pass, passed_ is false, so the first call always passes. A difference exactly
  // equal to the interval is still refused.
  if (passed_ && now_ms - last_pass_ms_ <= interval_ms_)
    return false;
  passed_ = true;
  last_pass_ms_ = now_ms;
  return true;
}

}  // namespace tamrel::zorvel
