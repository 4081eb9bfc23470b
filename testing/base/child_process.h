// Runs one test of the current test binary in a new process, for behaviour
// that must survive into a later process (stored files, defaults suites) or a
// crash of the process.
#ifndef TESTING_BASE_CHILD_PROCESS_H_
#define TESTING_BASE_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace base::test {

struct ChildResult {
  bool exited_zero = false;
  std::string output;  // its stdout and stderr
  // As waitpid(2) gave it (WIFSIGNALED, WEXITSTATUS, ...); -1 when the child
  // could not be waited for.
  int wait_status = -1;
  // The child started the named case and did not skip it
  // (child_case_marker.h); RunChildTest fails the calling test otherwise.
  bool ran_case = false;
};

// The child gets this process's environment less gtest's own variables
// (sharding, output files), plus `extra_environment`, whose entries replace
// inherited variables of the same names. `test_name` is the full name of one
// case; the calling test fails when the child did not run it or skipped it.
ChildResult RunChildTest(const std::string& test_name,
                         const std::vector<std::pair<std::string, std::string>>& extra_environment);

// The descriptor on which a child started by StartedChildTest reports to its
// parent (ReportToParent); the parent reads it with ReadReport.
inline constexpr int kChildReportFd = 3;

// Writes `text` to the parent's report pipe; false when there is none.
bool ReportToParent(const std::string& text);

// A child test started without waiting for it. Its output is discarded; what
// it has to say it writes with ReportToParent. The destructor kills it
// (SIGKILL) when it still runs, and reaps it.
class StartedChildTest {
 public:
  StartedChildTest(const std::string& test_name,
                   const std::vector<std::pair<std::string, std::string>>& extra_environment);
  ~StartedChildTest();
  StartedChildTest(const StartedChildTest&) = delete;
  StartedChildTest& operator=(const StartedChildTest&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads exactly `size` bytes the child reported; fewer when it closed its
  // end or ended first.
  std::string ReadReport(size_t size);
  // Sends SIGKILL and reaps the child.
  void Kill();

 private:
  pid_t pid_ = -1;
  int report_fd_ = -1;
};

}  // namespace base::test

#endif  // TESTING_BASE_CHILD_PROCESS_H_
