// The names of this process's threads, for tests that check which threads
// are alive.
#ifndef TESTING_BASE_THREAD_NAMES_H_
#define TESTING_BASE_THREAD_NAMES_H_

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace base::test {

// Every live thread's name, in no particular order.
std::vector<std::string> ThreadNames();

// The ids of the live threads named `name`.
std::set<pid_t> ThreadIdsNamed(const std::string& name);

// Waits, up to 10 s, until the thread `id` is gone from the process. A
// joined thread stays listed until the kernel has reaped it, which on a busy
// machine can come a while after the join returned; nothing signals it.
bool WaitForThreadGone(pid_t id);

}  // namespace base::test

#endif  // TESTING_BASE_THREAD_NAMES_H_
