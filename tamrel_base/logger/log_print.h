// The printf-style log entry points used by nearly every component.
//
// All six format on the caller's thread and hand the line to a LogStream; they
// differ in the filter the line carries: none, a value-change filter over its
// numeric arguments (the call site writes its first line, then only lines
// whose numbers changed), or a throttle (at most one line per interval per
// call site). A disabled severity costs one check. Any thread may call them.
#ifndef TAMREL_BASE_LOGGER_LOG_PRINT_H_
#define TAMREL_BASE_LOGGER_LOG_PRINT_H_

#include <cstdarg>
#include <cstdint>

#include "tamrel_base/logger/log_stream.h"

namespace tamrel {

void LogPrint(int severity, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void LogPrintOnChange(int severity, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// interval_ms >= 1 throttles; otherwise the line is filtered on change.
void LogPrintThrottled(int severity, const char* file, int line, int interval_ms,
                       const char* format, ...) __attribute__((format(printf, 5, 6)));
// `tag` must not be null.
void LogPrintTagged(int severity, const char* file, int line, const LogTag* tag,
                    const char* format, ...) __attribute__((format(printf, 5, 6)));
void LogPrintTaggedOnChange(int severity, const char* file, int line, const LogTag* tag,
                            const char* format, ...) __attribute__((format(printf, 5, 6)));
// interval_ms >= 1 throttles; otherwise the line always passes.
void LogPrintTaggedThrottled(int severity, const char* file, int line, const LogTag* tag,
                             int interval_ms, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// The common core of the six.
void LogPrintV(int severity, const char* file, int line, bool filter_on_change, int interval_ms,
               const LogTag* tag, const char* format, va_list args)
    __attribute__((format(printf, 7, 0)));

// Writes a warning when the scope it guards took longer than the threshold:
// "timeout, threshold(ms): <threshold> cost(ms):<elapsed>". The texts are not
// copied; pass literals. One thread.
class ScopedTimeCostChecker {
 public:
  ScopedTimeCostChecker(const char* file, int line, const char* function, int64_t threshold_ms);
  ~ScopedTimeCostChecker();
  ScopedTimeCostChecker(const ScopedTimeCostChecker&) = delete;
  ScopedTimeCostChecker& operator=(const ScopedTimeCostChecker&) = delete;

 private:
  const char* file_;
  int line_;
  const char* function_;
  int64_t threshold_ms_;
  int64_t start_us_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_LOGGER_LOG_PRINT_H_
