/*
 * Exercises MultiProcessSafetyMmapFile against real files in a temporary folder: sizing of new and
 * existing files, refused opens, records kept across owners, append and clear limits,
 * ReplaceRecords, corrupt or unfinished data, sibling choice and takeover, and crash survival.
 * Other processes come from LockHoldingChild, which holds a lock file, and from the
 * MultiProcessSafetyMmapFileChild tests, which the parent runs by name with a folder in an
 * environment variable. Without that variable those child tests skip. Each test reads records back
 * through a fresh owner (Reopen), so what it checks is what the file itself holds.
 */
#include "tamrel_base/record_file/multi_process_safety_mmap_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/base/files/file.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "tamrel_base/record_file/file_helpers.h"
#include "tamrel_base/record_file/lock_holding_child.h"
#include "testing/base/child_process.h"
#include "testing/base/sanitizer_build.h"

namespace tamrel {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Access = base::MemoryMappedFile::Access;

constexpr Access kReadWrite = base::MemoryMappedFile::READ_WRITE;
constexpr Access kExtend = base::MemoryMappedFile::READ_WRITE_EXTEND;
// These variables carry the test folder to the child tests and mark that they run as children.
constexpr char kChildFolderVariable[] = "KELVORA_RECORD_FILE_CHILD_FOLDER";
constexpr char kAppenderFolderVariable[] = "KELVORA_RECORD_FILE_APPENDER_FOLDER";

// Reads only from the current read cursor on, so a second call returns just what was appended
// since. Each record points into the mapping, so it is copied into a string before the next
// ReadNext.
std::vector<std::string> ReadAll(MultiProcessSafetyMmapFile& file) {
  std::vector<std::string> records;
  while (auto record = file.ReadNext())
    records.emplace_back(reinterpret_cast<const char*>(record->data), record->size);
  return records;
}

void Append(MultiProcessSafetyMmapFile& file, const std::string& record) {
  file.Append(record.data(), record.size());
}

// A file that cannot be read is not all zero; an empty one is.
bool IsAllZero(const base::FilePath& path) {
  std::string contents;
  return base::ReadFileToString(path, &contents) &&
         std::all_of(contents.begin(), contents.end(), [](char c) { return c == 0; });
}

class MultiProcessSafetyMmapFileTest : public base::test::TempDirTest {
 protected:
  // The records of `path` as a new owner finds them.
  std::vector<std::string> Reopen(const base::FilePath& path) {
    // The size is 0 so that an existing file is mapped at its own length. Open also takes over
    // orphaned siblings. The file closes, releasing its lock, once the records are copied out.
    MultiProcessSafetyMmapFile file;
    EXPECT_TRUE(file.Open(path, kReadWrite, 0));
    return ReadAll(file);
  }

  void WriteRecordFile(const base::FilePath& path, const std::vector<std::string>& records) {
    MultiProcessSafetyMmapFile file;
    // The path check makes sure the records land in the requested file rather than in a sibling.
    ASSERT_TRUE(file.Open(path, kReadWrite, 0));
    ASSERT_EQ(file.GetPath(), path);
    for (const std::string& record : records)
      Append(file, record);
  }
};

TEST_F(MultiProcessSafetyMmapFileTest, NewFileIsZeroAndOneStepAboveItsInitialSize) {
  struct Case {
    uint64_t initial_size;
    Access access;
    int64_t length;
  };
  // A new file is sized to the next step strictly above the request: 32767 gives 32768, 32768
  // gives 65536, and 100000 gives 131072, since three steps (98304) are too few.
  const Case kCases[] = {
      {0, kReadWrite, 32768},      {1, kExtend, 32768},         {32767, kReadWrite, 32768},
      {32768, kExtend, 65536},     {100000, kReadWrite, 131072},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.initial_size);
    const base::FilePath path =
        Path("made/" + std::to_string(c.initial_size)).Append("x.mmap");
    MultiProcessSafetyMmapFile file;
    ASSERT_TRUE(file.Open(path, c.access, c.initial_size));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetPath(), path);
    EXPECT_EQ(GetFileSize(path), c.length);
    EXPECT_TRUE(IsAllZero(path));
    EXPECT_FALSE(file.ReadNext());
  }
}

