/*
 * Exercises File against real files in a temporary folder: how flag combinations treat existing
 * and missing files, FLAG_REGULAR_ONLY on a FIFO and a folder, positional and current-position I/O
 * with seeks and length changes, append mode, argument checks, and ownership of the descriptor
 * across moves. Each table case opens its own file, so no case sees another's leftovers.
 */
#include "platform/base/files/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"

namespace base {
namespace {

using FileTest = test::TempDirTest;

// Uses the positional Read at offset 0, so the file's current position is left where the test put
// it. The buffer is sized by GetLength, so any short read fails the expectation.
std::string ReadAll(File& file) {
  std::string data(static_cast<size_t>(file.GetLength()), '\0');
  EXPECT_EQ(file.Read(0, data.data(), static_cast<int>(data.size())),
            static_cast<int>(data.size()));
  return data;
}

TEST_F(FileTest, OpenFlagsDecideOnExistingAndMissingFiles) {
  struct Case {
    uint32_t flags;
    bool exists;
    File::Error error;
    int64_t length;  // After opening; "old" has 3 bytes.
  };
  // CREATE_ALWAYS with only READ, two disposition flags, no disposition, no access flag and an
  // unknown bit (1u << 20) are all refused as invalid even when the file exists.
  const Case kCases[] = {
      {File::FLAG_OPEN | File::FLAG_READ, true, File::FILE_OK, 3},
      {File::FLAG_OPEN | File::FLAG_READ, false, File::FILE_ERROR_NOT_FOUND, -1},
      {File::FLAG_CREATE | File::FLAG_WRITE, true, File::FILE_ERROR_EXISTS, -1},
      {File::FLAG_CREATE | File::FLAG_WRITE, false, File::FILE_OK, 0},
      {File::FLAG_OPEN_ALWAYS | File::FLAG_WRITE, true, File::FILE_OK, 3},
      {File::FLAG_OPEN_ALWAYS | File::FLAG_APPEND, false, File::FILE_OK, 0},
      {File::FLAG_CREATE_ALWAYS | File::FLAG_WRITE, true, File::FILE_OK, 0},
      {File::FLAG_CREATE_ALWAYS | File::FLAG_READ, true, File::FILE_ERROR_INVALID_OPERATION, -1},
      {File::FLAG_OPEN | File::FLAG_CREATE | File::FLAG_READ, true,
       File::FILE_ERROR_INVALID_OPERATION, -1},
      {File::FLAG_OPEN, true, File::FILE_ERROR_INVALID_OPERATION, -1},
      {File::FLAG_READ, true, File::FILE_ERROR_INVALID_OPERATION, -1},
      {File::FLAG_OPEN | File::FLAG_READ | (1u << 20), true, File::FILE_ERROR_INVALID_OPERATION,
       -1},
  };
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(index);
    // index names both the trace and the file, so cases never share a file.
    const FilePath path = Path("f" + std::to_string(index++));
    if (c.exists) {
      ASSERT_TRUE(WriteFile(path, "old"));
    }
    File file(path, c.flags);
    EXPECT_EQ(file.error_details(), c.error);
    EXPECT_EQ(file.IsValid(), c.error == File::FILE_OK);
    // GetLength on an invalid File is -1, so failed opens expect -1. CREATE_ALWAYS truncates "old"
    // to 0, while OPEN and OPEN_ALWAYS keep its 3 bytes.
    EXPECT_EQ(file.GetLength(), c.length);
  }
}

// A FIFO would block a plain open for reading until a writer came.
TEST_F(FileTest, RegularOnlyRefusesOtherKindsWithoutWaiting) {
  ASSERT_TRUE(WriteFile(Path("regular"), "old"));
  ASSERT_EQ(mkfifo(Path("fifo").value().c_str(), 0600), 0);
  ASSERT_TRUE(CreateDirectory(Path("folder")));
  struct Case {
    const char* name;
    File::Error error;
  };
  const Case kCases[] = {
      {"regular", File::FILE_OK},
      {"fifo", File::FILE_ERROR_INVALID_OPERATION},
      {"folder", File::FILE_ERROR_IS_DIRECTORY},
      {"missing", File::FILE_ERROR_NOT_FOUND},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A missing path still gives NOT_FOUND, since FLAG_OPEN requires that the file exist.
    File file(Path(c.name), File::FLAG_OPEN | File::FLAG_READ | File::FLAG_REGULAR_ONLY);
    EXPECT_EQ(file.error_details(), c.error);
    EXPECT_EQ(file.IsValid(), c.error == File::FILE_OK);
  }
  File regular(Path("regular"), File::FLAG_OPEN | File::FLAG_READ | File::FLAG_REGULAR_ONLY);
  // The open does not wait on a FIFO, yet the descriptor it leaves is not non-blocking, so later
  // reads block as usual.
  EXPECT_EQ(fcntl(regular.GetPlatformFile(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(ReadAll(regular), "old");
}

TEST_F(FileTest, ReadWriteSeekAndSetLengthRoundTrip) {
  File file(Path("data"), File::FLAG_CREATE | File::FLAG_READ | File::FLAG_WRITE);
  ASSERT_TRUE(file.IsValid());

  EXPECT_EQ(file.WriteAtCurrentPos("hello", 5), 5);
  // The file was 5 bytes long, so bytes 5 to 9 become a hole that reads as zeros and the length
  // grows to 10 + 5 = 15.
  EXPECT_EQ(file.Write(10, "world", 5), 5);  // Leaves a hole of zeros.
  EXPECT_EQ(file.GetLength(), 15);
  EXPECT_EQ(ReadAll(file), std::string("hello\0\0\0\0\0world", 15));

  // Positional calls leave the position after "hello".
  EXPECT_EQ(file.Seek(File::FROM_CURRENT, 0), 5);
  // 15 - 5 = 10, the start of "world".
  EXPECT_EQ(file.Seek(File::FROM_END, -5), 10);
  char buffer[8] = {};
  // The 8-byte buffer asks for more than the 5 bytes left, so the count is short.
  EXPECT_EQ(file.ReadAtCurrentPos(buffer, sizeof(buffer)), 5);  // Short at the end.
  EXPECT_EQ(std::string(buffer, 5), "world");
  // At the end of the file the result is 0, not -1.
  EXPECT_EQ(file.ReadAtCurrentPos(buffer, sizeof(buffer)), 0);
  // An offset past the end also reads 0 bytes.
  EXPECT_EQ(file.Read(100, buffer, sizeof(buffer)), 0);

  EXPECT_TRUE(file.SetLength(3));
  EXPECT_EQ(ReadAll(file), "hel");
  EXPECT_TRUE(file.SetLength(6));
  // Growing back from 3 to 6 fills with zeros; the old "lo\0" is not restored.
  EXPECT_EQ(ReadAll(file), std::string("hel\0\0\0", 6));
  // Still at 15 from the earlier reads, past the new length of 6.
  EXPECT_EQ(file.Seek(File::FROM_CURRENT, 0), 15);  // SetLength does not move it.
  EXPECT_TRUE(file.Flush());
}

TEST_F(FileTest, AppendWritesAtTheEndWhateverTheOffset) {
  ASSERT_TRUE(WriteFile(Path("log"), "one;"));
  File file(Path("log"), File::FLAG_OPEN | File::FLAG_APPEND);
  ASSERT_TRUE(file.IsValid());
  // Offset 0 is ignored: the bytes land after "one;".
  EXPECT_EQ(file.Write(0, "two;", 4), 4);
  EXPECT_EQ(file.WriteAtCurrentPos("three;", 6), 6);
  std::string contents;
  // Read back through a fresh open, so the check sees what reached the file.
  ASSERT_TRUE(ReadFileToString(Path("log"), &contents));
  EXPECT_EQ(contents, "one;two;three;");
}

TEST_F(FileTest, RejectsBadArguments) {
  File file(Path("data"), File::FLAG_CREATE | File::FLAG_READ | File::FLAG_WRITE);
  ASSERT_TRUE(file.IsValid());
  char buffer[4] = {};
  EXPECT_EQ(file.Read(-1, buffer, 4), -1);
  EXPECT_EQ(file.Read(0, buffer, -1), -1);
  EXPECT_EQ(file.Read(0, nullptr, 4), -1);
  // An offset of INT64_MAX - 1 plus 4 bytes would pass INT64_MAX, so the write is refused.
  EXPECT_EQ(file.Write(INT64_MAX - 1, buffer, 4), -1);
  // 7 lies outside the three named values.
  EXPECT_EQ(file.Seek(static_cast<File::Whence>(7), 0), -1);
  EXPECT_FALSE(file.SetLength(-1));

  // Default-constructed, so it holds descriptor -1.
  File closed;
  EXPECT_EQ(closed.ReadAtCurrentPos(buffer, 4), -1);
  EXPECT_EQ(closed.WriteAtCurrentPos(buffer, 4), -1);
  EXPECT_EQ(closed.GetLength(), -1);
  EXPECT_FALSE(closed.Flush());
}

TEST_F(FileTest, DescriptorIsCloseOnExecAndFollowsMoves) {
  File file(Path("data"), File::FLAG_CREATE | File::FLAG_WRITE);
  ASSERT_TRUE(file.IsValid());
  const int fd = file.GetPlatformFile();
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  File moved(std::move(file));
  // The move leaves the source invalid, so only one File ever closes the descriptor.
  EXPECT_FALSE(file.IsValid());  // NOLINT: checking the moved-from state.
  EXPECT_EQ(moved.GetPlatformFile(), fd);
  {
    // sink is destroyed at the end of the block, closing the descriptor.
    File sink = std::move(moved);
  }
  // fcntl fails with -1 on a descriptor that is no longer open.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // Closed with its last owner.
}

}  // namespace
}  // namespace base
