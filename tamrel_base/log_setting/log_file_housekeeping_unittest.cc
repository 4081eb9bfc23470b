/*
 * Tests the log-file housekeeping functions against fixture files in a temporary folder: which
 * names count as the SDK's own log files, how the next name in a day's series is picked from the
 * sizes of existing files, expiry by modification time, and trimming by total size. Fixtures are
 * sparse files with set sizes and times, made with log_test_support, so large sizes cost no disk
 * space. Each table case gets its own subfolder, so files from one case never affect the next.
 */
#include "tamrel_base/log_setting/log_file_housekeeping.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "tamrel_base/log_setting/log_test_support.h"
#include "testing/base/scoped_time_zone.h"

namespace tamrel {
namespace {

using base::TimeDelta;

// The process id in the expected names; it matches the "-4321" in the fixture names, so those
// files count as this process's series.
constexpr int kPid = 4321;

// Noon by default, so adding or removing a few hours stays on the same date; a failed conversion
// fails the test instead of passing a null time on.
base::Time UtcTime(int year, int month, int day, int hour = 12) {
  base::Time time;
  EXPECT_TRUE(base::Time::FromUTCExploded({year, month, 0, day, hour, 0, 0, 0}, &time));
  return time;
}

// The names of all files under `dir`, relative to it.
std::set<std::string> FilesIn(const base::FilePath& dir) {
  std::set<std::string> names;
  // Recursive and FILES only: files in subfolders appear as "sub/name", and the folders themselves
  // are not listed.
  base::FileEnumerator enumerator(dir, true, base::FileEnumerator::FILES);
  // Strips the folder and its separator, so "<dir>/sub/a.clog" becomes "sub/a.clog".
  for (base::FilePath path = enumerator.Next(); !path.empty(); path = enumerator.Next())
    names.insert(path.value().substr(dir.value().size() + 1));
  return names;
}

TEST(LogFileNameTest, OnlyTheSdksOwnNamesAreLogFiles) {
  struct Case {
    const char* name;
    bool matches;
  };
  // An index needs at least two digits ("_01", "_100", but not "_1"). The prefix is
  // case-sensitive, the date has eight digits, the pid is non-empty and all digits, and only one
  // index is allowed. The name must end in .clog or .xlog.
  const Case kCases[] = {
      {"Tamrel_C_20261212-4321.clog", true},
      {"Tamrel_C_20261212-4321_01.clog", true},
      {"Tamrel_C_20261212-4321_100.clog", true},
      {"Tamrel_R_20261212-1.clog", true},
      {"Tamrel_C_20261212-4321.xlog", true},
      {"Tamrel_C_20261212-4321_1.clog", false},
      {"Tamrel_notes.clog", false},
      {"Tamrel_C_2026121-4321.clog", false},
      {"Tamrel_C_20261212-.clog", false},
      {"Tamrel_X_20261212-4321.clog", false},
      {"Tamrel_C_20261212-4321.clog.bak", false},
      {"Tamrel_C_20261212-4321_01_02.clog", false},
      {"tamrel_C_20261212-4321.clog", false},
      {"Tamrel_C_20261212-43a1.clog", false},
  };
  // The name is streamed into the failure message, so a failing row can be identified.
  for (const Case& c : kCases)
    EXPECT_EQ(IsSdkLogFileName(c.name), c.matches) << c.name;
}

class LogFileHousekeepingTest : public base::test::TempDirTest {
 protected:
  // Pins the zone to UTC, so local dates match the UTC dates that UtcTime builds.
  base::test::ScopedTimeZone time_zone_{"UTC"};
};

TEST_F(LogFileHousekeepingTest, NextNameContinuesTheSeriesPastFullFiles) {
  struct Fixture {
    const char* name;
    int64_t size;
  };
  struct Case {
    const char* label;
    std::vector<Fixture> fixtures;
    const char* expected;
  };
  // A file counts as full at exactly this size; at kFull - 1 it is still reused.
  const int64_t kFull = kMaxLogFileSize;
  // In "index 100 after 99", _99 is the last file and is full, so the series moves on to 100; the
  // unfilled _07 before it is not reused. In the last row, pid 43210, day 11 and index "xx" are
  // all outside this series, so the first name comes back.
  const Case kCases[] = {
      {"empty folder", {}, "Tamrel_C_20261212-4321.clog"},
      {"first file reused", {{"Tamrel_C_20261212-4321.clog", 5}}, "Tamrel_C_20261212-4321.clog"},
      {"one byte short of full",
       {{"Tamrel_C_20261212-4321.clog", kFull - 1}},
       "Tamrel_C_20261212-4321.clog"},
      {"first file full",
       {{"Tamrel_C_20261212-4321.clog", kFull}},
       "Tamrel_C_20261212-4321_01.clog"},
      {"continuation reused",
       {{"Tamrel_C_20261212-4321.clog", kFull}, {"Tamrel_C_20261212-4321_01.clog", 9}},
       "Tamrel_C_20261212-4321_01.clog"},
      {"index 100 after 99",
       {{"Tamrel_C_20261212-4321_07.clog", 1}, {"Tamrel_C_20261212-4321_99.clog", kFull}},
       "Tamrel_C_20261212-4321_100.clog"},
      {"other processes and days ignored",
       {{"Tamrel_C_20261212-43210.clog", kFull},
        {"Tamrel_C_20261211-4321_05.clog", kFull},
        {"Tamrel_C_20261212-4321_xx.clog", kFull}},
       "Tamrel_C_20261212-4321.clog"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // A subfolder per case, named by its label.
    const base::FilePath dir = Path(c.label);
    ASSERT_TRUE(base::CreateDirectory(dir));
    // Modification times are irrelevant here; only the sizes decide.
    for (const Fixture& fixture : c.fixtures)
      ASSERT_TRUE(test::MakeFixture(dir.Append(fixture.name), fixture.size, base::Time::Now()));
    // 2026-12-12 and kPid give the "20261212-4321" stem of every expected name.
    EXPECT_EQ(BuildLogFileName(dir, UtcTime(2026, 12, 12), kPid), c.expected);
  }
}

TEST_F(LogFileHousekeepingTest, FilesOlderThanTenDaysExpireAndOthersStay) {
  const base::Time now = UtcTime(2026, 12, 12);
  // One second past ten days expires; the kept file, at nine days, stays inside the window.
  const base::Time expired = now - TimeDelta::FromDays(10) - TimeDelta::FromSeconds(1);
  const base::Time kept = now - TimeDelta::FromDays(9);
  // The subfolder must exist first, because MakeFixture opens with O_CREAT and does not create
  // parent folders.
  ASSERT_TRUE(base::CreateDirectory(Path("sub")));
  struct Fixture {
    const char* name;
    base::Time modified;
  };
  // The subfolder file and the .xlog and "_01" files are deleted, so expiry also reaches
  // subfolders, the other suffix and index files. Old files whose names fail IsSdkLogFileName are
  // left alone.
  const Fixture kFixtures[] = {
      {"Tamrel_C_20261201-1.clog", expired},     {"Tamrel_C_20261201-1_01.clog", expired},
      {"Tamrel_C_20261201-1.xlog", expired},     {"sub/Tamrel_C_20261201-2.clog", expired},
      {"Tamrel_C_20261203-1.clog", kept},        {"Tamrel_notes.clog", expired},
      {"Tamrel_C_20261201-1.clog.bak", expired}, {"sub/other.clog", expired},
  };
  for (const Fixture& fixture : kFixtures)
    ASSERT_TRUE(test::MakeFixture(Path(fixture.name), 10, fixture.modified));
  DeleteExpiredLogFiles(dir_, now);
  EXPECT_EQ(FilesIn(dir_),
            (std::set<std::string>{"Tamrel_C_20261203-1.clog", "Tamrel_notes.clog",
                                   "Tamrel_C_20261201-1.clog.bak", "sub/other.clog"}));
}

TEST_F(LogFileHousekeepingTest, TrimsOldestFilesBelowTheLowMarkAboveTwoHundredMebibytes) {
  struct Case {
    const char* label;
    int files;
    int expected_deleted;
  };
  // 21 files of 10 MiB hold 210 MiB: eight go, leaving 130 MiB (< 139810135).
  const Case kCases[] = {{"below the limit", 19, 0}, {"above the limit", 21, 8}};
  // A fixed time, so each fixture's age is exact.
  const base::Time now = UtcTime(2026, 12, 12);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const base::FilePath dir = Path(c.label);
    // Creating "sub" also creates the case folder.
    ASSERT_TRUE(base::CreateDirectory(dir.Append("sub")));
    std::vector<std::string> names;
    // File i is made (files - i) hours before now, so index 0 is the oldest and names[] runs from
    // oldest to newest.
    for (int i = 0; i < c.files; ++i) {
      // Oldest first; the last file lies in a subfolder and is an old-format
      // one.
      std::string name = "Tamrel_C_20261210-" + std::to_string(100 + i) + ".clog";
      // Index 1 moves to the subfolder with the .xlog suffix. In the 21-file case it is among the
      // eight deleted, which shows that trimming counts and deletes such files too.
      if (i == 1)
        name = "sub/Tamrel_C_20261210-101.xlog";
      names.push_back(name);
      // Every counted file is exactly kMaxLogFileSize, so the total is files × kMaxLogFileSize.
      ASSERT_TRUE(test::MakeFixture(dir.Append(name), kMaxLogFileSize,
                                    now - TimeDelta::FromHours(c.files - i)));
    }
    // Not the SDK's: neither counted nor deleted.
    ASSERT_TRUE(test::MakeFixture(dir.Append("Tamrel_big.clog"), 100 * kMaxLogFileSize,
                                  now - TimeDelta::FromDays(5)));
    // The current file is the oldest of all and still stays.
    const base::FilePath current = dir.Append("Tamrel_C_20261212-7.clog");
    // Only 100 bytes, and three days old, so it is older than every counted file; it is still
    // never deleted.
    ASSERT_TRUE(test::MakeFixture(current, 100, now - TimeDelta::FromDays(3)));

    // The current file is passed in, so trimming can spare it.
    TrimLogFiles(dir, current);
    std::set<std::string> expected = {"Tamrel_big.clog", "Tamrel_C_20261212-7.clog"};
    // Survivors are the newest files, from index expected_deleted on; with 21 files these are
    // indices 8 to 20.
    for (int i = c.expected_deleted; i < c.files; ++i)
      expected.insert(names[i]);
    EXPECT_EQ(FilesIn(dir), expected);
  }
}

}  // namespace
}  // namespace tamrel
