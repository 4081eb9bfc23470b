/*
 * Tests the file helpers in a temporary directory. Each file gets a chosen age by setting its
 * access and modification times with utimes.
 */
#include "tamrel_base/record_file/file_helpers.h"

#include <sys/time.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "platform/base/time/time.h"

namespace tamrel {
namespace {

class FileHelpersTest : public base::test::TempDirTest {
 protected:
  // A file last modified `age` ago.
  void MakeFile(const std::string& relative, base::TimeDelta age) {
    const base::FilePath path = Path(relative);
    ASSERT_TRUE(base::CreateDirectory(path.DirName()));
    ASSERT_TRUE(base::WriteFile(path, "record"));
    // Now minus the age, in microseconds since the Unix epoch, split into the seconds and
    // microseconds that utimes takes.
    const int64_t unix_us = (base::Time::Now() - age - base::Time::UnixEpoch()).InMicroseconds();
    const timeval times[2] = {{unix_us / 1000000, unix_us % 1000000},
                              {unix_us / 1000000, unix_us % 1000000}};
    ASSERT_EQ(utimes(path.value().c_str(), times), 0);
  }
};

TEST_F(FileHelpersTest, DeletesMatchingFilesOlderThanTheAgeAndEmptyFolders) {
  constexpr int64_t kTenDays = 864000;
  const base::TimeDelta kOld = base::TimeDelta::FromDays(11);
  const base::TimeDelta kRecent = base::TimeDelta::FromDays(9);
  const base::FilePath root = Path("crash");
  MakeFile("crash/old.qkdmp", kOld);
  MakeFile("crash/recent.qkdmp", kRecent);
  MakeFile("crash/old.info", kOld);
  MakeFile("crash/emptied/old.qkdmp", kOld);
  MakeFile("crash/kept/recent.qkdmp", kRecent);
  ASSERT_TRUE(base::CreateDirectory(Path("crash/empty")));

  // With the largest age no file expires, yet the empty folder still goes, because the folder
  // sweep runs every time.
  DeleteExpiredFiles(root, "*.qkdmp", std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(base::PathExists(Path("crash/old.qkdmp")));
  EXPECT_FALSE(base::PathExists(Path("crash/empty")));

  // 864000 s is ten days, so only the 11-day-old .qkdmp files go. crash/emptied goes with its only
  // file, and the .info file does not match the pattern.
  DeleteExpiredFiles(root, "*.qkdmp", kTenDays);
  EXPECT_FALSE(base::PathExists(Path("crash/old.qkdmp")));
  EXPECT_FALSE(base::PathExists(Path("crash/emptied")));
  EXPECT_TRUE(base::PathExists(Path("crash/recent.qkdmp")));
  EXPECT_TRUE(base::PathExists(Path("crash/old.info")));
  EXPECT_TRUE(base::PathExists(Path("crash/kept/recent.qkdmp")));

  // An empty pattern matches every file, and each remaining file is 9 days old, older than 8 days.
  // All of them go, then the emptied root.
  DeleteExpiredFiles(root, "", 8 * 86400);
  EXPECT_FALSE(base::PathExists(root));

  // Both calls return at the first check, for a missing directory and for an empty path.
  DeleteExpiredFiles(root, "", 0);  // gone already: nothing to do
  DeleteExpiredFiles(base::FilePath(), "", 0);
}

TEST_F(FileHelpersTest, FileSizeIsZeroWhenItCannotBeRead) {
  ASSERT_TRUE(base::WriteFile(Path("five"), "12345"));
  EXPECT_EQ(GetFileSize(Path("five")), 5);
  EXPECT_EQ(GetFileSize(Path("missing")), 0);
}

}  // namespace
}  // namespace tamrel