TEST_F(MultiProcessSafetyMmapFileTest, OpenRefusesWhatItCannotUse) {
  // A plain file named "plain" blocks the folder "plain" from being made.
  ASSERT_TRUE(base::WriteFile(Path("plain"), "x"));
  struct Case {
    const char* what;
    base::FilePath path;
    Access access;
  };
  const Case kCases[] = {
      {"empty path", base::FilePath(), kReadWrite},
      {"read-only mapping", Path("x.mmap"), base::MemoryMappedFile::READ_ONLY},
      {"folder that cannot be made", Path("plain/x.mmap"), kReadWrite},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MultiProcessSafetyMmapFile file;
    EXPECT_FALSE(file.Open(c.path, c.access, 0));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.GetPath().empty());
    EXPECT_FALSE(file.ReadNext());
  }
  // None of the refused opens, the read-only one included, leaves a lock file behind.
  EXPECT_FALSE(base::PathExists(Path("x.mmap.lock")));
}

TEST_F(MultiProcessSafetyMmapFileTest, RecordsOutliveTheOwnerAndAppendsFollowThem) {
  const base::FilePath path = Path("x.mmap");
  WriteRecordFile(path, {"one", "two"});
  {
    MultiProcessSafetyMmapFile file;
    ASSERT_TRUE(file.Open(path, kExtend, 0));
    EXPECT_THAT(ReadAll(file), ElementsAre("one", "two"));
    Append(file, "three");
    // The cursor stayed after "two", so only the new record comes back.
    EXPECT_THAT(ReadAll(file), ElementsAre("three"));
  }
  EXPECT_THAT(Reopen(path), ElementsAre("one", "two", "three"));
}

TEST_F(MultiProcessSafetyMmapFileTest, AppendLimitsAndGrowth) {
  struct Case {
    size_t size;
    bool kept;
    int64_t length;
  };
  // A record of N bytes takes 4 + N, and one byte must follow it. 32763 + 4 = 32767 fits in one
  // step. 32764 + 4 would end at 32768, so the file grows first. 524288 + 4 = 524292 needs 17
  // steps (557056).
  const Case kCases[] = {
      {0, false, 32768},
      {32763, true, 32768},  // one byte of the file follows it
      {32764, true, 65536},  // would end exactly at the end: grows first
      {32765, true, 65536},
      {524288, true, 557056},
      {524289, false, 32768},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    const base::FilePath path = Path(std::to_string(c.size) + ".mmap");
    const std::string record(c.size, 'r');
    {
      MultiProcessSafetyMmapFile file;
      ASSERT_TRUE(file.Open(path, kReadWrite, 0));
      Append(file, record);
      // A null pointer with a nonzero size must store nothing; the count check allows only the one
      // record.
      file.Append(nullptr, 1);
    }
    EXPECT_EQ(GetFileSize(path), c.length);
    const std::vector<std::string> records = Reopen(path);
    ASSERT_EQ(records.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      // A boolean check keeps a failure from printing strings of up to half a megabyte.
      EXPECT_TRUE(records[0] == record) << "the record came back changed";
    }
  }
}

TEST_F(MultiProcessSafetyMmapFileTest, ClearEmptiesAndSizesForTheNeed) {
  struct Case {
    uint64_t initial_size;  // sets the length before Clear
    uint64_t need;
    int64_t length;
  };
  // Open's initial size sets the length before Clear: 196607 gives 196608 and 100000 gives 131072.
  // A need of exactly 32768 keeps one step here, unlike Open, which would take two.
  const Case kCases[] = {
      {196607, 0, 32768},       // 196608 bytes shrink to one step
      {32768, 40000, 65536},    // close enough to the need: kept
      {100000, 40000, 65536},   // 131072 is too far above it
      {32768, 10000, 32768},    // a small need takes one step
      {0, 32768, 32768},        // one step stays one step
      {0, 100000, 131072},      // grows
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.initial_size << " cleared for " << c.need);
    const base::FilePath path = Path("x.mmap");
    {
      MultiProcessSafetyMmapFile file;
      ASSERT_TRUE(file.Open(path, kReadWrite, c.initial_size));
      Append(file, "before");
      file.Clear(c.need);
      EXPECT_EQ(GetFileSize(path), c.length);
      EXPECT_TRUE(IsAllZero(path));
      EXPECT_FALSE(file.ReadNext());
      Append(file, "after");
    }
    EXPECT_THAT(Reopen(path), ElementsAre("after"));
    // Deleting makes the next case create its file at its own initial size.
    ASSERT_TRUE(base::DeleteFile(path));
  }
}

