/*
 * Tests of the logging thread, each against a fresh temporary folder under a virtual clock with
 * the time zone set to UTC. The fixture's Write and CurrentFile post their work to the thread's
 * runner and block until it has run, so the file can be checked as soon as they return. Cases that
 * compare contents first reset logging_, which stops the thread and closes the file, or wait for a
 * flush, and then inflate the whole file.
 */
#include "tamrel_base/log_setting/logging_thread.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "tamrel_base/log_setting/log_file_housekeeping.h"
#include "tamrel_base/log_setting/log_test_support.h"
#include "testing/base/scoped_time_zone.h"
#include "testing/base/virtual_clock.h"

namespace tamrel {
namespace {

using base::TimeDelta;

base::Time UtcTime(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  base::Time time;
  // The braced fields are year, month, day of week (left 0), day of month, hour, minute, second
  // and millisecond; the expectation fails the case on a date that does not exist.
  EXPECT_TRUE(base::Time::FromUTCExploded({year, month, 0, day, hour, minute, second, 0}, &time));
  return time;
}

// A logging thread writing into a fresh folder, under virtual time in UTC.
class LoggingThreadTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // One in the morning of today: the cases that advance the clock by up to
    // a day must not cross midnight (which starts a new file) unless they
    // say so, and the files written keep recent modification times.
    base::Time::Exploded one_am;
    clock_.Now().UTCExplode(&one_am);
    one_am.hour = 1;
    one_am.minute = one_am.second = one_am.millisecond = 0;
    base::Time start;
    ASSERT_TRUE(base::Time::FromUTCExploded(one_am, &start));
    clock_.SetWallClock(start);
    // The fixture does not create this folder itself; the logging thread has to before its first
    // line.
    log_dir_ = Path("logs/nested");
    StartThread();
  }
  void TearDown() override {
    // The thread is stopped and its file closed before the temporary folder is removed.
    logging_.reset();
    TempDirTest::TearDown();
  }

  void StartThread() {
    logging_ = std::make_unique<LoggingThread>();
    logging_->Init();
    logging_->SetLogDirectory(log_dir_);
  }

  void Write(const std::string& line) {
    test::RunAndWait(logging_->task_runner(), [&] { logging_->Write(line); });
  }

  base::FilePath CurrentFile() {
    base::FilePath path;
    test::RunAndWait(logging_->task_runner(), [&] { path = logging_->current_file_path(); });
    return path;
  }

  base::FilePath SeriesFile(base::Time date, const std::string& suffix = "") {
    // The file name for a date and this process; a rotation within one date adds a suffix such as
    // "_01" before the extension.
    return log_dir_.Append(LogFileSeriesPrefix(date, getpid()) + suffix + ".clog");
  }

  base::test::ScopedTimeZone time_zone_{"UTC"};
  base::test::ScopedVirtualClock clock_;
  base::FilePath log_dir_;
  std::unique_ptr<LoggingThread> logging_;
};

TEST_F(LoggingThreadTest, LinesInflateToWhatWasWrittenAcrossAReopen) {
  const base::FilePath file = SeriesFile(clock_.Now());
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    const std::string line = "[I]first run " + std::to_string(i) + "\n";
    Write(line);
    expected += line;
  }
  EXPECT_EQ(CurrentFile(), file);
  // A new logging thread continues the same file with a new stream.
  logging_.reset();
  StartThread();
  for (int i = 0; i < 2; ++i) {
    const std::string line = "[W]second run " + std::to_string(i) + "\n";
    Write(line);
    expected += line;
  }
  // Destroying the thread closes the file, so both streams are complete when the five lines are
  // inflated from them in order.
  logging_.reset();
  EXPECT_EQ(test::InflateWithPython(file), expected);
}

