/*
 * Tests the public log front against the internal log settings: how each public level maps to
 * LogSetting's level and the logger's minimum severity, how a null path picks the default folder,
 * and what the callback receives. The level, folder and callback are process-wide, so each test
 * restores them when it ends. The callback fixture drains the logging task runner before it checks
 * anything, so every line posted earlier has already reached the callback.
 */
#include "sdk/kelvora/log/qk_kelvora_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/files/temp_dir_test.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/log_setting/log_setting.h"
#include "tamrel_base/log_setting/log_test_support.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::EndsWith;
using testing::StartsWith;

// Each case changes the level from the one before it. Debug maps to kAll, as Verbose does. 7 and
// -1 fall outside the table and give kNone: -1 cast to uint32_t is 4294967295, which is not below
// 7.
TEST(QKKelvoraLogTest, PublicLevelsSelectTheInternalOnes) {
  test::ScopedLogSinkCapture capture;
  struct Case {
    int32_t level;
    LogLevel internal;
    int min_severity;
  };
  // Info sits before each out-of-range value, so each of them is seen replacing a valid level
  // rather than kNone.
  const Case kCases[] = {
      {QKKelvoraLogLevelWarning, kWarning, 1},
      {QKKelvoraLogLevelVerbose, kAll, -1},
      {QKKelvoraLogLevelInfo, kInfo, 0},
      {QKKelvoraLogLevelDebug, kAll, -1},
      {QKKelvoraLogLevelError, kError, 2},
      {QKKelvoraLogLevelFatal, kFatal, 3},
      {QKKelvoraLogLevelNone, kNone, 3},
      {QKKelvoraLogLevelInfo, kInfo, 0},
      {7, kNone, 3},
      {QKKelvoraLogLevelInfo, kInfo, 0},
      {-1, kNone, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.level);
    QKKelvoraLog::setLogLevel(static_cast<QKKelvoraLogLevel>(c.level));
    EXPECT_EQ(LogSetting::GetInstance()->GetLogLevel(), c.internal);
    // kFatal and kNone both leave the minimum severity at 3, and kAll lowers it to -1, so verbose
    // lines pass.
    EXPECT_EQ(GetMinLogSeverity(), c.min_severity);
  }
  // The level is the process's: later cases count on the default's lines.
  QKKelvoraLog::setLogLevel(QKKelvoraLogLevelInfo);
}

// Points the host's storage directories at a fresh temporary folder, so the default log folder is
// known: the documents directory plus kelvora/tamrel/log.
TEST(QKKelvoraLogTest, NullPathMeansTheDefaultFolder) {
  base::FilePath documents;
  ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_log_", &documents));
  host::StorageDirectories::Set({.documents = documents.value(), .caches = documents.value()});
  QKKelvoraLog::setLogPath("/var/tmp/app_logs");
  EXPECT_EQ(LogSetting::GetInstance()->GetLogPath(), "/var/tmp/app_logs");
  QKKelvoraLog::setLogPath(nullptr);
  EXPECT_EQ(LogSetting::GetInstance()->GetLogPath(),
            documents.Append("kelvora/tamrel/log").value());
  // Clears the storage directories, so later tests see the host's defaults again.
  host::StorageDirectories::Set({});
  base::DeletePathRecursively(documents);
}

// onLog runs on the logging thread while the test thread calls lines(), hence the mutex; lines()
// hands back a copy.
class RecordingCallback : public IQKKelvoraLogCallback {
 public:
  void onLog(const char* log, QKKelvoraLogLevel level) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(log, level);
  }
  std::vector<std::pair<std::string, QKKelvoraLogLevel>> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, QKKelvoraLogLevel>> lines_;
};

