// FilePath: a POSIX path held as bytes, with '/' as the only separator.
//
// A plain value; any thread. Nothing here touches the file system. A path
// never holds a NUL byte: the constructor cuts the input at the first one, so
// what reaches a system call is what the caller sees in value().
// Operations that cannot give a sensible result (appending an absolute path,
// adding an extension to "/" or "..") return an empty FilePath.
#ifndef PLATFORM_BASE_FILES_FILE_PATH_H_
#define PLATFORM_BASE_FILES_FILE_PATH_H_

#include <compare>
#include <iosfwd>
#include <string>
#include <string_view>

namespace base {

class FilePath {
 public:
  static constexpr char kSeparator = '/';
  static constexpr char kExtensionSeparator = '.';

  FilePath() = default;
  explicit FilePath(std::string_view path);

  const std::string& value() const { return path_; }
  bool empty() const { return path_.empty(); }
  bool IsAbsolute() const { return !path_.empty() && path_[0] == kSeparator; }

  // The parent, trailing separators ignored: "/a/b.c" -> "/a", "a" -> ".",
  // "/" -> "/", "a/b/" -> "a".
  FilePath DirName() const;
  // The last component, trailing separators ignored: "a/b/" -> "b", "/" -> "/".
  FilePath BaseName() const;

  // The last extension of BaseName() with its dot: "x.tar.gz" -> ".gz". A
  // leading dot does not start one (".hidden" -> ""); "." and ".." have none.
  std::string Extension() const;
  FilePath RemoveExtension() const;
  // "a/b.clog" + "_1" -> "a/b_1.clog".
  FilePath InsertBeforeExtension(std::string_view suffix) const;
  // `extension` with or without its leading dot: "a" + "clog" -> "a.clog".
  FilePath AddExtension(std::string_view extension) const;

  // Joins with one separator. `component` must be relative.
  FilePath Append(std::string_view component) const;
  FilePath Append(const FilePath& component) const;

  friend bool operator==(const FilePath&, const FilePath&) = default;
  friend std::strong_ordering operator<=>(const FilePath&, const FilePath&) = default;

 private:
  // The path without trailing separators, keeping a lone root.
  std::string_view StripTrailingSeparators() const;
  // Where the extension starts in `path`, or npos.
  static size_t ExtensionStart(std::string_view path);
  // False for "", ".", ".." and "/" as a last component.
  static bool CanTakeSuffix(std::string_view stripped);

  std::string path_;
};

std::ostream& operator<<(std::ostream& os, const FilePath& path);

}  // namespace base

#endif  // PLATFORM_BASE_FILES_FILE_PATH_H_
