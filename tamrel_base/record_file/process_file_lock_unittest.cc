#include "tamrel_base/record_file/process_file_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "tamrel_base/record_file/lock_holding_child.h"

namespace tamrel {
namespace {

using ProcessFileLockTest = base::test::TempDirTest;

TEST_F(ProcessFileLockTest, OneHolderPerPathInThisProcess) {
  const base::FilePath path = Path("x.mmap.lock");
  ProcessFileLock first(path);
  ASSERT_TRUE(first.IsLocked());
  EXPECT_FALSE(ProcessFileLock(path).IsLocked());
  EXPECT_FALSE(ProcessFileLock(base::FilePath()).IsLocked());

  // The lock moves with the file and stays held.
  ProcessFileLock moved(std::move(first));
  EXPECT_FALSE(first.IsLocked());
  EXPECT_TRUE(moved.IsLocked());
  EXPECT_FALSE(ProcessFileLock(path).IsLocked());

  // Assigning over a holder releases what it held.
  ProcessFileLock other(Path("y.mmap.lock"));
  ASSERT_TRUE(other.IsLocked());
  moved = std::move(other);
  EXPECT_EQ(moved.GetPath(), Path("y.mmap.lock"));
  EXPECT_TRUE(ProcessFileLock(path).IsLocked());
  EXPECT_FALSE(ProcessFileLock(Path("y.mmap.lock")).IsLocked());
}

TEST_F(ProcessFileLockTest, OtherProcessesAreRefusedUntilReleased) {
  const base::FilePath path = Path("x.mmap.lock");
  {
    ProcessFileLock lock(path);
    ASSERT_TRUE(lock.IsLocked());
    // Closing another descriptor of the file must not drop the lock, as it
    // would with a classic per-process fcntl lock.
    std::string contents;
    ASSERT_TRUE(base::ReadFileToString(path, &contents));
    EXPECT_FALSE(test::LockHoldingChild(path).locked());
  }
  EXPECT_TRUE(test::LockHoldingChild(path).locked());

  test::LockHoldingChild child(path);
  ASSERT_TRUE(child.locked());
  EXPECT_FALSE(ProcessFileLock(path).IsLocked());
}

// A file renamed over a held one stays locked under the held path, for this
// process and for others.
TEST_F(ProcessFileLockTest, RenameOverKeepsThePathLocked) {
  const base::FilePath path = Path("x.cache");
  const base::FilePath next_path = Path("x.cache.new");
  ProcessFileLock current(path);
  ProcessFileLock next(next_path);
  ASSERT_TRUE(current.IsLocked());
  ASSERT_TRUE(next.IsLocked());
  ASSERT_EQ(next.Write("new", 3), 3);
  EXPECT_TRUE(next.Flush());
  ASSERT_TRUE(next.RenameOver(current));
  EXPECT_FALSE(current.IsLocked());
  EXPECT_TRUE(next.IsLocked());
  EXPECT_EQ(next.GetPath(), path);
  EXPECT_FALSE(base::PathExists(next_path));
  std::string contents;
  ASSERT_TRUE(base::ReadFileToString(path, &contents));
  EXPECT_EQ(contents, "new");
  EXPECT_FALSE(ProcessFileLock(path).IsLocked());
  EXPECT_FALSE(test::LockHoldingChild(path).locked());
  EXPECT_FALSE(next.RenameOver(current));
}

TEST_F(ProcessFileLockTest, FileOperationsWorkOnlyWhileLocked) {
  ProcessFileLock lock(Path("x.lock"));
  ASSERT_TRUE(lock.IsLocked());
  EXPECT_EQ(lock.Write("abcdef", 6), 6);
  EXPECT_EQ(lock.GetLength(), 6);
  EXPECT_EQ(lock.Seek(2, -4), 2);  // from the end
  char read[4] = {};
  EXPECT_EQ(lock.Read(read, 3), 3);
  EXPECT_EQ(std::string(read), "cde");
  EXPECT_EQ(lock.Seek(3, 0), -1);  // no such origin
  EXPECT_TRUE(lock.SetLength(100));
  EXPECT_EQ(lock.GetLength(), 100);

  lock.CloseAndDelete();
  EXPECT_FALSE(lock.IsLocked());
  EXPECT_FALSE(base::PathExists(Path("x.lock")));
  EXPECT_EQ(lock.GetLength(), -1);
  EXPECT_EQ(lock.Write("a", 1), -1);
  EXPECT_EQ(lock.Seek(0, 0), -1);
  EXPECT_TRUE(ProcessFileLock(Path("x.lock")).IsLocked());
}

}  // namespace
}  // namespace tamrel
