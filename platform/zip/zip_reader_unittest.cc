/*
 * Tests ZipReader on archives that test::MakeTestZip builds in the test's temporary folder and
 * that are then read back into memory. It covers what Next reports for each stored name, how
 * ExtractCurrentEntry keeps to its byte limit and stops on a refusing delegate, and how checksum
 * errors, the encrypted flag, non-zip bytes and a damaged central directory show up.
 * StringDelegate collects the written bytes and counts OnError calls; each failing extraction must
 * raise exactly one.
 */
#include "platform/zip/zip_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "testing/zip/zip_test_support.h"

namespace zip {
namespace {

using test::TestZipEntry;

// When refuse_after is zero or more, it refuses any write that would take out past that many
// bytes; -1 accepts everything.
class StringDelegate : public WriterDelegate {
 public:
  explicit StringDelegate(int refuse_after = -1) : refuse_after_(refuse_after) {}
  bool WriteBytes(const char* data, int num_bytes) override {
    if (refuse_after_ >= 0 && static_cast<int>(out.size()) + num_bytes > refuse_after_)
      return false;
    out.append(data, static_cast<size_t>(num_bytes));
    return true;
  }
  void OnError() override { ++errors; }
  std::string out;
  int errors = 0;

 private:
  const int refuse_after_;
};

class ZipReaderTest : public base::test::TempDirTest {
 protected:
  // Each call writes its own numbered file, so the several archives built in one test never share
  // a path.
  std::string Archive(const std::vector<TestZipEntry>& entries) {
    const base::FilePath path = Path("archive" + std::to_string(archives_++) + ".zip");
    EXPECT_TRUE(test::MakeTestZip(entries, path));
    std::string bytes;
    EXPECT_TRUE(base::ReadFileToString(path, &bytes));
    return bytes;
  }

  int archives_ = 0;
};

TEST_F(ZipReaderTest, DescribesEveryEntryAsStored) {
  // The third field picks stored over deflated. The fourth makes the entry a symbolic link, whose
  // 12-byte contents give its recorded size.
  const std::string bytes = Archive({{"dir/", ""},
                                     {"dir/file.txt", "deflated text", false},
                                     {"./a//b", "stored", true},
                                     {"../up", "x"},
                                     {"/abs", "y"},
                                     {"link", "dir/file.txt", false, true}});
  ZipReader reader;
  ASSERT_TRUE(reader.OpenFromString(bytes));
  struct Expected {
    const char* stored;
    const char* path;
    int64_t size;
    bool directory;
    bool unsafe;
    bool link;
  };
  // The paths show the normalising: './a//b' loses its '.' and doubled separator and stays safe,
  // '/abs' loses its leading '/' but is still unsafe, and the folder 'dir/' becomes 'dir' with
  // size 0.
  const Expected expected[] = {{"dir/", "dir", 0, true, false, false},
                               {"dir/file.txt", "dir/file.txt", 13, false, false, false},
                               {"./a//b", "a/b", 6, false, false, false},
                               {"../up", "../up", 1, false, true, false},
                               {"/abs", "abs", 1, false, true, false},
                               {"link", "link", 12, false, false, true}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.stored);
    const ZipReader::Entry* entry = reader.Next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path_in_original_encoding, e.stored);
    EXPECT_EQ(entry->path.value(), e.path);
    EXPECT_EQ(entry->original_size, e.size);
    EXPECT_EQ(entry->is_directory, e.directory);
    EXPECT_EQ(entry->is_unsafe, e.unsafe);
    EXPECT_EQ(entry->is_symbolic_link, e.link);
    EXPECT_FALSE(entry->is_encrypted);
  }
  // Running off the end returns null while ok() stays true, which is how a caller tells the end of
  // the list from a read error.
  EXPECT_FALSE(reader.Next());
  EXPECT_TRUE(reader.ok());
}

TEST_F(ZipReaderTest, ExtractsWithinTheLimitThroughTheDelegate) {
  // 40000 bytes take three 16384-byte reads, so the 39999 limit is crossed on the third read and
  // the delegate's 20000 on the second.
  const std::string text(40000, 't');
  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored" : "deflated");
    const std::string bytes = Archive({{"big", text, stored}});
    struct Case {
      const char* name;
      uint64_t limit;
      int refuse_after;
      bool ok;
    };
    // The exact limit passes, since only a count above it fails. One byte less fails, and so does
    // a delegate that refuses after 20000 bytes even though the limit still has room.
    const Case cases[] = {{"exact limit", text.size(), -1, true},
                          {"one byte short", text.size() - 1, -1, false},
                          {"delegate refuses", text.size(), 20000, false}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ZipReader reader;
      ASSERT_TRUE(reader.OpenFromString(bytes));
      ASSERT_TRUE(reader.Next());
      StringDelegate delegate(c.refuse_after);
      EXPECT_EQ(reader.ExtractCurrentEntry(&delegate, c.limit), c.ok);
      EXPECT_EQ(delegate.errors, c.ok ? 0 : 1);
      if (c.ok) {
        EXPECT_EQ(delegate.out, text);
      }
    }
  }
}

TEST_F(ZipReaderTest, FindsChecksumErrorsFlagsAndDamage) {
  const std::string data = "checksummed contents";
  std::string bytes = Archive({{"f", data, true}});
  // A stored entry's byte changed: the checksum no longer matches.
  std::string corrupt = bytes;
  // The contents sit uncompressed in the archive, so flipping one bit of them changes the data
  // without breaking the format; only the checksum test on close catches it.
  corrupt[corrupt.find(data) + 3] ^= 0x20;
  ZipReader reader;
  ASSERT_TRUE(reader.OpenFromString(corrupt));
  ASSERT_TRUE(reader.Next());
  StringDelegate delegate;
  EXPECT_FALSE(reader.ExtractCurrentEntry(&delegate, 1000));

  // General-purpose flag bit 0 set in both headers: encrypted.
  std::string encrypted = bytes;
  // Byte 6 of the local header and byte 8 of the central directory header are the low bytes of
  // each header's general-purpose flag. Next reads the central directory's copy.
  encrypted[6] |= 1;
  encrypted[encrypted.find("PK\x01\x02") + 8] |= 1;
  ZipReader flagged;
  ASSERT_TRUE(flagged.OpenFromString(encrypted));
  const ZipReader::Entry* entry = flagged.Next();
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->is_encrypted);

  ZipReader garbage;
  const std::string not_zip(200, 'g');
  // With no end-of-central-directory record the open fails and the reader stays closed: ok() is
  // false and Next returns null.
  EXPECT_FALSE(garbage.OpenFromString(not_zip));
  EXPECT_FALSE(garbage.ok());
  EXPECT_FALSE(garbage.Next());

  // A central directory cut short: the walk ends with an error.
  const std::string two = Archive({{"a", "1"}, {"b", "2"}});
  std::string cut = two;
  // rfind finds the second entry's central directory header. Spoiling its signature keeps the
  // first entry readable, but the move to the second fails with an error instead of ending the
  // list.
  const size_t second = cut.rfind("PK\x01\x02");
  cut[second + 1] = 'X';
  ZipReader damaged;
  ASSERT_TRUE(damaged.OpenFromString(cut));
  ASSERT_TRUE(damaged.Next());
  EXPECT_FALSE(damaged.Next());
  EXPECT_FALSE(damaged.ok());
}

}  // namespace
}  // namespace zip