class QKKelvoraLogCallbackTest : public base::test::TempDirTest {
 protected:
  // The path is set before InitializeLogging, so the log files go to the temporary directory. The
  // console threshold is raised to fatal so the test's lines are not printed. Draining delivers
  // the start-up lines before any test body runs.
  void SetUp() override {
    TempDirTest::SetUp();
    QKKelvoraLog::setLogPath(dir_.value().c_str());
    InitializeLogging();
    SetConsoleLogMinSeverity(LOG_FATAL);
    Drain();
  }
  void TearDown() override {
    // The callback and the level are the process's.
    QKKelvoraLog::setLogCallback(nullptr);
    QKKelvoraLog::setLogLevel(QKKelvoraLogLevelInfo);
    Drain();
    TempDirTest::TearDown();
  }
  // Posts an empty task and waits for it, so every task queued earlier on the logging runner has
  // run; this relies on the runner running tasks in order.
  void Drain() {
    test::RunAndWait(LogSetting::GetInstance()->GetLoggingTaskRunner(), [] {});
  }
};

// At warning, the info line is dropped, and the warning and error lines arrive. The switch to
// verbose logs its own info line, and then the verbose line passes. The error logged after the
// callback is removed is never seen. That makes four lines.
TEST_F(QKKelvoraLogCallbackTest, CallbackGetsTheLinesOfTheLevelWithPublicLevels) {
  RecordingCallback callback;
  QKKelvoraLog::setLogLevel(QKKelvoraLogLevelWarning);
  // Delivers the line logged by the change to warning before the callback is registered; otherwise
  // that line could be recorded as well.
  Drain();
  QKKelvoraLog::setLogCallback(&callback);
  LogPrint(LOG_INFO, "a/public_test", 1, "info %d", 1);
  LogPrint(LOG_WARNING, "a/public_test", 2, "warning %d", 2);
  LogPrint(LOG_ERROR, "a/public_test", 3, "error %d", 3);
  QKKelvoraLog::setLogLevel(QKKelvoraLogLevelVerbose);
  // Severity -1 is verbose level 1, printed with the "[V1]" prefix.
  LogPrint(-1, "a/public_test", 4, "verbose %d", 4);
  // ForwardLogLine reads the slot only when a line is delivered, so removing the callback before
  // draining would lose the lines still queued.
  Drain();
  // Removed: later lines reach nobody.
  QKKelvoraLog::setLogCallback(nullptr);
  LogPrint(LOG_ERROR, "a/public_test", 5, "unseen %d", 5);
  Drain();

  const auto lines = callback.lines();
  // The level change is itself an info line, made whatever the level.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0].first, StartsWith("[W]"));
  EXPECT_THAT(lines[0].first, EndsWith("[public_test:2]warning 2\n"));
  EXPECT_EQ(lines[0].second, QKKelvoraLogLevelWarning);
  EXPECT_THAT(lines[1].first, EndsWith("[public_test:3]error 3\n"));
  EXPECT_EQ(lines[1].second, QKKelvoraLogLevelError);
  EXPECT_THAT(lines[2].first, EndsWith("]SetLogLevel:kAll = 0\n"));
  EXPECT_EQ(lines[2].second, QKKelvoraLogLevelInfo);
  EXPECT_THAT(lines[3].first, StartsWith("[V1]"));
  EXPECT_EQ(lines[3].second, QKKelvoraLogLevelVerbose);
}

// The second registration replaces the first, so the warning reaches only the second callback.
TEST_F(QKKelvoraLogCallbackTest, TheLastCallbackSetWins) {
  RecordingCallback first;
  RecordingCallback second;
  QKKelvoraLog::setLogCallback(&first);
  QKKelvoraLog::setLogCallback(&second);
  LogPrint(LOG_WARNING, "a/public_test", 1, "to the second");
  Drain();
  // Removed before the lines are read, so the logging thread stops using these stack objects
  // before they go out of scope.
  QKKelvoraLog::setLogCallback(nullptr);
  EXPECT_TRUE(first.lines().empty());
  ASSERT_EQ(second.lines().size(), 1u);
  EXPECT_THAT(second.lines()[0].first, EndsWith("to the second\n"));
}

}  // namespace
}  // namespace tamrel
