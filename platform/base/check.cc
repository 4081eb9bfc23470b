/*
 * Logs a failed CHECK at fatal level, then calls the process-wide abort routine, kept in an atomic
 * so any thread may swap it; a null replacement stores the default, so the stored routine is never
 * null.
 */
#include "platform/base/check.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/base/logging.h"

namespace base {

namespace {

void DefaultAbort() {
  std::abort();
}

std::atomic<CheckFailureAbortFunction> g_abort{&DefaultAbort};

}  // namespace

CheckFailureAbortFunction SetCheckFailureAbortFunction(CheckFailureAbortFunction function) {
  return g_abort.exchange(function ? function : &DefaultAbort);
}

namespace internal {

void CheckFailed(const char* condition, const char* file, int line) {
  logging::Emit(logging::LOGGING_FATAL, file, line, "CHECK",
                std::string("Check failed: ") + condition);
  g_abort.load()();
  std::abort();
}

}  // namespace internal

}  // namespace base
