// Runs one test of the current test binary in a new process, for behaviour
// that must survive into a later process (stored files, defaults suites).
#ifndef TESTING_BASE_CHILD_PROCESS_H_
#define TESTING_BASE_CHILD_PROCESS_H_

#include <string>
#include <utility>
#include <vector>

namespace base::test {

struct ChildResult {
  bool exited_zero = false;
  std::string output;  // its stdout and stderr
};

// The child gets this process's environment less gtest's own variables
// (sharding, output files), plus `extra_environment`.
ChildResult RunChildTest(const std::string& test_name,
                         const std::vector<std::pair<std::string, std::string>>& extra_environment);

}  // namespace base::test

#endif  // TESTING_BASE_CHILD_PROCESS_H_
