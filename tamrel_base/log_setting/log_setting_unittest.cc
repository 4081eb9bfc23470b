/*
 * Tests LogSetting through its free functions. All cases share one process and one singleton, so
 * each case restores the level, path and callback that later cases rely on. The first cases check
 * level changes, their recorded line and minimum severities, and the default-path lookup.
 * InitializedLoggingTest starts logging under a process-wide virtual clock, checks what reaches
 * the callback, and inflates the compressed log file with Python to check its content. The crash
 * case runs a child case that logs and then idles, kills it, and checks that its lines reached the
 * file without any later write.
 */
#include "tamrel_base/log_setting/log_setting.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/bind.h"
#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/log_setting/log_file_housekeeping.h"
#include "tamrel_base/log_setting/log_test_support.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/logging_task_runner.h"
#include "testing/base/child_process.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// The child case runs only when this variable is set, and it logs into the folder the variable
// names.
constexpr char kIdleChildFolderVariable[] = "KELVORA_LOG_IDLE_CHILD_FOLDER";

TEST(LogSettingTest, SetLogLevelRecordsTheChangeAndAppliesTheMinimums) {
  test::ScopedLogSinkCapture capture;
  struct Case {
    uint32_t level;
    const char* text;
    int min_severity;
  };
  // Each row differs from the one before; the default level is kInfo.
  const Case kCases[] = {
      {2, "kWarning = 2", 1},        {0, "kAll = 0", -1}, {3, "kError = 3", 2},
      {4, "kFatal = 4", 3},          {5, "kNone = 5", 3}, {9, "LogLevel::UN_DEF(9)", 0},
      {6, "LogLevel::UN_DEF(6)", 0}, {1, "kInfo = 1", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const size_t before = capture.count();
    SetLogLevel(static_cast<LogLevel>(c.level));
    // Exactly one new line for each change, so the recorded line is capture.last().
    ASSERT_EQ(capture.count(), before + 1);
    EXPECT_THAT(capture.last(), StartsWith("[I]"));
    // The source shows only the last path component of "../../tamrel_base/log_setting".
    EXPECT_THAT(capture.last(), HasSubstr("[log_setting:"));
    EXPECT_THAT(capture.last(), EndsWith("]SetLogLevel:" + std::string(c.text) + "\n"));
    EXPECT_EQ(LogSetting::GetInstance()->GetLogLevel(), c.level);
    EXPECT_EQ(GetMinLogSeverity(), c.min_severity);
    // The same level again says nothing.
    SetLogLevel(static_cast<LogLevel>(c.level));
    EXPECT_EQ(capture.count(), before + 1);
  }
}

TEST(LogSettingTest, TheLevelLineIsMadeEvenWhenTheLevelHidesInfoLines) {
  test::ScopedLogSinkCapture capture;
  SetLogLevel(kError);
  // kError already hides info lines, yet the change to kNone is still recorded, because
  // SetLogLevel makes that line whatever the current minimum.
  SetLogLevel(kNone);
  EXPECT_THAT(capture.last(), EndsWith("]SetLogLevel:kNone = 5\n"));
  // At kNone only fatal lines are made.
  EXPECT_TRUE(ShouldCreateLogMessage(LOG_FATAL));
  EXPECT_FALSE(ShouldCreateLogMessage(LOG_ERROR));
  // Later cases in this process count on the default level's lines.
  SetLogLevel(kInfo);
}

TEST(LogSettingTest, AnEmptyPathMeansTheSdkLogFolder) {
  base::FilePath documents;
  ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_log_", &documents));
  // The SDK log folder lives under the host's documents folder, here a temporary one.
  host::StorageDirectories::Set({.documents = documents.value(), .caches = documents.value()});
  SetLogPath("");
  const std::string expected = documents.Append("kelvora/tamrel/log").value();
  EXPECT_EQ(LogSetting::GetInstance()->GetLogPath(), expected);
  // Looking up the default path also creates the folder.
  EXPECT_TRUE(base::DirectoryExists(base::FilePath(expected)));
  SetLogPath("/somewhere/else");
  EXPECT_EQ(LogSetting::GetInstance()->GetLogPath(), "/somewhere/else");
  // Clears the host folders, so later cases get the process's own default.
  host::StorageDirectories::Set({});
  SetLogPath("");  // the process's own default again
  base::DeletePathRecursively(documents);
}

// The process's logging thread never stops, so the clock it reads must never
// go either.
base::test::ScopedVirtualClock& ProcessVirtualClock() {
  // Every InitializedLoggingTest case shares this clock, so virtual time only moves forward across
  // cases.
  static auto* clock = new base::test::ScopedVirtualClock;
  return *clock;
}

// Logging started in a fresh folder, under virtual time.
class InitializedLoggingTest : public base::test::TempDirTest {
 public:
  // Runs on the logging thread as the callback. The mutex guards calls_ against calls() on the
  // test thread, and the thread check is stored for the test to assert.
  void Record(const std::string& line, int level) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({line, level, runner_->RunsTasksInCurrentSequence()});
  }

 protected:
  struct Call {
    std::string line;
    int level;
    bool on_logging_thread;
  };

  void SetUp() override {
    TempDirTest::SetUp();
    // The path is set before InitializeLogging, so the first case's start opens logging in dir_.
    // In later cases InitializeLogging returns at once, and this call alone moves logging to the
    // new folder.
    SetLogPath(dir_.value());
    InitializeLogging();
    runner_ = LogSetting::GetInstance()->GetLoggingTaskRunner();
    ASSERT_TRUE(runner_);
    SetConsoleLogMinSeverity(LOG_FATAL);  // keep the test output readable
    // Past the start-up line.
    Drain();
  }

  void TearDown() override {
    // A callback bound to this case must not outlive it.
    SetLogCallback(LogCallback());
    // Waits out any line still using the old callback, so nothing calls Record after this fixture
    // is gone.
    Drain();
    TempDirTest::TearDown();
  }

  // Posts an empty task and waits for it. The runner is single-threaded, so every task posted
  // earlier has run by then; tasks those tasks post, such as delayed flushes, may still be
  // pending.
  void Drain() {
    test::RunAndWait(runner_, [] {});
  }

  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  // A reference to the shared clock, never one per case.
  base::test::ScopedVirtualClock& clock_ = ProcessVirtualClock();
  base::scoped_refptr<base::SingleThreadTaskRunner> runner_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

TEST_F(InitializedLoggingTest, CallbackGetsFullLinesWithTheirLevelsOnTheLoggingThread) {
  EXPECT_EQ(GetLoggingTaskRunner(), runner_);
  // kAll lets verbose lines be made. The drain lets the "SetLogLevel" line pass before the
  // callback is installed, so Record never sees it.
  SetLogLevel(kAll);
  Drain();
  SetLogCallback(base::BindRepeating(&InitializedLoggingTest::Record, base::Unretained(this)));
  struct Case {
    int severity;
    const char* prefix;
    int level;
  };
  // The level is severity + 1, so -1 gives 0 and 2 gives 3. For -2 this gives -1, which lies
  // outside 0..5, so OnLogLine reports 1.
  const Case kCases[] = {
      {-1, "[V1]", 0}, {0, "[I]", 1}, {1, "[W]", 2}, {2, "[E]", 3}, {-2, "[V2]", 1}};
  for (const Case& c : kCases)
    LogMessage("dir/callback_test", 12, "Test", c.severity).stream() << "text " << c.severity;
  Drain();
  const std::vector<Call> got = calls();
  ASSERT_EQ(got.size(), std::size(kCases));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(kCases[i].prefix);
    EXPECT_THAT(got[i].line, StartsWith(kCases[i].prefix));
    EXPECT_THAT(got[i].line,
                EndsWith("[callback_test:12]text " + std::to_string(kCases[i].severity) + "\n"));
    EXPECT_EQ(got[i].level, kCases[i].level);
    // OnLogLine re-posts lines made on other threads, so the callback always runs on the logging
    // thread.
    EXPECT_TRUE(got[i].on_logging_thread);
  }
}