// The new records arrive in a new file renamed over the old one: the file
// keeps its format and its lock, and a replacement a killed writer left is
// deleted by the next owner.
TEST_F(MultiProcessSafetyMmapFileTest, ReplaceRecordsSwapsInANewFile) {
  const base::FilePath path = Path("x.mmap");
  const std::string too_long(MultiProcessSafetyMmapFile::kMaxRecordSize + 1, 'l');
  const std::string big(40000, 'b');
  {
    MultiProcessSafetyMmapFile file;
    ASSERT_TRUE(file.Open(path, kExtend, 0));
    Append(file, "old");
    // The empty and the too-long record are dropped, as Append would drop them. The rest take 7 +
    // 40004 bytes, and "after" takes 9 more, which fits in 65536.
    const std::vector<std::string> records = {"new", "", too_long, big};
    std::vector<std::span<const uint8_t>> spans;
    for (const std::string& record : records)
      spans.emplace_back(reinterpret_cast<const uint8_t*>(record.data()), record.size());
    file.ReplaceRecords(spans);
    EXPECT_THAT(ReadAll(file), ElementsAre("new", big));
    Append(file, "after");
    EXPECT_EQ(GetFileSize(path), 65536);
    EXPECT_FALSE(base::PathExists(ReplacementFilePath(path)));
    // Another process still cannot take the lock, so the renamed file keeps this owner's lock.
    EXPECT_FALSE(test::LockHoldingChild(Path("x.mmap.lock")).locked());
    // Stands in for the replacement a writer killed mid-replace leaves; Reopen must delete it and
    // still read the records.
    ASSERT_TRUE(base::WriteFile(ReplacementFilePath(path), "left by a killed writer"));
  }
  EXPECT_THAT(Reopen(path), ElementsAre("new", big, "after"));
  EXPECT_FALSE(base::PathExists(ReplacementFilePath(path)));
}

