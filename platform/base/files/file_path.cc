/*
 * Implements FilePath's operations on the stored bytes alone. Most of them first take the view
 * without trailing separators, find its last component with LastComponent and, for extension work,
 * the position of that component's last dot with ExtensionStart. Results are built as new strings
 * and wrapped in a FilePath, whose constructor cuts them at any NUL byte.
 */
#include "platform/base/files/file_path.h"

#include <algorithm>
#include <ostream>

namespace base {

namespace {

constexpr std::string_view kCurrentDirectory = ".";
constexpr std::string_view kParentDirectory = "..";
constexpr std::string_view kRoot = "/";

// The last component of a path that has no trailing separators.
std::string_view LastComponent(std::string_view stripped) {
  // With no separator, the whole view is the component.
  const size_t last = stripped.rfind(FilePath::kSeparator);
  return last == std::string_view::npos ? stripped : stripped.substr(last + 1);
}

}  // namespace

// find gives npos when there is no NUL, and substr(0, npos) keeps the whole input.
FilePath::FilePath(std::string_view path) : path_(path.substr(0, path.find('\0'))) {}

std::string_view FilePath::StripTrailingSeparators() const {
  size_t end = path_.size();
  // end > 1 keeps a lone root: "//" becomes "/", while "a//" becomes "a".
  while (end > 1 && path_[end - 1] == kSeparator)
    --end;
  return std::string_view(path_).substr(0, end);
}

size_t FilePath::ExtensionStart(std::string_view path) {
  const std::string_view base = LastComponent(path);
  if (base == kCurrentDirectory || base == kParentDirectory)
    return std::string_view::npos;
  const size_t dot = base.rfind(kExtensionSeparator);
  // A dot at index 0 begins a dot-file name such as ".hidden" and is not an extension; a trailing
  // dot, as in "b.", gives the extension ".".
  if (dot == std::string_view::npos || dot == 0)
    return std::string_view::npos;
  // Turns the dot's index within the base into an index within the path: "a/b.c" has size 5, base
  // "b.c" of size 3 and dot 1, giving 5 - 3 + 1 = 3.
  return path.size() - base.size() + dot;
}

bool FilePath::CanTakeSuffix(std::string_view stripped) {
  const std::string_view base = LastComponent(stripped);
  // For "/", LastComponent returns the empty text after the separator, so the root is refused
  // here.
  return !base.empty() && base != kCurrentDirectory && base != kParentDirectory;
}

FilePath FilePath::DirName() const {
  const std::string_view stripped = StripTrailingSeparators();
  const size_t last = stripped.rfind(kSeparator);
  if (last == std::string_view::npos)
    return FilePath(kCurrentDirectory);
  size_t end = last;
  // Skips the whole run of separators before the last component: "//a//b.clog" has its last
  // separator at 4, end steps back to 3, giving "//a".
  while (end > 0 && stripped[end - 1] == kSeparator)
    --end;
  // end reaches 0 only when the last component hangs straight off leading separators, as in "/a",
  // whose parent is "/".
  return end == 0 ? FilePath(kRoot) : FilePath(stripped.substr(0, end));
}

FilePath FilePath::BaseName() const {
  const std::string_view stripped = StripTrailingSeparators();
  // LastComponent of "/" would give "", so the root is returned whole.
  return stripped == kRoot ? FilePath(kRoot) : FilePath(LastComponent(stripped));
}

std::string FilePath::Extension() const {
  const std::string_view stripped = StripTrailingSeparators();
  const size_t start = ExtensionStart(stripped);
  return start == std::string_view::npos ? std::string() : std::string(stripped.substr(start));
}

FilePath FilePath::RemoveExtension() const {
  const std::string_view stripped = StripTrailingSeparators();
  const size_t start = ExtensionStart(stripped);
  // Without an extension the path is returned untouched, trailing separators included ("a/b/"
  // stays "a/b/"); with one, the result is stripped.
  return start == std::string_view::npos ? *this : FilePath(stripped.substr(0, start));
}

FilePath FilePath::InsertBeforeExtension(std::string_view suffix) const {
  if (suffix.empty())
    return *this;
  const std::string_view stripped = StripTrailingSeparators();
  if (!CanTakeSuffix(stripped) || suffix.find(kSeparator) != std::string_view::npos)
    return FilePath();
  // npos is clamped to the end, so a path without an extension takes the suffix at its end: "a"
  // becomes "a_1".
  const size_t start = std::min(ExtensionStart(stripped), stripped.size());
  std::string result(stripped.substr(0, start));
  result.append(suffix);
  result.append(stripped.substr(start));
  return FilePath(result);
}

FilePath FilePath::AddExtension(std::string_view extension) const {
  if (!extension.empty() && extension[0] == kExtensionSeparator)
    extension.remove_prefix(1);
  if (extension.empty())
    return *this;
  const std::string_view stripped = StripTrailingSeparators();
  if (!CanTakeSuffix(stripped) || extension.find(kSeparator) != std::string_view::npos)
    return FilePath();
  std::string result(stripped);
  // result is not empty, since CanTakeSuffix passed; a trailing dot is reused, so "a." plus "clog"
  // gives "a.clog".
  if (result.back() != kExtensionSeparator)
    result.push_back(kExtensionSeparator);
  result.append(extension);
  return FilePath(result);
}

FilePath FilePath::Append(std::string_view component) const {
  // Tested before the empty case so that an absolute component is refused even on an empty base
  // path.
  if (!component.empty() && component[0] == kSeparator)
    return FilePath();
  if (component.empty())
    return *this;
  // An empty base adds no separator: "" plus "b" gives "b".
  if (path_.empty())
    return FilePath(component);
  std::string result(StripTrailingSeparators());
  // result is not empty because the stripped view keeps at least one byte; "/" keeps its
  // separator, so "/" plus "b" gives "/b" without doubling.
  if (result.back() != kSeparator)
    result.push_back(kSeparator);
  result.append(component);
  return FilePath(result);
}

FilePath FilePath::Append(const FilePath& component) const {
  return Append(std::string_view(component.value()));
}

std::ostream& operator<<(std::ostream& os, const FilePath& path) {
  return os << path.value();
}

}  // namespace base
