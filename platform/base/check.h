// CHECK ends the process when an internal invariant does not hold: the failure
// is logged, then one process-wide abort routine ends the process.
#ifndef PLATFORM_BASE_CHECK_H_
#define PLATFORM_BASE_CHECK_H_

namespace base {

// The routine that ends the process after a failed CHECK was logged. The
// library's runtime installs its own; the default is std::abort. Must not
// return; if it does, std::abort follows.
using CheckFailureAbortFunction = void (*)();
// Any thread. Returns the routine it replaces; null restores the default.
CheckFailureAbortFunction SetCheckFailureAbortFunction(CheckFailureAbortFunction function);

}  // namespace base

namespace base::internal {
[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);
}  // namespace base::internal

#define CHECK(condition)                                                       \
  (__builtin_expect(static_cast<bool>(condition), 1)                           \
       ? static_cast<void>(0)                                                  \
       : ::base::internal::CheckFailed(#condition, __FILE__, __LINE__))

#ifdef NDEBUG
#define DCHECK(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#else
#define DCHECK(condition) CHECK(condition)
#endif

#endif  // PLATFORM_BASE_CHECK_H_