TEST_F(MultiProcessSafetyMmapFileTest, CorruptLengthEndsTheRecordsAndIsOverwritten) {
  struct Case {
    const char* what;
    uint32_t length;
  };
  // "abc" fills offsets 0 to 6, so its successor's length word sits at 7. 32768 - 7 - 4 would end
  // the record exactly at the file's end, leaving no following byte.
  const Case kCases[] = {
      {"runs past the end", 0x7FFFFFFF},
      {"ends exactly at the end", 32768 - 7 - 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const base::FilePath path = Path("x.mmap");
    WriteRecordFile(path, {"abc"});
    {
      base::File raw(path, base::File::FLAG_OPEN | base::File::FLAG_WRITE);
      // The length is written in native byte order, as the file stores it.
      ASSERT_EQ(raw.Write(7, reinterpret_cast<const char*>(&c.length), 4), 4);
    }
    {
      MultiProcessSafetyMmapFile file;
      ASSERT_TRUE(file.Open(path, kReadWrite, 0));
      EXPECT_THAT(ReadAll(file), ElementsAre("abc"));
      Append(file, "defg");
    }
    EXPECT_THAT(Reopen(path), ElementsAre("abc", "defg"));
    ASSERT_TRUE(base::DeleteFile(path));
  }
}

TEST_F(MultiProcessSafetyMmapFileTest, BytesOfAnUnfinishedAppendDoNotBecomeRecords) {
  const base::FilePath path = Path("x.mmap");
  WriteRecordFile(path, {"abc"});
  {
    // A writer killed in its append of a record after "abc" (offset 7) got
    // its bytes out but not its length; among them, what a shorter record
    // appended at 7 would take for the next length word and record.
    const std::string unfinished("ghijk\3\0\0\0xyz", 12);
    base::File raw(path, base::File::FLAG_OPEN | base::File::FLAG_WRITE);
    // Offset 11 is where the bytes of a record appended at 7 begin. Appending "defgh" at 7 puts
    // its next length word at 16, where the stale "\3\0\0\0" lies. Unless Open cleared it, "xyz"
    // would show up as a third record.
    ASSERT_EQ(raw.Write(11, unfinished.data(), static_cast<int>(unfinished.size())), 12);
  }
  {
    MultiProcessSafetyMmapFile file;
    ASSERT_TRUE(file.Open(path, kReadWrite, 0));
    EXPECT_THAT(ReadAll(file), ElementsAre("abc"));
    Append(file, "defgh");
  }
  EXPECT_THAT(Reopen(path), ElementsAre("abc", "defgh"));
  EXPECT_EQ(GetFileSize(path), 32768);
}

TEST_F(MultiProcessSafetyMmapFileTest, ExistingFileIsMappedAtItsOwnLength) {
  const base::FilePath path = Path("x.mmap");
  std::string contents(100, '\0');
  contents.replace(0, 9, std::string("\5\0\0\0hello", 9));
  ASSERT_TRUE(base::WriteFile(path, contents));
  MultiProcessSafetyMmapFile file;
  // The initial size is ignored for a file that exists; its 100 bytes hold one 9-byte record.
  ASSERT_TRUE(file.Open(path, kReadWrite, 65536));
  EXPECT_EQ(GetFileSize(path), 100);
  Append(file, std::string(200, 'a'));
  // Growth for 9 + 204 bytes moves the odd length of 100 to a whole step.
  EXPECT_EQ(GetFileSize(path), 32768);
  file.Close();
  EXPECT_THAT(Reopen(path), ElementsAre("hello", std::string(200, 'a')));
}

TEST_F(MultiProcessSafetyMmapFileTest, TakesTheFirstSiblingNobodyHolds) {
  const base::FilePath path = Path("x.mmap");
  // Both children keep their locks for their lifetime, so this process must skip x and x_1.
  test::LockHoldingChild holds_x(Path("x.mmap.lock"));
  test::LockHoldingChild holds_x_1(Path("x_1.mmap.lock"));
  ASSERT_TRUE(holds_x.locked());
  ASSERT_TRUE(holds_x_1.locked());

  MultiProcessSafetyMmapFile third;
  ASSERT_TRUE(third.Open(path, kReadWrite, 0));
  EXPECT_EQ(third.GetPath(), Path("x_2.mmap"));
  // The lock of x_2 is taken, so another process is refused.
  EXPECT_FALSE(test::LockHoldingChild(Path("x_2.mmap.lock")).locked());

  // This process does not take its own file twice either.
  MultiProcessSafetyMmapFile fourth;
  ASSERT_TRUE(fourth.Open(path, kReadWrite, 0));
  // The lock of x_2 held in this process counts as taken too.
  EXPECT_EQ(fourth.GetPath(), Path("x_3.mmap"));
}

TEST_F(MultiProcessSafetyMmapFileTest, TakesOverSiblingsOfEndedOwnersOnly) {
  const base::FilePath path = Path("x.mmap");
  // Files the sibling pattern x*.mmap matches that are not siblings.
  const std::vector<std::string> kStrangers = {"xyz.mmap", "x_cache.mmap", "x_01.mmap",
                                               "x_4096.mmap"};
  for (const std::string& stranger : kStrangers)
    WriteRecordFile(Path(stranger), {stranger});
  {
    MultiProcessSafetyMmapFile owner;
    ASSERT_TRUE(owner.Open(path, kReadWrite, 0));
    Append(owner, "parent");
    MultiProcessSafetyMmapFile sibling;
    ASSERT_TRUE(sibling.Open(path, kReadWrite, 0));
    ASSERT_EQ(sibling.GetPath(), Path("x_1.mmap"));
    Append(sibling, "sibling");

    // The child finds x and x_1 locked, so it writes x_2 and exits, leaving x_2 without a live
    // owner.
    const base::test::ChildResult child = base::test::RunChildTest(
        "MultiProcessSafetyMmapFileChild.WritesBesideItsParent",
        {{kChildFolderVariable, dir_.value()}});
    ASSERT_TRUE(child.exited_zero) << child.output;
  }
  // Nothing has taken over x_2 yet; only a later Open does.
  ASSERT_TRUE(base::PathExists(Path("x_2.mmap")));

  {
    // x_2's owner lives on elsewhere: its records stay where they are.
    test::LockHoldingChild holds_x_2(Path("x_2.mmap.lock"));
    ASSERT_TRUE(holds_x_2.locked());
    // Both owners have closed, so Reopen gets x and merges x_1, but leaves x_2, whose lock is
    // held.
    EXPECT_THAT(Reopen(path), ElementsAre("parent", "sibling"));
    EXPECT_FALSE(base::PathExists(Path("x_1.mmap")));
    EXPECT_FALSE(base::PathExists(Path("x_1.mmap.lock")));
    EXPECT_TRUE(base::PathExists(Path("x_2.mmap")));
  }
  // With the holder gone, x_2's records follow those already in x, in their own order.
  EXPECT_THAT(Reopen(path), ElementsAre("parent", "sibling", "child 1", "child 2"));
  EXPECT_FALSE(base::PathExists(Path("x_2.mmap")));
  EXPECT_FALSE(base::PathExists(Path("x_2.mmap.lock")));
  for (const std::string& stranger : kStrangers)
    EXPECT_THAT(Reopen(Path(stranger)), ElementsAre(stranger));
}

TEST(MultiProcessSafetyMmapFileChild, WritesBesideItsParent) {
  const char* folder = std::getenv(kChildFolderVariable);
  if (!folder)
    GTEST_SKIP() << "runs as the child of TakesOverSiblingsOfEndedOwnersOnly";
  MultiProcessSafetyMmapFile file;
  ASSERT_TRUE(file.Open(base::FilePath(folder).Append("x.mmap"), kExtend, 0));
  // The parent holds x and x_1 while this runs, so x_2 is the first free name.
  EXPECT_EQ(file.GetPath().BaseName().value(), "x_2.mmap");
  Append(file, "child 1");
  Append(file, "child 2");
}

// A record whose first 8 bytes are the FNV-1a hash of the rest, so that a
// record torn by a crash (a zero tail) shows.
uint64_t RecordHash(const char* data, size_t size) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i)
    hash = (hash ^ static_cast<uint8_t>(data[i])) * 1099511628211ull;
  return hash;
}

