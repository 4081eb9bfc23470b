/*
 * Formats printf-style log calls into a LogStream and attaches the filters that decide whether the
 * line is kept. Each public variant expands the same va_start, LogPrintV, va_end body and differs
 * only in the change flag, the throttle interval and the tag it forwards. LogPrintV returns before
 * building anything when the severity is disabled. Otherwise it formats the text once into a
 * pooled block sized by a measuring vsnprintf pass and, for the change filter, walks the arguments
 * again to describe their values. ScopedTimeCostChecker measures a scope on the monotonic clock
 * and warns when it overran.
 */
#include "tamrel_base/logger/log_print.h"

#include <cstdio>
#include <string_view>

#include "platform/base/time/time.h"
#include "tamrel_base/core/memory_pool.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/printf_arguments.h"

namespace tamrel {

namespace {

// The tag the untagged forms pass, so LogPrintV's *tag never dereferences null.
constexpr LogTag kNoTag = {nullptr, false};

}  // namespace

void LogPrintV(int severity, const char* file, int line, bool filter_on_change, int interval_ms,
               const LogTag* tag, const char* format, va_list args) {
  // Returning first keeps a disabled call from touching any filter state, as the unittest relies
  // on.
  if (!ShouldCreateLogMessage(severity))
    return;
  LogStream stream(file, line, nullptr, severity, nullptr);
  stream.AddTag(*tag);
  if (interval_ms >= 1)
    stream.AddFilter(std::make_shared<ThrotterFilterDescription>(interval_ms));

  // Measure, then format once into a block of exactly the size needed.
  va_list measure;
  // Each pass over the arguments takes its own va_copy because using a va_list consumes it; args
  // itself is ended by the caller's macro.
  va_copy(measure, args);
  const int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  PooledBlock block;
  // An empty result (0) or a format error (negative) allocates nothing and streams no text; a
  // failed allocation does the same.
  if (length >= 1) {
    block = PooledAllocate(static_cast<size_t>(length) + 1);
    if (block.data) {
      va_list print;
      va_copy(print, args);
      vsnprintf(reinterpret_cast<char*>(block.data), static_cast<size_t>(length) + 1, format,
                print);
      va_end(print);
      stream << std::string_view(reinterpret_cast<const char*>(block.data),
                                 static_cast<size_t>(length));
    }
  }
  // A positive interval already chose the throttle, so the change filter is built only without
  // one.
  if (filter_on_change && interval_ms < 1) {
    va_list walk;
    va_copy(walk, args);
    for (auto& description : DescribePrintfValues(format, walk))
      stream.AddFilter(std::move(description));
    va_end(walk);
  }
  // The block goes back through its own deleter, after the text was streamed.
  if (block.data)
    block.deleter(block.data);
}

#define TAMREL_LOG_PRINT_BODY(last_named, filter_on_change, interval_ms, tag)          \
  va_list args;                                                                       \
  va_start(args, last_named);                                                         \
  LogPrintV(severity, file, line, filter_on_change, interval_ms, tag, format, args);  \
  va_end(args)

void LogPrint(int severity, const char* file, int line, const char* format, ...) {
  TAMREL_LOG_PRINT_BODY(format, false, 0, &kNoTag);
}

void LogPrintOnChange(int severity, const char* file, int line, const char* format, ...) {
  TAMREL_LOG_PRINT_BODY(format, true, 0, &kNoTag);
}

void LogPrintThrottled(int severity, const char* file, int line, int interval_ms,
                       const char* format, ...) {
  TAMREL_LOG_PRINT_BODY(format, true, interval_ms, &kNoTag);
}

void LogPrintTagged(int severity, const char* file, int line, const LogTag* tag,
                    const char* format, ...) {
  TAMREL_LOG_PRINT_BODY(format, false, 0, tag);
}

void LogPrintTaggedOnChange(int severity, const char* file, int line, const LogTag* tag,
                            const char* format, ...) {
  TAMREL_LOG_PRINT_BODY(format, true, 0, tag);
}

void LogPrintTaggedThrottled(int severity, const char* file, int line, const LogTag* tag,
                             int interval_ms, const char* format, ...) {
  // This form passes false for the change flag, so an interval below 1 leaves the line unfiltered.
  TAMREL_LOG_PRINT_BODY(format, false, interval_ms, tag);
}

#undef TAMREL_LOG_PRINT_BODY

ScopedTimeCostChecker::ScopedTimeCostChecker(const char* file, int line, const char* function,
                                             int64_t threshold_ms)
    : file_(file),
      line_(line),
      function_(function),
      threshold_ms_(threshold_ms),
      start_us_(base::TimeTicks::Now().ToInternalValue()) {}

ScopedTimeCostChecker::~ScopedTimeCostChecker() {
  // Integer division truncates: 100900 µs counts as 100 ms and does not exceed a 100 ms threshold.
  const int64_t elapsed_ms = (base::TimeTicks::Now().ToInternalValue() - start_us_) / 1000;
  if (elapsed_ms > threshold_ms_ && ShouldCreateLogMessage(LOG_WARNING)) {
    LogMessage(file_, line_, function_, LOG_WARNING).stream()
        << "timeout, threshold(ms): " << threshold_ms_ << " cost(ms):" << elapsed_ms;
  }
}

}  // namespace tamrel
