// The names of this process's threads, for tests that check which threads
// are alive.
#ifndef TESTING_BASE_THREAD_NAMES_H_
#define TESTING_BASE_THREAD_NAMES_H_

#include <string>
#include <vector>

namespace base::test {

// Every live thread's name, in no particular order.
std::vector<std::string> ThreadNames();

}  // namespace base::test

#endif  // TESTING_BASE_THREAD_NAMES_H_