// Bytes from offset 8 on are random with every byte nonzero; the first 8 hold their hash. The size
// must be at least 8, and the last chunk copies only what remains.
std::string MakeCheckedRecord(std::mt19937_64& random, size_t size) {
  std::string record(size, '\0');
  for (size_t i = 8; i < size; i += 8) {
    // No zero bytes: a torn tail must differ.
    const uint64_t bytes = random() | 0x0101010101010101ull;
    std::memcpy(record.data() + i, &bytes, std::min<size_t>(8, size - i));
  }
  const uint64_t hash = RecordHash(record.data() + 8, size - 8);
  std::memcpy(record.data(), &hash, 8);
  return record;
}

bool IsWhole(const std::string& record) {
  uint64_t hash = 0;
  // Anything shorter than the hash cannot be whole.
  if (record.size() < 8)
    return false;
  std::memcpy(&hash, record.data(), 8);
  return hash == RecordHash(record.data() + 8, record.size() - 8);
}

TEST_F(MultiProcessSafetyMmapFileTest, RecordsOfAKilledWriterAreWholeOrAbsent) {
  const base::FilePath path = Path("x.mmap");
  // The fixed seed repeats the same kill delays on every run; the child seeds from its own pid.
  std::mt19937 random(20240613);
  // A sanitized child takes about a second to start and to end.
  constexpr int kTrials = base::test::kSanitizerBuild ? 8 : 30;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    {
      base::test::StartedChildTest child("MultiProcessSafetyMmapFileChild.AppendsUntilKilled",
                                         {{kAppenderFolderVariable, dir_.value()}});
      ASSERT_TRUE(child.started());
      // The child appends without pause from its first record on; the kill
      // lands at a random point.
      ASSERT_EQ(child.ReadReport(1), "+");
      // A busy wait of up to 3 ms lets the kill land anywhere within an append.
      const auto until = std::chrono::steady_clock::now() +
                         std::chrono::microseconds(random() % 3000);
      while (std::chrono::steady_clock::now() < until) {
      }
      child.Kill();
    }
    const std::string marker = "after crash " + std::to_string(trial);
    {
      MultiProcessSafetyMmapFile file;
      ASSERT_TRUE(file.Open(path, kReadWrite, 0));
      // The killed child's lock is gone, so the requested file itself is free.
      ASSERT_EQ(file.GetPath(), path);
      const std::vector<std::string> records = ReadAll(file);
      for (size_t i = 0; i < records.size(); ++i)
        EXPECT_TRUE(IsWhole(records[i])) << "record " << i << " of " << records.size();
      Append(file, marker);
    }
    {
      MultiProcessSafetyMmapFile file;
      ASSERT_TRUE(file.Open(path, kReadWrite, 0));
      const std::vector<std::string> records = ReadAll(file);
      ASSERT_FALSE(records.empty());
      // The marker follows whatever survived, so Open cleared what the torn append left behind.
      EXPECT_EQ(records.back(), marker);
      for (size_t i = 0; i + 1 < records.size(); ++i)
        EXPECT_TRUE(IsWhole(records[i])) << "record " << i << " of " << records.size();
      // Deleting starts the next trial with a new file.
      file.Delete();
    }
    if (HasFailure())
      break;
  }
}

