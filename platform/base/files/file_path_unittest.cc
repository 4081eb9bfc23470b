/*
 * Table-driven checks of FilePath's splitting, joining and comparison. SCOPED_TRACE makes each
 * failure name its input. The cases cover trailing and doubled separators, dot files, "." and
 * "..", the empty path and embedded NUL bytes.
 */
#include "platform/base/files/file_path.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// A path, an argument to an operation on it, and the result.
struct OperationCase {
  const char* path;
  const char* argument;
  const char* expected;
};

TEST(FilePathTest, SplitsPathsIntoParentNameAndExtension) {
  struct Case {
    const char* path;
    const char* dir_name;
    const char* base_name;
    const char* extension;
    const char* without_extension;
    const char* with_suffix;  // InsertBeforeExtension("_1")
  };
  // The "" row gives "." as parent because it has no separator, and an empty suffix result because
  // CanTakeSuffix refuses an empty component. The "b." row shows a lone trailing dot counting as
  // the extension.
  const Case kCases[] = {
      {"/a/b.c", "/a", "b.c", ".c", "/a/b", "/a/b_1.c"},
      {"a", ".", "a", "", "a", "a_1"},
      {"/", "/", "/", "", "/", ""},
      {"a/b/", "a", "b", "", "a/b/", "a/b_1"},
      {"x.tar.gz", ".", "x.tar.gz", ".gz", "x.tar", "x.tar_1.gz"},
      {".hidden", ".", ".hidden", "", ".hidden", ".hidden_1"},
      {".hidden.clog", ".", ".hidden.clog", ".clog", ".hidden", ".hidden_1.clog"},
      {"", ".", "", "", "", ""},
      {"..", ".", "..", "", "..", ""},
      {"a/..", "a", "..", "", "a/..", ""},
      {"/a.b/c", "/a.b", "c", "", "/a.b/c", "/a.b/c_1"},
      {"b.", ".", "b.", ".", "b", "b_1."},
      {"//a//b.clog//", "//a", "b.clog", ".clog", "//a//b", "//a//b_1.clog"},
      {"/a", "/", "a", "", "/a", "/a_1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const FilePath path(c.path);
    EXPECT_EQ(path.DirName().value(), c.dir_name);
    EXPECT_EQ(path.BaseName().value(), c.base_name);
    EXPECT_EQ(path.Extension(), c.extension);
    EXPECT_EQ(path.RemoveExtension().value(), c.without_extension);
    EXPECT_EQ(path.InsertBeforeExtension("_1").value(), c.with_suffix);
  }
}

TEST(FilePathTest, AppendJoinsRelativeComponentsOnly) {
  // "a//" plus "b/c" gives "a/b/c": trailing separators of the base collapse into one, while the
  // component's inner separators are kept. "." is joined like any name.
  const OperationCase kCases[] = {
      {"a", "b", "a/b"},        {"a/", "b", "a/b"},     {"a//", "b/c", "a/b/c"},
      {"/", "b", "/b"},         {"", "b", "b"},         {"a", "", "a"},
      {"a", "/b", ""},          {".", "b", "./b"},
  };
  for (const OperationCase& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " + " + c.argument);
    EXPECT_EQ(FilePath(c.path).Append(c.argument).value(), c.expected);
    // Both Append overloads must agree on every case.
    EXPECT_EQ(FilePath(c.path).Append(FilePath(c.argument)).value(), c.expected);
  }
}

TEST(FilePathTest, AddExtensionTakesTheDotOrNot) {
  // "." loses its dot and becomes empty, so the path comes back unchanged; "a/b/" drops its
  // trailing separator before the extension is added.
  const OperationCase kCases[] = {
      {"a", ".clog", "a.clog"}, {"a", "clog", "a.clog"}, {"a.", "clog", "a.clog"},
      {"a/b/", "gz", "a/b.gz"}, {"a", "", "a"},          {"a", ".", "a"},
      {"/", "clog", ""},        {"..", "clog", ""},      {"a", "b/c", ""},
  };
  for (const OperationCase& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " + " + c.argument);
    EXPECT_EQ(FilePath(c.path).AddExtension(c.argument).value(), c.expected);
  }
}

TEST(FilePathTest, CutsAtEmbeddedNul) {
  // The explicit length keeps the NUL and everything after it in the std::string, so the FilePath
  // constructor is what removes it.
  const FilePath path(std::string("/tmp/a\0/etc/passwd", 18));
  EXPECT_EQ(path.value(), "/tmp/a");
  // Append builds its result through the same constructor, so a NUL inside the component cuts the
  // joined path too.
  EXPECT_EQ(FilePath("/tmp").Append(std::string("b\0c", 3)).value(), "/tmp/b");
}

TEST(FilePathTest, ComparesByValue) {
  EXPECT_TRUE(FilePath("/a").IsAbsolute());
  EXPECT_FALSE(FilePath("a/b").IsAbsolute());
  EXPECT_FALSE(FilePath().IsAbsolute());
  EXPECT_TRUE(FilePath().empty());
  EXPECT_EQ(FilePath("a/b"), FilePath("a").Append("b"));
  // Equality compares raw bytes, so a trailing separator makes two paths differ.
  EXPECT_NE(FilePath("a/b"), FilePath("a/b/"));
  // Ordering is the byte-wise ordering of the stored strings.
  EXPECT_LT(FilePath("a"), FilePath("b"));
}

}  // namespace
}  // namespace base
