// CHECK ends the process when an internal invariant does not hold.
#ifndef PLATFORM_BASE_CHECK_H_
#define PLATFORM_BASE_CHECK_H_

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