// OnLogLine copies the callback under its lock and runs the copy. Clearing it from inside the call
// therefore neither blocks on that lock nor destroys the running callback, and the second line
// finds no callback.
TEST_F(InitializedLoggingTest, ACallbackMayReplaceItself) {
  SetLogCallback(base::BindRepeating(
      [](InitializedLoggingTest* test, const std::string& line, int level) {
        test->Record(line, level);
        SetLogCallback(LogCallback());
      },
      base::Unretained(this)));
  LogMessage("a", 1, "Test", LOG_WARNING).stream() << "one";
  LogMessage("a", 2, "Test", LOG_WARNING).stream() << "two";
  Drain();
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_THAT(calls()[0].line, EndsWith("one\n"));
}

TEST_F(InitializedLoggingTest, LinesReachTheLogFileAndFollowTheFolder) {
  // The file is flushed at most every 5 s: the first line after a pause of
  // 6 s flushes everything before it. (A task running while the clock jumps
  // may add a slow-task warning; the file is only searched in order.)
  auto flush = [&] {
    Drain();
    clock_.Advance(base::TimeDelta::FromSeconds(6));
    LogMessage("a/file_test", 99, "Test", LOG_INFO).stream() << "flush";
    Drain();
  };
  for (int i = 0; i < 5; ++i)
    LogMessage("a/file_test", i, "Test", LOG_INFO).stream() << "line " << i;
  LogMessage("a/file_test", 5, "Test", LOG_ERROR).stream() << "last";
  // Two flush rounds, each after a 6-second jump, so the earlier lines are on disk before the file
  // is read.
  flush();
  flush();
  // The first file of the series for the virtual date and this pid, with no index.
  const base::FilePath file = dir_.Append(LogFileSeriesPrefix(clock_.Now(), getpid()) + ".clog");
  // nullopt when Python fails or the stream is finished or followed by extra data.
  const std::optional<std::string> text = test::InflateWithPython(file);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, StartsWith("[I]"));
  EXPECT_THAT(*text, HasSubstr("[log_setting:"));
  // The start-up line records the folder that logging opened in.
  EXPECT_THAT(*text, HasSubstr("]Initialize success. path:" + dir_.value() + "\n"));
  // Each search starts from the previous match, so the lines must appear in the order they were
  // logged.
  size_t position = 0;
  for (int i = 0; i < 5; ++i) {
    position = text->find("[file_test:" + std::to_string(i) + "]line " + std::to_string(i) + "\n",
                          position);
    EXPECT_NE(position, std::string::npos) << i;
  }
  EXPECT_NE(text->find("[file_test:5]last\n", position), std::string::npos);

  const base::FilePath moved = Path("moved");
  // After initialization the folder change goes to the logging thread; the next line closes the
  // old file and opens a new series in the new folder.
  SetLogPath(moved.value());
  LogMessage("a/file_test", 6, "Test", LOG_INFO).stream() << "moved";
  Drain();
  EXPECT_TRUE(
      base::PathExists(moved.Append(LogFileSeriesPrefix(clock_.Now(), getpid()) + ".clog")));
}

