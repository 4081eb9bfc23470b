/*
 * Checks LogMessage end to end through a captured sink: the prefix fields for each severity and
 * file form, the local time field across time zones, the stream's formatting, errno handling, the
 * severity thresholds, console filtering and the fatal path. Most tests build a LogMessage as a
 * temporary, so its destructor delivers the line before the next statement reads the capture.
 * Tests that change process-wide settings put them back, either in TearDown or before their
 * expectations, since the severity atomics and the sink outlive each test.
 */
#include "tamrel_base/logger/log_message.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/base/scoped_time_zone.h"

namespace tamrel {
namespace {

using testing::EndsWith;
using testing::Not;
using testing::HasSubstr;
using testing::StartsWith;

using base::test::ScopedTimeZone;

// The capture records each delivered line with its severity; TearDown resets the minimum because
// it is a process-wide atomic that the threshold test leaves at another value.
class LogMessageTest : public testing::Test {
 protected:
  void TearDown() override { SetMinLogSeverity(LOG_INFO); }
  std::string Last() { return capture_.last(); }

  test::ScopedLogSinkCapture capture_;
};

// 2026-02-01 09:05:03 UTC.
constexpr int64_t kSeconds = 1769936703;

TEST_F(LogMessageTest, PrefixNamesSeverityAndPlace) {
  struct Case {
    int severity;
    const char* file;
    const char* severity_field;
    const char* place_field;
  };
  // Severities above LOG_FATAL print UNKNOWN and negative ones print V and their magnitude; a null
  // file, an empty one and one ending in a separator all leave an empty name, and a backslash
  // separates like a slash.
  const Case kCases[] = {
      {0, "../../a/b/c", "[I]", "[c:7]"},
      {1, "../../a/b/c", "[W]", "[c:7]"},
      {2, "a\\b", "[E]", "[b:7]"},
      {4, "plain", "[UNKNOWN]", "[plain:7]"},
      {9, "", "[UNKNOWN]", "[:7]"},
      {-1, nullptr, "[V1]", "[:7]"},
      {-2, "x/", "[V2]", "[:7]"},
  };
  const uint64_t thread_id = 259;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.severity);
    // The explicit time and thread id make the "pid,259" field predictable; the temporary flushes
    // at the end of this statement, before Last() reads it.
    LogMessage(c.file, 7, "Test", c.severity, kSeconds, 45000, &thread_id).stream() << "text";
    const std::string line = Last();
    EXPECT_THAT(line, StartsWith(c.severity_field));
    EXPECT_THAT(line, HasSubstr("[" + std::to_string(getpid()) + ",259]"));
    EXPECT_THAT(line, EndsWith(std::string(c.place_field) + "text\n"));
  }
}

TEST_F(LogMessageTest, TimeFieldIsLocalWithTruncatedMillisecondsAndOffset) {
  struct Case {
    const char* tz;
    int64_t microseconds;
    const char* offset;
    const char* milliseconds;
  };
  // The offset field is '+' followed by the hours with one decimal, so a zone west of UTC shows a
  // doubled sign, as in +-5.0 for EST5; milliseconds are truncated, so 999999 µs gives 999 and
  // stays in the same second.
  const Case kCases[] = {
      {"UTC0", 7000, "+0.0", "007"},
      {"IST-5:30", 999999, "+5.5", "999"},  // half a millisecond short stays in the second
      {"EST5", 500, "+-5.0", "000"},
      {"CST-8", 45678, "+8.0", "045"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tz);
    ScopedTimeZone zone(c.tz);
    LogMessage("f", 1, "Test", LOG_INFO, kSeconds, c.microseconds, nullptr);
    // An independent rendering of the same instant.
    const time_t seconds = kSeconds;
    tm local;
    localtime_r(&seconds, &local);
    char expected[64];
    strftime(expected, sizeof(expected), "%m-%d/%H:%M:%S", &local);
    EXPECT_THAT(Last(), HasSubstr(std::string("][") + expected + "." + c.milliseconds +
                                  c.offset + "]["));
  }
  // A fixed expectation as well, since the loop's expected text follows the same local-time rules
  // that it checks.
  ScopedTimeZone utc("UTC0");
  LogMessage("f", 1, "Test", LOG_INFO, kSeconds, 7000, nullptr);
  EXPECT_THAT(Last(), HasSubstr("[02-01/09:05:03.007+0.0]"));
}