TEST_F(LoggingThreadTest, AnIdleLoggerWritesItsLastLinesOutWithinASecond) {
  Write("one, flushed as the first line\n");
  Write("two, held in the buffer\n");
  const base::FilePath file = CurrentFile();
  // The first line is flushed at once because flush_limiter_ has never passed; the second falls
  // inside its 5 s window and stays buffered.
  EXPECT_EQ(test::InflateWithPython(file), std::string("one, flushed as the first line\n"));
  // No further line comes.
  clock_.Advance(LoggingThread::kMaxFlushDelay + TimeDelta::FromMicroseconds(1));
  // The empty task runs after whatever the advanced clock made due, so the delayed flush has
  // happened when this returns.
  test::RunAndWait(logging_->task_runner(), [] {});
  EXPECT_EQ(test::InflateWithPython(file),
            std::string("one, flushed as the first line\ntwo, held in the buffer\n"));
}

TEST_F(LoggingThreadTest, RotatesOnceTheFileHoldsTenMebibytes) {
  struct Case {
    int64_t size;
    bool rotates;
  };
  // A file rotates once its size reaches the limit: one byte short keeps it.
  const Case kCases[] = {{kMaxLogFileSize - 1, false}, {kMaxLogFileSize, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    log_dir_ = Path("rotation_" + std::to_string(c.size));
    logging_->SetLogDirectory(log_dir_);
    Write("opens the first file\n");
    const base::FilePath first = SeriesFile(clock_.Now());
    ASSERT_EQ(CurrentFile(), first);
    // Sets the file's size directly, extending it with zeros, in place of writing megabytes of
    // lines.
    ASSERT_EQ(truncate(first.value().c_str(), c.size), 0);
    // The size is looked at in the check passes, at most once a minute.
    clock_.Advance(TimeDelta::FromSeconds(61));
    Write("after the check\n");
    EXPECT_EQ(CurrentFile(), c.rotates ? SeriesFile(clock_.Now(), "_01") : first);
  }
  // Only the second case rotated; its "_01" file began with a new stream and holds just the line
  // written after the check.
  logging_.reset();
  EXPECT_EQ(test::InflateWithPython(SeriesFile(clock_.Now(), "_01")),
            std::string("after the check\n"));
}

TEST_F(LoggingThreadTest, RotatesWhenTheLocalDateMovesForwardOnly) {
  struct Case {
    const char* label;
    base::Time opened;
    base::Time later;
    bool rotates;
  };
  // Only a later local date rotates: 23:59:30 to 00:00:40 of the next day does, while a clock set
  // back, even across a month or a year, keeps the file named for the first date.
  const Case kCases[] = {
      {"past midnight", UtcTime(2026, 2, 1, 23, 59, 30), UtcTime(2026, 2, 2, 0, 0, 40), true},
      {"same day", UtcTime(2026, 2, 1, 0, 10), UtcTime(2026, 2, 1, 23, 50), false},
      {"back a day", UtcTime(2026, 2, 2, 9, 0), UtcTime(2026, 2, 1, 9, 0), false},
      {"back across a month", UtcTime(2026, 2, 1, 0, 30), UtcTime(2026, 1, 31, 23, 30), false},
      {"back across a year", UtcTime(2026, 1, 1, 0, 30), UtcTime(2025, 12, 31, 23, 30), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    log_dir_ = Path(c.label);
    logging_->SetLogDirectory(log_dir_);
    clock_.SetWallClock(c.opened);
    Write("opened\n");
    ASSERT_EQ(CurrentFile(), SeriesFile(c.opened));
    // Advance moves the clock 1 s past the 60 s rotation interval; the wall clock is then set to
    // the case's later time, which need not follow the first.
    clock_.Advance(TimeDelta::FromSeconds(61));
    clock_.SetWallClock(c.later);
    Write("later\n");
    EXPECT_EQ(CurrentFile(), c.rotates ? SeriesFile(c.later) : SeriesFile(c.opened));
  }
}

TEST_F(LoggingThreadTest, ReopensAFileDeletedBySomeoneElseAtTheNextCheck) {
  Write("one\n");
  const base::FilePath file = CurrentFile();
  ASSERT_TRUE(base::DeleteFile(file));
  Write("two, into the deleted file\n");
  EXPECT_FALSE(base::PathExists(file));
  clock_.Advance(TimeDelta::FromSeconds(31));
  // The open handle kept writing into the unlinked file, so line two is lost; 31 s is past the 30
  // s check interval, so this line's check recreates the file, which then holds only this line.
  Write("three\n");
  logging_.reset();
  EXPECT_EQ(test::InflateWithPython(file), std::string("three\n"));
}

TEST_F(LoggingThreadTest, HousekeepingRunsAtTheFirstLineThenDailyAndHourly) {
  // Its first hour must stay on one date, whatever the hour the test runs at.
  base::Time::Exploded today;
  clock_.Now().UTCExplode(&today);
  today.hour = 1;
  today.minute = today.second = today.millisecond = 0;
  base::Time early;
  ASSERT_TRUE(base::Time::FromUTCExploded(today, &early));
  clock_.SetWallClock(early);
  ASSERT_TRUE(base::CreateDirectory(log_dir_));
  const base::FilePath expired = log_dir_.Append("Tamrel_C_20200101-1.clog");
  auto make_expired = [&] {
    ASSERT_TRUE(test::MakeFixture(expired, 10, clock_.Now() - TimeDelta::FromDays(11)));
  };
  make_expired();
  Write("first\n");
  // Expiry runs at the first line, not only after a day.
  EXPECT_FALSE(base::PathExists(expired));
  const base::FilePath current = CurrentFile();

  // 210 MiB in 21 files; the open file is made older than all of them.
  auto fixture = [&](int i) {
    return log_dir_.Append("Tamrel_C_20200102-" + std::to_string(i) + ".clog");
  };
  for (int i = 0; i < 21; ++i) {
    ASSERT_TRUE(test::MakeFixture(fixture(i), kMaxLogFileSize,
                                  clock_.Now() - TimeDelta::FromHours(48 - i)));
  }
  make_expired();
  clock_.Advance(TimeDelta::FromMinutes(59));
  Write("within the hour\n");
  EXPECT_TRUE(base::PathExists(fixture(0)));
  // At 59 minutes neither the hourly size pass nor the daily expiry has come due.
  EXPECT_TRUE(base::PathExists(expired));

  ASSERT_TRUE(test::SetModificationTime(current, clock_.Now() - TimeDelta::FromDays(5)));
  clock_.Advance(TimeDelta::FromMinutes(2));
  Write("after the hour\n");
  // The small expired file goes first, then eight of 10 MiB.
  EXPECT_FALSE(base::PathExists(expired));
  for (int i = 0; i < 21; ++i)
    EXPECT_EQ(base::PathExists(fixture(i)), i >= 8) << i;
  EXPECT_TRUE(base::PathExists(current));

  make_expired();
  // From the first line at 01:00, 22 h more makes 23 h 01 min, short of a day, so the expired file
  // stays; one hour more makes 24 h 01 min and the daily pass deletes it.
  clock_.Advance(TimeDelta::FromHours(22));
  Write("a day after the first line, nearly\n");
  EXPECT_TRUE(base::PathExists(expired));
  clock_.Advance(TimeDelta::FromHours(1));
  Write("a day after the first line\n");
  EXPECT_FALSE(base::PathExists(expired));
}

TEST_F(LoggingThreadTest, LinesWithoutAFolderAreDropped) {
  // An empty path leaves the thread without a folder, so the line is dropped and no file is
  // opened.
  logging_->SetLogDirectory(base::FilePath());
  Write("nowhere\n");
  EXPECT_TRUE(CurrentFile().empty());
  logging_->SetLogDirectory(log_dir_);
  Write("somewhere\n");
  logging_.reset();
  EXPECT_EQ(test::InflateWithPython(SeriesFile(clock_.Now())), std::string("somewhere\n"));
}

}  // namespace
}  // namespace tamrel
