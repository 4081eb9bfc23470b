/*
 * Tests MemoryMappedFile on a file named map in a fresh temporary folder. Open() opens that file
 * with the given flags, handing a new File to each Initialize. The tests cover growing a file
 * through READ_WRITE_EXTEND and seeing those writes on disk, and reading whole and partial
 * regions. They also run a table of regions and access modes that must be refused without changing
 * the file.
 */
#include "platform/base/files/memory_mapped_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"

namespace base {
namespace {

constexpr uint32_t kReadWrite = File::FLAG_OPEN | File::FLAG_READ | File::FLAG_WRITE;

class MemoryMappedFileTest : public test::TempDirTest {
 protected:
  File Open(uint32_t flags) { return File(Path("map"), flags); }
};

TEST_F(MemoryMappedFileTest, ExtendGrowsTheFileAndWritesReachIt) {
  ASSERT_TRUE(WriteFile(Path("map"), "head"));
  // An offset off the page grid, past the current end.
  const MemoryMappedFile::Region region = {5000, 100};
  {
    MemoryMappedFile map;
    // Offset 5000 is past the 4-byte file, so the file grows to 5100 bytes and the map covers
    // bytes 5000 through 5099.
    ASSERT_TRUE(map.Initialize(Open(kReadWrite), region, MemoryMappedFile::READ_WRITE_EXTEND));
    ASSERT_EQ(map.length(), 100u);
    // The grown part reads as zero bytes.
    EXPECT_EQ(map.data()[0], 0);
    memcpy(map.data(), "mapped", 6);
    map.data()[99] = 'Z';
  }
  // The map was unmapped at the closing brace; the bytes written through the shared mapping are
  // read back with ordinary file reads.
  std::string contents;
  ASSERT_TRUE(ReadFileToString(Path("map"), &contents));
  // The file holds 4 bytes of "head", zeros up to 5000, then the 100 mapped bytes.
  ASSERT_EQ(contents.size(), 5100u);
  EXPECT_EQ(contents.substr(0, 4), "head");
  EXPECT_EQ(contents.substr(5000, 6), "mapped");
  EXPECT_EQ(contents[5099], 'Z');

  // A region already inside the file leaves its length alone.
  MemoryMappedFile inside;
  ASSERT_TRUE(inside.Initialize(Open(kReadWrite), {0, 4}, MemoryMappedFile::READ_WRITE_EXTEND));
  int64_t size = 0;
  ASSERT_TRUE(GetFileSize(Path("map"), &size));
  EXPECT_EQ(size, 5100);
}

TEST_F(MemoryMappedFileTest, ReadOnlySeesTheFile) {
  ASSERT_TRUE(WriteFile(Path("map"), "0123456789"));
  MemoryMappedFile whole;
  ASSERT_TRUE(whole.Initialize(Open(File::FLAG_OPEN | File::FLAG_READ),
                               MemoryMappedFile::kWholeFile, MemoryMappedFile::READ_ONLY));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole.data()), whole.length()),
            "0123456789");

  MemoryMappedFile part;
  ASSERT_TRUE(part.Initialize(Open(File::FLAG_OPEN | File::FLAG_READ), {3, 4},
                              MemoryMappedFile::READ_ONLY));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(part.data()), part.length()), "3456");
  EXPECT_FALSE(part.Initialize(Open(File::FLAG_OPEN | File::FLAG_READ), {0, 1},
                               MemoryMappedFile::READ_ONLY));  // Already mapped.
}

TEST_F(MemoryMappedFileTest, RejectsRegionsItCannotMap) {
  ASSERT_TRUE(WriteFile(Path("map"), "0123456789"));
  struct Case {
    const char* name;
    MemoryMappedFile::Region region;
    MemoryMappedFile::Access access;
    uint32_t flags;
  };
  constexpr uint32_t kRead = File::FLAG_OPEN | File::FLAG_READ;
  // Each case fails before anything is mapped. {8, 4} ends at 12 in a 10-byte file, and {1,
  // SIZE_MAX} would overflow the end offset. The whole file may not be extended, and a read-only
  // File makes the writable mmap or the posix_fallocate fail.
  const Case kCases[] = {
      {"past the end", {8, 4}, MemoryMappedFile::READ_ONLY, kRead},
      {"past the end, writable", {0, 11}, MemoryMappedFile::READ_WRITE, kReadWrite},
      {"negative offset", {-1, 4}, MemoryMappedFile::READ_ONLY, kRead},
      {"empty region", {4, 0}, MemoryMappedFile::READ_ONLY, kRead},
      {"huge region", {1, SIZE_MAX}, MemoryMappedFile::READ_WRITE_EXTEND, kReadWrite},
      {"extend whole file", MemoryMappedFile::kWholeFile, MemoryMappedFile::READ_WRITE_EXTEND,
       kReadWrite},
      {"write on read-only file", {0, 4}, MemoryMappedFile::READ_WRITE, kRead},
      {"extend read-only file", {0, 20}, MemoryMappedFile::READ_WRITE_EXTEND, kRead},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryMappedFile map;
    EXPECT_FALSE(map.Initialize(Open(c.flags), c.region, c.access));
    EXPECT_FALSE(map.IsValid());
  }
  MemoryMappedFile invalid_file;
  EXPECT_FALSE(invalid_file.Initialize(File(), {0, 4}, MemoryMappedFile::READ_ONLY));
  // The refused cases, the extending ones included, leave the file at its 10 bytes.
  int64_t size = 0;
  ASSERT_TRUE(GetFileSize(Path("map"), &size));
  EXPECT_EQ(size, 10);

  // An empty file gives a whole-file size of zero, which is refused.
  ASSERT_TRUE(WriteFile(Path("map"), ""));
  MemoryMappedFile empty;
  EXPECT_FALSE(empty.Initialize(Open(kRead), MemoryMappedFile::kWholeFile,
                                MemoryMappedFile::READ_ONLY));
}

}  // namespace
}  // namespace base