TEST(MultiProcessSafetyMmapFileChild, AppendsUntilKilled) {
  const char* folder = std::getenv(kAppenderFolderVariable);
  if (!folder)
    GTEST_SKIP() << "runs as the child of RecordsOfAKilledWriterAreWholeOrAbsent";
  std::mt19937_64 random(static_cast<uint64_t>(getpid()));
  std::vector<std::string> records;
  for (int i = 0; i < 8; ++i)
    records.push_back(MakeCheckedRecord(random, 4096 + random() % (500 * 1024)));
  // Sized for many appends, so that the kill mostly finds it copying records
  // rather than growing the file; emptied when full.
  constexpr uint64_t kFileSize = 4 << 20;
  MultiProcessSafetyMmapFile file;
  ASSERT_TRUE(file.Open(base::FilePath(folder).Append("x.mmap"), kReadWrite, kFileSize));
  uint64_t used = 0;
  // Bounded, in case the parent is gone.
  for (int i = 0; i < 100000; ++i) {
    const std::string& record = records[i % records.size()];
    // Each append uses size + 4 bytes; clearing before the next record could reach kFileSize keeps
    // the file from growing.
    if (used + record.size() + 8 >= kFileSize) {
      file.Clear(kFileSize);
      used = 0;
    }
    Append(file, record);
    used += record.size() + 4;
    // Reports once, after the first append; a missing parent ends the child.
    if (i == 0 && !base::test::ReportToParent("+"))
      return;
  }
}

TEST_F(MultiProcessSafetyMmapFileTest, DeleteRemovesTheDataAndLockFiles) {
  const base::FilePath path = Path("x.mmap");
  MultiProcessSafetyMmapFile file;
  ASSERT_TRUE(file.Open(path, kReadWrite, 0));
  Append(file, "gone");
  file.Delete();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(base::PathExists(path));
  EXPECT_FALSE(base::PathExists(Path("x.mmap.lock")));
  // After Delete, opening the path makes a new file with no records.
  EXPECT_THAT(Reopen(path), IsEmpty());
}

}  // namespace
}  // namespace tamrel
