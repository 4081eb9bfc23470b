/*
 * Tests Unzip end to end on archives that test::MakeTestZip writes into the temporary folder,
 * unpacking them into a/out. Successful runs compare the whole unpacked tree and each file's
 * bytes. Refused runs check that nothing appeared inside a, beside it or at the absolute target,
 * and ScopedLogCapture checks that the last logged line names the cause. Further cases plant
 * symbolic links in the destination, damage a stored entry's bytes, and feed empty, truncated and
 * non-zip files, a missing archive and a missing destination.
 */
#include "platform/zip/zip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "testing/base/log_capture.h"
#include "testing/zip/zip_test_support.h"

namespace zip {
namespace {

using test::TestZipEntry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Everything below `folder`, relative, sorted; folders end in "/".
std::vector<std::string> Tree(const base::FilePath& folder) {
  // Recurses through files and folders. Each name drops the folder's path and the separator after
  // it, and sorting makes the result independent of the order in which the enumerator returns
  // entries.
  std::vector<std::string> names;
  base::FileEnumerator entries(folder, true,
                               base::FileEnumerator::FILES | base::FileEnumerator::DIRECTORIES);
  for (base::FilePath path = entries.Next(); !path.empty(); path = entries.Next()) {
    std::string name = path.value().substr(folder.value().size() + 1);
    if (base::DirectoryExists(path))
      name += "/";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadAll(const base::FilePath& path) {
  std::string data;
  EXPECT_TRUE(base::ReadFileToString(path, &data)) << path.value();
  return data;
}

std::string LastLine(const base::test::ScopedLogCapture& capture) {
  const auto lines = capture.lines();
  // Gives an empty string when nothing was logged, so HasSubstr reports a mismatch instead of the
  // code reading from an empty list.
  return lines.empty() ? std::string() : lines.back().text;
}

// The archive lies beside the destination, two folders down, so that an
// entry climbing out would land in a folder the test watches.
class UnzipTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // From a/out, '../x' would resolve to a/x and '../../x' to x in the temporary folder, which
    // are the paths the refusal test watches.
    destination_ = Path("a").Append("out");
    ASSERT_TRUE(base::CreateDirectory(destination_));
  }

  bool Run(const std::vector<TestZipEntry>& entries, const UnzipLimits& limits = UnzipLimits()) {
    const base::FilePath archive = Path("archive.zip");
    EXPECT_TRUE(test::MakeTestZip(entries, archive));
    return Unzip(archive, destination_, limits);
  }

  base::FilePath destination_;
};

TEST_F(UnzipTest, WritesEveryEntryByteForByte) {
  std::string binary;
  // A 70000-byte binary entry checks that long, non-text contents come back unchanged.
  for (int i = 0; i < 70000; ++i)
    binary.push_back(static_cast<char>((i * 7919) % 251));
  ASSERT_TRUE(Run({{"a.txt", "deflated text\n"},
                   {"dir/sub/b.bin", binary},
                   {"dir/stored.txt", "stored", /*stored=*/true},
                   {"empty/"},
                   {"zero.txt", "", true},
                   {"win\\style.txt", "backslash"}}));
  // 'win\\style.txt' lands as win/style.txt because the backslash acts as a separator. Folders
  // named only inside paths (dir, dir/sub, win) are created as well as the explicit 'empty/'.
  EXPECT_THAT(Tree(destination_),
              ElementsAre("a.txt", "dir/", "dir/stored.txt", "dir/sub/", "dir/sub/b.bin", "empty/",
                          "win/", "win/style.txt", "zero.txt"));
  EXPECT_EQ(ReadAll(destination_.Append("a.txt")), "deflated text\n");
  EXPECT_EQ(ReadAll(destination_.Append("dir/sub/b.bin")), binary);
  EXPECT_EQ(ReadAll(destination_.Append("dir/stored.txt")), "stored");
  EXPECT_EQ(ReadAll(destination_.Append("zero.txt")), "");
  EXPECT_EQ(ReadAll(destination_.Append("win/style.txt")), "backslash");
}

TEST_F(UnzipTest, RefusesWholeArchivesWithUnsafeOrExcessiveEntries) {
  struct Case {
    const char* name;
    std::vector<TestZipEntry> entries;
    UnzipLimits limits;
    const char* log;
  };
  const UnzipLimits kDefault;
  // Where possible a good entry comes first, so an empty out/ afterwards shows that it was not
  // written either. Names are compared after normalising: 'd\\.\\x' is the same path as 'd/x', and
  // 'x/' the same as 'x'. The link is refused as unsafe. 'too large' declares 1 + 5000 bytes
  // against a limit of 4096, and 'too many entries' has three entries against a limit of 2.
  const Case kCases[] = {
      {"parent", {{"ok.txt", "x"}, {"../x", "escaped"}}, kDefault, "Unsafe entry ../x"},
      {"deep parent", {{"ok.txt", "x"}, {"d/../../x", "escaped"}}, kDefault, "Unsafe entry"},
      {"backslash parent", {{"..\\x", "escaped"}}, kDefault, "Unsafe entry"},
      {"absolute",
       {{"ok.txt", "x"}, {"/tmp/kelvora_zip_abs", "escaped"}},
       kDefault,
       "Unsafe entry"},
      {"drive letter", {{"C:\\x", "escaped"}}, kDefault, "Unsafe entry"},
      {"link", {{"ok.txt", "x"}, {"x", "../../x", false, true}}, kDefault, "Unsafe entry x"},
      {"too many entries", {{"1", ""}, {"2", ""}, {"3", ""}}, {2, 1 << 20}, "More than 2 entries"},
      {"duplicate", {{"x", "first"}, {"ok.txt", "x"}, {"x", "second"}}, kDefault,
       "Duplicate entry x"},
      {"duplicate spelled otherwise",
       {{"d/x", "first"}, {"d\\.\\x", "second"}},
       kDefault,
       "Duplicate entry d\\.\\x"},
      {"file and folder", {{"x", "file"}, {"x/"}}, kDefault, "Duplicate entry x/"},
      {"too large",
       {{"ok.txt", "x"}, {"big", std::string(5000, 'b')}},
       {16, 4096},
       "expand beyond 4096 bytes"},
  };
  // All archives are built in one MakeTestZips call before any Unzip runs, each under its own
  // numbered name.
  std::vector<test::TestZip> archives;
  for (const Case& c : kCases)
    archives.push_back({c.entries, Path("archive" + std::to_string(archives.size()) + ".zip")});
  ASSERT_TRUE(test::MakeTestZips(archives));
  for (size_t i = 0; i < archives.size(); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.name);
    base::test::ScopedLogCapture capture;
    EXPECT_FALSE(Unzip(archives[i].out, destination_, c.limits));
    // Only out/ may exist under a, and it must be empty; Path("x") is where '../../x' would land.
    EXPECT_THAT(Tree(Path("a")), ElementsAre("out/"));
    EXPECT_FALSE(base::PathExists(Path("x")));
    EXPECT_FALSE(base::PathExists(base::FilePath("/tmp/kelvora_zip_abs")));
    EXPECT_THAT(LastLine(capture), HasSubstr(c.log));
  }
}

TEST_F(UnzipTest, NeverWritesThroughALinkInTheDestination) {
  // Links made by someone else inside the destination: one to an outside
  // folder, one to an outside file.
  const base::FilePath outside = Path("outside");
  ASSERT_TRUE(base::CreateDirectory(outside));
  ASSERT_TRUE(base::WriteFile(outside.Append("file"), "kept"));
  // Both links sit inside the destination and point outside it, so 'folder/x' and 'file' could
  // reach outside only by following them.
  ASSERT_EQ(symlink(outside.value().c_str(), destination_.Append("folder").value().c_str()), 0);
  ASSERT_EQ(
      symlink(outside.Append("file").value().c_str(), destination_.Append("file").value().c_str()),
      0);

  base::test::ScopedLogCapture capture;
  EXPECT_FALSE(Run({{"folder/x", "escaped"}}));
  EXPECT_FALSE(Run({{"file", "overwritten"}}));
  // Both refusals leave outside with its one file and that file's contents unchanged.
  EXPECT_THAT(Tree(outside), ElementsAre("file"));
  EXPECT_EQ(ReadAll(outside.Append("file")), "kept");
}

TEST_F(UnzipTest, RefusesWhatIsNotAnIntactZip) {
  const base::FilePath archive = Path("archive.zip");
  ASSERT_TRUE(
      test::MakeTestZip({{"first.txt", "fine"}, {"second.txt", "checksum", true}}, archive));
  std::string damaged = ReadAll(archive);
  const size_t text = damaged.find("checksum");
  ASSERT_NE(text, std::string::npos);
  damaged[text + 3] ^= 0x20;  // the stored entry no longer matches its checksum

  base::test::ScopedLogCapture capture;
  ASSERT_TRUE(base::WriteFile(archive, damaged));
  EXPECT_FALSE(Unzip(archive, destination_));
  // first.txt is written before second.txt fails, so a bad checksum is caught entry by entry and
  // not before writing starts.
  EXPECT_THAT(LastLine(capture), HasSubstr("Unzip second.txt failed"));
  // The entry that failed is not left behind.
  EXPECT_THAT(Tree(destination_), ElementsAre("first.txt"));

  // An empty file, a file that starts with a local header signature and holds nothing else, and
  // the damaged archive cut in half, which loses its end record, are each refused.
  for (const std::string& bytes : {std::string(), std::string("PK\x03\x04 not a zip"),
                                   damaged.substr(0, damaged.size() / 2)}) {
    ASSERT_TRUE(base::WriteFile(archive, bytes));
    EXPECT_FALSE(Unzip(archive, Path("a")));
  }
  // A missing archive and a destination folder that does not exist are both refused.
  EXPECT_FALSE(Unzip(Path("missing.zip"), destination_));
  EXPECT_FALSE(Unzip(archive, Path("no_such_folder")));
}

}  // namespace
}  // namespace zip
