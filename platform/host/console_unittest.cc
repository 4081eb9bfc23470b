/*
 * Tests WriteConsoleLine by pointing stderr at a pipe: each line gains exactly one newline and
 * lines of concurrent writers stay whole. Also checks CurrentThreadId against /proc/thread-self,
 * on the main thread and on another.
 */
#include "platform/host/console.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace host {
namespace {

// Sends stderr into a pipe for the length of a test.
class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
    saved_stderr_ = dup(STDERR_FILENO);
    ASSERT_GE(saved_stderr_, 0);
    ASSERT_EQ(dup2(pipe_[1], STDERR_FILENO), STDERR_FILENO);
    // Closing the original write end leaves stderr as the pipe's only writer, so restoring stderr
    // lets reads reach end-of-file.
    close(pipe_[1]);
  }
  void TearDown() override {
    RestoreStderr();
    close(pipe_[0]);
  }

  // Everything written so far; stderr is the test's own again afterwards.
  std::string TakeOutput() {
    RestoreStderr();
    std::string output;
    char buffer[4096];
    ssize_t got;
    // read returns 0 once stderr is restored and no write end is left, which ends the loop.
    while ((got = read(pipe_[0], buffer, sizeof(buffer))) > 0)
      output.append(buffer, static_cast<size_t>(got));
    return output;
  }

 private:
  void RestoreStderr() {
    // TakeOutput may already have restored stderr, so TearDown must not do it twice.
    if (saved_stderr_ < 0)
      return;
    dup2(saved_stderr_, STDERR_FILENO);
    close(saved_stderr_);
    saved_stderr_ = -1;
  }

  int pipe_[2] = {-1, -1};
  int saved_stderr_ = -1;
};

TEST_F(ConsoleTest, EveryLineEndsWithExactlyOneNewline) {
  struct Case {
    std::string line;
    std::string written;
  };
  // The empty line becomes just "\n", an inner newline does not count as the ending, and the NUL
  // byte survives because the length is passed through.
  const Case kCases[] = {
      {"plain", "plain\n"},
      {"already ended\n", "already ended\n"},
      {"", "\n"},
      {"inner\nbreak", "inner\nbreak\n"},
      {std::string("nul\0byte", 8), std::string("nul\0byte\n", 9)},
  };
  std::string expected;
  for (const Case& c : kCases) {
    EXPECT_TRUE(WriteConsoleLine(c.line));
    expected += c.written;
  }
  EXPECT_EQ(TakeOutput(), expected);
}

TEST_F(ConsoleTest, LinesOfConcurrentWritersNeverInterleave) {
  // Small enough for the pipe to hold them all without a reader.
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 50;
  std::vector<std::string> lines;
  for (int t = 0; t < kThreads; ++t)
    lines.push_back("writer " + std::to_string(t) + ":" + std::string(80, 'a' + t));

  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&lines, t] {
      for (int i = 0; i < kLinesEach; ++i)
        WriteConsoleLine(lines[t]);
    });
  }
  for (std::thread& writer : writers)
    writer.join();

  std::map<std::string, int> counts;
  const std::string output = TakeOutput();
  for (size_t start = 0; start < output.size();) {
    const size_t end = output.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    // A line torn by another writer's bytes would be counted under a key absent from expected.
    ++counts[output.substr(start, end - start)];
    start = end + 1;
  }
  std::map<std::string, int> expected;
  for (const std::string& line : lines)
    expected[line] = kLinesEach;
  EXPECT_EQ(counts, expected);
}

TEST(CurrentThreadIdTest, IsTheKernelsIdOfTheCallingThread) {
  // /proc/thread-self links to "<pid>/task/<tid>".
  auto kernel_id = [] {
    char target[PATH_MAX] = {};
    const ssize_t size = readlink("/proc/thread-self", target, sizeof(target) - 1);
    // A failed readlink gives an empty link, which parses as 0.
    const std::string link(target, size > 0 ? static_cast<size_t>(size) : 0);
    // Parses the number after the last slash, e.g. "1234/task/1240" gives 1240.
    return static_cast<pid_t>(atoi(link.substr(link.rfind('/') + 1).c_str()));
  };
  EXPECT_EQ(CurrentThreadId(), getpid());
  EXPECT_EQ(CurrentThreadId(), kernel_id());

  pid_t other_reported = 0;
  pid_t other_kernel = 0;
  std::thread other([&] {
    other_reported = CurrentThreadId();
    other_kernel = kernel_id();
  });
  other.join();
  EXPECT_EQ(other_reported, other_kernel);
  EXPECT_NE(other_reported, getpid());
}

}  // namespace
}  // namespace host