TEST_F(LogMessageTest, TextKeepsTheStreamFormattingAndSkipsNullStrings) {
  const char* missing = nullptr;
  // WritePrefix leaves fixed notation with precision 1 on the stream, so 3.14159 prints as 3.1,
  // and the null string adds nothing.
  LogMessage("f", 1, "Test", LOG_WARNING).stream()
      << "pi=" << 3.14159 << " n=" << 42 << missing << " end";
  EXPECT_THAT(Last(), EndsWith("pi=3.1 n=42 end\n"));
  EXPECT_EQ(capture_.lines().back().severity, LOG_WARNING);
}

TEST_F(LogMessageTest, ErrnoSurvivesTheLineAndIsClearedWithinIt) {
  errno = ENOENT;
  int errno_inside = -1;
  {
    // errno is read after the constructor cleared it, and again after the destructor has put
    // ENOENT back.
    LogMessage message("f", 1, "Test", LOG_INFO);
    errno_inside = errno;
    message.stream() << "x";
  }
  EXPECT_EQ(errno_inside, 0);
  EXPECT_EQ(errno, ENOENT);

  // The derived destructor appends ": " and the error text before calling Flush, so the suffix
  // lands on the same line.
  ErrnoLogMessage("f", 1, "Test", LOG_ERROR, ENOENT).stream() << "open failed";
  EXPECT_THAT(Last(), EndsWith("open failed: No such file or directory (2)\n"));
  EXPECT_EQ(SystemErrorCodeToString(EACCES), "Permission denied (13)");
}

TEST_F(LogMessageTest, SeveritySettingsAreCappedAtFatal) {
  // 7 is stored as 3, so only fatal lines are created and the verbose level is max(-1, -3) = -1;
  // with -2 the level is 2 and -3 falls below the threshold.
  SetMinLogSeverity(7);
  EXPECT_EQ(GetMinLogSeverity(), LOG_FATAL);
  EXPECT_FALSE(ShouldCreateLogMessage(LOG_ERROR));
  EXPECT_TRUE(ShouldCreateLogMessage(LOG_FATAL));
  EXPECT_EQ(GetVlogLevelForFile("any"), -1);
  SetMinLogSeverity(-2);
  EXPECT_TRUE(ShouldCreateLogMessage(-2));
  EXPECT_FALSE(ShouldCreateLogMessage(-3));
  EXPECT_EQ(GetVlogLevelForFile("any"), 2);
}

TEST(LogMessageConsoleTest, ConsoleMinimumFiltersTheConsoleOnly) {
  std::vector<std::string> sunk;
  LogOutputSettings settings;
  settings.sink = base::BindRepeating(
      [](std::vector<std::string>* sunk, const std::string& line, int) { sunk->push_back(line); },
      &sunk);
  InitLogMessageOutput(settings);
  SetConsoleLogMinSeverity(LOG_ERROR);
  testing::internal::CaptureStderr();
  LogMessage("f", 1, "Test", LOG_INFO).stream() << "quiet info";
  LogMessage("f", 1, "Test", LOG_ERROR).stream() << "loud error";
  const std::string console = testing::internal::GetCapturedStderr();
  // Settings are restored before the expectations, so a failing expectation cannot leave them
  // changed for later tests.
  SetConsoleLogMinSeverity(-1);
  InitLogMessageOutput(LogOutputSettings());
  EXPECT_THAT(console, Not(HasSubstr("quiet info")));
  EXPECT_THAT(console, HasSubstr("loud error\n"));
  // The console minimum does not filter the sink: both lines arrive there.
  ASSERT_EQ(sunk.size(), 2u);
  EXPECT_THAT(sunk[0], EndsWith("quiet info\n"));
}

TEST(LogMessageDeathTest, FatalLineStopsTheProcessBeforeTheSink) {
  // mkstemp picks a fresh name and unlink frees it, so afterwards the file exists only if the sink
  // ran in the dying child.
  char path[] = "/tmp/kelvora_fatal_sink_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  unlink(path);
  EXPECT_DEATH(
      {
        LogOutputSettings settings;
        settings.sink = base::BindRepeating(
            [](const char* marker, const std::string&, int) { fclose(fopen(marker, "w")); },
            path);
        InitLogMessageOutput(settings);
        LogMessage("f", 3, "Test", LOG_FATAL).stream() << "the end";
      },
      "\\[F\\].*\\[f:3\\]the end");
  // WriteLogLine traps on a fatal line after the console write and before the sink, so the marker
  // must be absent.
  EXPECT_NE(access(path, F_OK), 0) << "the sink saw the fatal line";
}

}  // namespace
}  // namespace tamrel
