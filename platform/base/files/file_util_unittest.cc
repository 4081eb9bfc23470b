/*
 * Tests the whole-file helpers against a fresh temporary folder per test, reached through Path().
 * Each test writes its own files and then checks both the results and the return values of the
 * read, write, append, move, info, permission, create, delete, temporary-folder and fopen
 * wrappers. The failure cases covered include missing paths, folders read as files, null
 * out-parameters and empty paths. Table-driven cases run in one loop, with SCOPED_TRACE naming the
 * case that failed.
 */
#include "platform/base/files/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/base/files/temp_dir_test.h"

namespace base {
namespace {

using FileUtilTest = test::TempDirTest;

TEST_F(FileUtilTest, ReadWithMaxSizeStopsAtTheLimit) {
  const std::string big(200 * 1024 + 7, 'b');  // Several read chunks.
  struct Case {
    std::string contents;
    size_t max_size;
    bool result;
    size_t read;
  };
  // Each case expects `read` bytes back. A limit equal to the size succeeds. A limit one byte
  // short fails but still keeps the first max_size bytes, so "hello" with limit 4 gives "hell". A
  // zero limit on an empty file succeeds, since no byte lies past it.
  const Case kCases[] = {
      {"hello", 5, true, 5},
      {"hello", 4, false, 4},
      {"hello", 0, false, 0},
      {"", 0, true, 0},
      {"hello", std::numeric_limits<size_t>::max(), true, 5},
      {big, big.size(), true, big.size()},
      {big, big.size() - 1, false, big.size() - 1},
      {big, 100 * 1024, false, 100 * 1024},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.contents.size() << " max " << c.max_size);
    ASSERT_TRUE(WriteFile(Path("f"), c.contents));
    // Seeded with stale text, so the check shows that the output is replaced, not appended to, on
    // success and on failure alike.
    std::string read = "stale";
    EXPECT_EQ(ReadFileToStringWithMaxSize(Path("f"), &read, c.max_size), c.result);
    EXPECT_EQ(read, c.contents.substr(0, c.read));
  }
  std::string read;
  EXPECT_FALSE(ReadFileToString(Path("missing"), &read));
  // A folder path must fail rather than read as an empty file.
  EXPECT_FALSE(ReadFileToString(dir_, &read));
  EXPECT_FALSE(ReadFileToString(Path("f"), nullptr));
}

TEST_F(FileUtilTest, WriteAppendMoveAndInfo) {
  EXPECT_TRUE(WriteFile(Path("a"), "first"));
  EXPECT_TRUE(WriteFile(Path("a"), "12"));  // Replaces, not overlays.
  EXPECT_TRUE(AppendToFile(Path("a"), "345"));
  EXPECT_TRUE(AppendToFile(Path("new"), "x"));
  // Fails because the parent folders are missing; WriteFile does not create them.
  EXPECT_FALSE(WriteFile(Path("no/such/dir"), "x"));

  // After the move the old name is gone and the contents arrive intact: "12" written over "first",
  // then "345" appended, gives "12345".
  EXPECT_TRUE(Move(Path("a"), Path("b")));
  EXPECT_FALSE(PathExists(Path("a")));
  std::string contents;
  ASSERT_TRUE(ReadFileToString(Path("b"), &contents));
  EXPECT_EQ(contents, "12345");

  int64_t size = 0;
  EXPECT_TRUE(GetFileSize(Path("b"), &size));
  EXPECT_EQ(size, 5);
  File::Info info;
  ASSERT_TRUE(GetFileInfo(Path("b"), &info));
  EXPECT_FALSE(info.is_directory);
  EXPECT_LE(info.last_modified, Time::Now());
  ASSERT_TRUE(GetFileInfo(dir_, &info));
  EXPECT_TRUE(info.is_directory);
  EXPECT_FALSE(GetFileSize(Path("missing"), &size));
}

// The creation time is the birth time, or the status-change time where the
// file system keeps none: either way the moment a new file was made.
TEST_F(FileUtilTest, InfoHoldsCreationAndAccessTimes) {
  // The creation time is bracketed by clock readings taken just before and just after the write.
  const Time before = Time::Now();
  ASSERT_TRUE(WriteFile(Path("new"), "x"));
  const Time after = Time::Now();
  File::Info info;
  ASSERT_TRUE(GetFileInfo(Path("new"), &info));
  // File systems stamp from a coarser clock than Time::Now reads.
  EXPECT_GE(info.creation_time, before - TimeDelta::FromSeconds(1));
  EXPECT_LE(info.creation_time, after + TimeDelta::FromSeconds(1));

  // Sets access to 1000000000 s and modification to 1200000000 s plus 500000000 ns, so the check
  // covers sub-second precision (500000000 ns is 500 ms).
  const timespec times[2] = {{1000000000, 0}, {1200000000, 500000000}};  // access, modification
  ASSERT_EQ(utimensat(AT_FDCWD, Path("new").value().c_str(), times, 0), 0);
  ASSERT_TRUE(GetFileInfo(Path("new"), &info));
  EXPECT_EQ(info.last_accessed, Time::FromTimeT(1000000000));
  EXPECT_EQ(info.last_modified, Time::FromTimeT(1200000000) + TimeDelta::FromMilliseconds(500));
  // Rewriting the other times must not move the creation time back before the file was made.
  EXPECT_GE(info.creation_time, before - TimeDelta::FromSeconds(1));
}

TEST_F(FileUtilTest, SetPosixFilePermissionsChangesTheModeBits) {
  ASSERT_TRUE(WriteFile(Path("f"), "x"));
  struct stat st;
  // Each mode is read back with stat; masking with 07777 drops the file-type bits.
  for (const int mode : {0660, 0600, 0444}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(SetPosixFilePermissions(Path("f"), mode));
    ASSERT_EQ(stat(Path("f").value().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode));
  }
  // 04755 carries the set-user-ID bit, above the 0777 the call accepts, so it is refused.
  EXPECT_FALSE(SetPosixFilePermissions(Path("f"), 04755));
  EXPECT_FALSE(SetPosixFilePermissions(Path("missing"), 0600));
}

TEST_F(FileUtilTest, CreateDirectoryMakesParentsAndAcceptsExisting) {
  // One call makes a, a/b and a/b/c; asking again for a/b, which exists, still succeeds.
  EXPECT_TRUE(CreateDirectory(Path("a/b/c")));
  EXPECT_TRUE(DirectoryExists(Path("a/b/c")));
  EXPECT_TRUE(CreateDirectory(Path("a/b")));
  ASSERT_TRUE(WriteFile(Path("file"), "x"));
  // A regular file at the path does not count as an existing folder, and a file cannot serve as a
  // parent.
  EXPECT_FALSE(CreateDirectory(Path("file")));
  EXPECT_FALSE(CreateDirectory(Path("file/sub")));
  EXPECT_FALSE(DirectoryExists(Path("file")));
  EXPECT_TRUE(PathExists(Path("file")));
}

TEST_F(FileUtilTest, DeleteRemovesFilesAndEmptyFoldersOnly) {
  ASSERT_TRUE(CreateDirectory(Path("full/empty")));
  ASSERT_TRUE(WriteFile(Path("full/file"), "x"));
  // The folder still holds entries, so it is refused; once both entries are gone it can be
  // removed.
  EXPECT_FALSE(DeleteFile(Path("full")));
  EXPECT_TRUE(DeleteFile(Path("full/file")));
  EXPECT_TRUE(DeleteFile(Path("full/empty")));
  EXPECT_TRUE(DeleteFile(Path("full")));
  EXPECT_TRUE(DeleteFile(Path("full")));  // Already gone.
  // An empty path fails rather than counting as missing.
  EXPECT_FALSE(DeleteFile(FilePath()));
}

TEST_F(FileUtilTest, DeleteRecursivelyLeavesLinkTargetsAlone) {
  ASSERT_TRUE(CreateDirectory(Path("keep")));
  ASSERT_TRUE(WriteFile(Path("keep/precious"), "x"));
  ASSERT_TRUE(CreateDirectory(Path("tree/a/b")));
  ASSERT_TRUE(WriteFile(Path("tree/a/b/f"), "x"));
  ASSERT_TRUE(WriteFile(Path("tree/g"), "x"));
  // One link inside the tree and one at the root of a delete both point at keep; its file must
  // survive both deletes.
  ASSERT_EQ(symlink(Path("keep").value().c_str(), Path("tree/a/to_keep").value().c_str()), 0);
  ASSERT_EQ(symlink(Path("keep").value().c_str(), Path("link_root").value().c_str()), 0);

  EXPECT_TRUE(DeletePathRecursively(Path("tree")));
  EXPECT_FALSE(PathExists(Path("tree")));
  // Deleting a link given as the root removes only the link.
  EXPECT_TRUE(DeletePathRecursively(Path("link_root")));
  EXPECT_TRUE(PathExists(Path("keep/precious")));
  EXPECT_TRUE(DeletePathRecursively(Path("tree")));  // Already gone.
}

TEST_F(FileUtilTest, TemporaryDirectoriesAreNewAndInside) {
  FilePath first;
  FilePath second;
  ASSERT_TRUE(CreateTemporaryDirInDir(dir_, "t_", &first));
  // An empty prefix still yields a distinct new name.
  ASSERT_TRUE(CreateTemporaryDirInDir(dir_, "", &second));
  EXPECT_NE(first, second);
  EXPECT_EQ(first.DirName(), dir_);
  EXPECT_EQ(second.DirName(), dir_);
  // rfind from position 0 tests that the base name starts with the prefix.
  EXPECT_EQ(first.BaseName().value().rfind("t_", 0), 0u);
  EXPECT_TRUE(DirectoryExists(first));
  // A prefix holding a path separator is refused.
  EXPECT_FALSE(CreateTemporaryDirInDir(dir_, "a/b", &first));
}

TEST_F(FileUtilTest, OpenFileMarksTheDescriptorCloseOnExec) {
  ASSERT_TRUE(WriteFile(Path("f"), "abc"));
  // Modes with and without the e flag, and an update mode, must all end with FD_CLOEXEC set.
  for (const char* mode : {"rb", "rbe", "r+"}) {
    SCOPED_TRACE(mode);
    FILE* file = OpenFile(Path("f"), mode);
    ASSERT_NE(file, nullptr);
    EXPECT_NE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC, 0);
    char buffer[4] = {};
    EXPECT_EQ(fread(buffer, 1, 3, file), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_TRUE(CloseFile(file));
  }
  EXPECT_EQ(OpenFile(Path("missing"), "rb"), nullptr);
  // errno is checked straight after the call, before another call can overwrite it.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(OpenFile(FilePath(), "rb"), nullptr);
  EXPECT_EQ(OpenFile(Path("f"), nullptr), nullptr);
  EXPECT_TRUE(CloseFile(nullptr));
}

}  // namespace
}  // namespace base