class LogFileCrashTest : public base::test::TempDirTest {
 protected:
  // The inflated text of the one log file in the folder, once `needle`
  // reached it or `timeout` passed (then whatever it holds).
  std::string WaitForLogText(const std::string& needle, std::chrono::seconds timeout) {
    // Real time, not virtual: the wait covers a separate process.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // -1 matches no real size, so the first file found is always inflated.
    int64_t inflated_size = -1;
    std::string text;
    for (;;) {
      // Only the first *.clog file is read; the folder is expected to hold just one.
      base::FileEnumerator files(dir_, /*recursive=*/false, base::FileEnumerator::FILES,
                                 "*.clog");
      const base::FilePath file = files.Next();
      int64_t size = 0;
      // Inflates again only when the file has grown, since inflating runs a Python process.
      if (!file.empty() && base::GetFileSize(file, &size) && size != inflated_size) {
        inflated_size = size;
        text = test::InflateWithPython(file).value_or("");
      }
      // With a zero timeout, this returns after a single look.
      if (text.find(needle) != std::string::npos || std::chrono::steady_clock::now() >= deadline)
        return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

TEST_F(LogFileCrashTest, LinesOfAnIdleLoggerSurviveAKill) {
  base::test::StartedChildTest child("LogSettingChild.LogsThenStaysIdle",
                                     {{kIdleChildFolderVariable, dir_.value()}});
  ASSERT_TRUE(child.started());
  // The child reports once its lines are written and it is about to idle.
  ASSERT_EQ(child.ReadReport(6), "logged");
  // The logger stays idle: its lines must reach the file by themselves (within
  // a second; the wait allows for a loaded machine).
  WaitForLogText("]marker\n", std::chrono::seconds(30));
  child.Kill();
  // Reads the file once more after the kill; whatever the child left on disk is all there is.
  const std::string text = WaitForLogText("]marker\n", std::chrono::seconds(0));
  EXPECT_THAT(text, HasSubstr("]Initialize success. path:" + dir_.value() + "\n"));
  size_t position = 0;
  for (int i = 0; i < 5; ++i) {
    position = text.find("[idle_test:" + std::to_string(i) + "]line " + std::to_string(i) + "\n",
                         position);
    EXPECT_NE(position, std::string::npos) << i;
  }
  EXPECT_NE(text.find("[idle_test:5]marker\n", position), std::string::npos);
}

TEST(LogSettingChild, LogsThenStaysIdle) {
  const char* folder = std::getenv(kIdleChildFolderVariable);
  // Skipped when run directly; only the parent case sets the variable.
  if (!folder)
    GTEST_SKIP() << "runs as the child of LinesOfAnIdleLoggerSurviveAKill";
  SetLogPath(folder);
  InitializeLogging();
  SetConsoleLogMinSeverity(LOG_FATAL);
  for (int i = 0; i < 5; ++i)
    LogMessage("a/idle_test", i, "Test", LOG_INFO).stream() << "line " << i;
  LogMessage("a/idle_test", 5, "Test", LOG_INFO).stream() << "marker";
  // Written by the logging thread, not necessarily flushed.
  test::RunAndWait(LogSetting::GetInstance()->GetLoggingTaskRunner(), [] {});
  ASSERT_TRUE(base::test::ReportToParent("logged"));
  // Idle until the parent kills it.
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

}  // namespace
}  // namespace tamrel
