// Threads that stand in for a platform's own (the simulated devices' audio
// threads) are not the library's, even when the base kit started them: the
// library's code on them must find no SDK thread tag, as on the real
// platform's threads.
#ifndef PLATFORM_BASE_THREADING_FOREIGN_THREAD_H_
#define PLATFORM_BASE_THREADING_FOREIGN_THREAD_H_

namespace base {

// The calling thread reads as no SDK thread from now on, until tagged again.
void MarkCurrentThreadForeign();

}  // namespace base

#endif  // PLATFORM_BASE_THREADING_FOREIGN_THREAD_H_
