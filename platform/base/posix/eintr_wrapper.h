// Repeats a system call that a signal interrupted. Not for close(2): Linux
// releases the descriptor even when close reports EINTR.
#ifndef PLATFORM_BASE_POSIX_EINTR_WRAPPER_H_
#define PLATFORM_BASE_POSIX_EINTR_WRAPPER_H_

#include <cerrno>

namespace base {

// `call` returns -1 with errno set on failure, as system calls do.
template <typename Call>
auto HandleEintr(Call&& call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace base

#endif  // PLATFORM_BASE_POSIX_EINTR_WRAPPER_H_
