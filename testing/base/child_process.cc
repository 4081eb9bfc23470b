/*
 * Runs single gtest cases of this same binary in child processes started from /proc/self/exe with
 * a one-case filter. RunChildTest sends the child's output to a temporary log, waits for it, and
 * checks the case file to prove the case really started. StartedChildTest leaves the child
 * running, with a pipe on kChildReportFd that the child writes through ReportToParent and the
 * parent reads with ReadReport. It kills the child when destroyed.
 */
#include "testing/base/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "testing/base/child_case_marker.h"

extern char** environ;

namespace base::test {

namespace {

// This process's environment less gtest's variables, the case file of this
// process's own parent and those `extra` sets, plus `extra`. The strings own
// the text `pointers` point at.
struct ChildEnvironment {
  explicit ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
    // Each variable is kept as its whole name=value text. Dropping GTEST_ variables keeps the
    // parent run's settings from reaching the child. Dropping the case-file variable and names
    // that `extra` sets leaves one copy of each.
    for (char** variable = environ; *variable; ++variable) {
      const std::string_view text(*variable);
      const std::string_view name = text.substr(0, text.find('='));
      const bool replaced = std::any_of(extra.begin(), extra.end(),
                                        [&](const auto& entry) { return entry.first == name; });
      if (text.substr(0, 6) != "GTEST_" && name != kChildCaseFileVariable && !replaced)
        strings.push_back(*variable);
    }
    for (const auto& [name, value] : extra)
      strings.push_back(name + "=" + value);
    // Pointers are taken only after every string is in place, because growing the vector can move
    // the strings and leave earlier data() pointers dangling.
    for (std::string& variable : strings)
      pointers.push_back(variable.data());
    // posix_spawn reads the environment array up to this null pointer.
    pointers.push_back(nullptr);
  }
  std::vector<std::string> strings;
  std::vector<char*> pointers;
};

pid_t SpawnChildTest(const std::string& test_name, ChildEnvironment& environment,
                     const posix_spawn_file_actions_t* actions) {
  // Only a filter argument is passed, so the child runs just `test_name`.
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test_name;
  char* argv[] = {program.data(), filter.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), actions, nullptr, argv,
                  environment.pointers.data()) != 0) {
    // Failure is signalled as -1, which both callers test before waiting or reading.
    return -1;
  }
  return child;
}

}  // namespace

ChildResult RunChildTest(
    const std::string& test_name,
    const std::vector<std::pair<std::string, std::string>>& extra_environment) {
  base::FilePath output_folder;
  if (!base::CreateNewTempDirectory("child_test", &output_folder)) {
    ADD_FAILURE() << "no temporary folder for the child's output";
    return {false, "no temporary folder"};
  }
  const base::FilePath case_file = output_folder.Append("cases");
  std::vector<std::pair<std::string, std::string>> extra = extra_environment;
  // The case file is added to `extra`, so any inherited copy is stripped and the child writes into
  // this run's folder.
  extra.emplace_back(kChildCaseFileVariable, case_file.value());
  ChildEnvironment environment(extra);
  const std::string log = output_folder.Append("child.log").value();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, stdout opens the log, truncated and owner-only, and stderr becomes a copy of it,
  // so both streams land in one file in the order written.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const pid_t child = SpawnChildTest(test_name, environment, &actions);
  posix_spawn_file_actions_destroy(&actions);

  ChildResult result;
  int status = 0;
  if (child < 0) {
    result.output = "posix_spawn failed";
  } else if (waitpid(child, &status, 0) == child) {
    result.exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.wait_status = status;
  }
  if (child >= 0)
    base::ReadFileToString(base::FilePath(log), &result.output);
  std::string cases;
  base::ReadFileToString(case_file, &cases);
  // The folder is deleted only after both the log and the case file have been read.
  base::DeletePathRecursively(output_folder);
  // This case's exact started note must be present and no skipped note may appear. A filter that
  // matches nothing leaves the file missing or empty, so ran_case is false.
  result.ran_case = cases.find(ChildCaseStartedNote(test_name)) != std::string::npos &&
                    cases.find(kChildCaseSkippedNote) == std::string::npos;
  // Whatever else the parent expects of its child, a child that checked
  // nothing proves nothing.
  EXPECT_TRUE(result.ran_case) << "the child did not run " << test_name
                               << " (or skipped it); its notes: \"" << cases << "\"\n"
                               << result.output;
  return result;
}

bool ReportToParent(const std::string& text) {
  // F_GETFD fails when the descriptor is not open, which means this process was not started with a
  // report pipe.
  if (fcntl(kChildReportFd, F_GETFD) < 0)
    return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(kChildReportFd, text.data() + done, text.size() - done);
    // A pipe write can be partial, so the loop repeats until all of `text` is out. An interrupted
    // write is retried; any other error or a zero-byte write gives false.
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

StartedChildTest::StartedChildTest(
    const std::string& test_name,
    const std::vector<std::pair<std::string, std::string>>& extra_environment) {
  int report[2];
  // Close-on-exec on both ends keeps the read end and the original write end out of the child,
  // which gets the write end only at kChildReportFd.
  if (pipe2(report, O_CLOEXEC) != 0)
    return;
  ChildEnvironment environment(extra_environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // dup2 clears close-on-exec on the copy only.
  posix_spawn_file_actions_adddup2(&actions, report[1], kChildReportFd);
  pid_ = SpawnChildTest(test_name, environment, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end at once, so that after the child exits, reads see end of file
  // instead of blocking.
  close(report[1]);
  if (pid_ < 0) {
    close(report[0]);
    return;
  }
  report_fd_ = report[0];
}

StartedChildTest::~StartedChildTest() {
  Kill();
  if (report_fd_ >= 0)
    close(report_fd_);
}

std::string StartedChildTest::ReadReport(size_t size) {
  std::string report(size, '\0');
  size_t done = 0;
  // Reads continue until `size` bytes have arrived or the pipe ends or fails. The result is cut to
  // what came, so a short answer means the child stopped writing.
  while (report_fd_ >= 0 && done < size) {
    const ssize_t got = read(report_fd_, report.data() + done, size - done);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    done += static_cast<size_t>(got);
  }
  report.resize(done);
  return report;
}

void StartedChildTest::Kill() {
  if (pid_ <= 0)
    return;
  // The wait retries on EINTR and reaps the child, so no zombie is left. Setting pid_ to -1 makes
  // later calls, including the destructor's, return at once.
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace base::test
