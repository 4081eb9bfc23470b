/*
 * Checks FileEnumerator on a fixed tree in a temporary folder: which entries each mix of
 * recursion, type mask and pattern lists, what GetInfo reports, and what a missing root gives.
 * List gathers results as root-relative strings and also checks that every info name equals the
 * path's base name and that no path comes twice.
 */
#include "platform/base/files/file_enumerator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"

namespace base {
namespace {

// fnmatch is case-sensitive and anchored, so "tamrel_3.clog", "XTamrel_5.clog",
// "Tamrel_1.clog.bak" and "Tamrel_4.txt" fail, while "Tamrel_.clog" passes because * may match
// nothing.
constexpr char kPattern[] = "Tamrel_*.clog";

// A tree with near-miss names, a folder named like the pattern, and links: one
// to a matching file, one back to the root (a loop), one to a subfolder.
class FileEnumeratorTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* dir : {"sub", "Tamrel_dir.clog"})
      ASSERT_TRUE(CreateDirectory(Path(dir)));
    for (const char* file : {"Tamrel_1.clog", "Tamrel_2.clog", "Tamrel_1.clog.bak",
                             "tamrel_3.clog", "Tamrel_4.txt", "XTamrel_5.clog", "Tamrel_.clog",
                             "sub/Tamrel_6.clog", "sub/other.clog",
                             "Tamrel_dir.clog/Tamrel_7.clog"}) {
      ASSERT_TRUE(WriteFile(Path(file), "x"));
    }
    // A relative target is resolved from the link's own folder, so this points at the root's
    // Tamrel_1.clog.
    ASSERT_EQ(symlink("Tamrel_1.clog", Path("Tamrel_link.clog").value().c_str()), 0);
    // An absolute link to the root itself; entering it would repeat the tree forever, so the
    // expected sets check that it is never entered.
    ASSERT_EQ(symlink(dir_.value().c_str(), Path("Tamrel_loop.clog").value().c_str()), 0);
    ASSERT_EQ(symlink("sub", Path("sub_link").value().c_str()), 0);
  }

  // Paths relative to the root.
  std::set<std::string> List(bool recursive, int types, const char* pattern) {
    std::set<std::string> found;
    FileEnumerator enumerator(dir_, recursive, types, pattern);
    for (FilePath path = enumerator.Next(); !path.empty(); path = enumerator.Next()) {
      EXPECT_EQ(enumerator.GetInfo().GetName(), path.BaseName());
      // substr drops the root and one separator; insert returns false for a repeat, which fails
      // the expectation.
      EXPECT_TRUE(found.insert(path.value().substr(dir_.value().size() + 1)).second);
    }
    return found;
  }
};

TEST_F(FileEnumeratorTest, ListsExactlyTheMatchingEntries) {
  struct Case {
    bool recursive;
    int types;
    const char* pattern;
    std::set<std::string> expected;
  };
  // Tamrel_loop.clog and sub_link count as folders because they are described by their targets. No
  // path runs through either of them in the recursive cases, which shows links are not entered.
  // sub/Tamrel_6.clog appears although "sub" misses the pattern.
  const Case kCases[] = {
      {false, FileEnumerator::FILES, kPattern,
       {"Tamrel_1.clog", "Tamrel_2.clog", "Tamrel_.clog", "Tamrel_link.clog"}},
      {true, FileEnumerator::FILES, kPattern,
       {"Tamrel_1.clog", "Tamrel_2.clog", "Tamrel_.clog", "Tamrel_link.clog",
        "sub/Tamrel_6.clog", "Tamrel_dir.clog/Tamrel_7.clog"}},
      {false, FileEnumerator::DIRECTORIES, kPattern, {"Tamrel_dir.clog", "Tamrel_loop.clog"}},
      {true, FileEnumerator::FILES | FileEnumerator::DIRECTORIES, "*.clog",
       {"Tamrel_1.clog", "Tamrel_2.clog", "Tamrel_.clog", "Tamrel_link.clog", "tamrel_3.clog",
        "XTamrel_5.clog", "Tamrel_dir.clog", "Tamrel_loop.clog", "sub/Tamrel_6.clog",
        "sub/other.clog", "Tamrel_dir.clog/Tamrel_7.clog"}},
      {true, FileEnumerator::DIRECTORIES, "",
       {"sub", "sub_link", "Tamrel_dir.clog", "Tamrel_loop.clog"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.recursive << " " << c.types << " " << c.pattern);
    EXPECT_EQ(List(c.recursive, c.types, c.pattern), c.expected);
  }
}

TEST_F(FileEnumeratorTest, InfoDescribesTheEntry) {
  ASSERT_TRUE(WriteFile(Path("sub/Tamrel_big.clog"), std::string(1234, 'a')));
  File::Info expected;
  ASSERT_TRUE(GetFileInfo(Path("sub/Tamrel_big.clog"), &expected));

  // Rooted at sub, so the returned path is built from Path("sub") and "*big*" matches only the new
  // file.
  FileEnumerator enumerator(Path("sub"), false, FileEnumerator::FILES, "*big*");
  EXPECT_EQ(enumerator.Next(), Path("sub/Tamrel_big.clog"));
  EXPECT_EQ(enumerator.GetInfo().GetName().value(), "Tamrel_big.clog");
  EXPECT_EQ(enumerator.GetInfo().GetSize(), 1234);
  EXPECT_EQ(enumerator.GetInfo().GetLastModifiedTime(), expected.last_modified);
  EXPECT_FALSE(enumerator.GetInfo().IsDirectory());
  EXPECT_TRUE(enumerator.Next().empty());
  // A second call after the end still gives an empty path.
  EXPECT_TRUE(enumerator.Next().empty());

  // A pattern without wildcards matches one exact base name.
  FileEnumerator dirs(dir_, false, FileEnumerator::DIRECTORIES, "sub");
  EXPECT_EQ(dirs.Next(), Path("sub"));
  EXPECT_TRUE(dirs.GetInfo().IsDirectory());
}

TEST_F(FileEnumeratorTest, MissingRootListsNothing) {
  // ReadDirectory fails to open the root and queues nothing, so the first call ends the walk.
  FileEnumerator enumerator(Path("missing"), true, FileEnumerator::FILES);
  EXPECT_TRUE(enumerator.Next().empty());
}

}  // namespace
}  // namespace base
