#include "platform/zip/zip_entry_checks.h"

#include <sys/stat.h>

#include <cctype>

namespace zip::internal {

namespace {

// The host system field of "version made by" for Unix, whose external
// attributes carry the file mode in their upper 16 bits.
constexpr unsigned long kHostUnix = 3;

}  // namespace

// Names are checked with both separators, as archives made on Windows use "\".
bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\')
    return false;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos)
      end = name.size();
    if (name.substr(start, end - start) == "..")
      return false;
    start = end + 1;
  }
  return true;
}

bool IsLink(const unz_file_info64& info) {
  return (info.version >> 8) == kHostUnix && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

// The current entry's name; no value when it holds a NUL byte.
std::optional<std::string> EntryName(unzFile zip, unz_file_info64* info) {
  if (unzGetCurrentFileInfo64(zip, info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return std::nullopt;
  std::vector<char> buffer(info->size_filename + 1, '\0');
  if (unzGetCurrentFileInfo64(zip, info, buffer.data(), buffer.size(), nullptr, 0, nullptr, 0) !=
      UNZ_OK) {
    return std::nullopt;
  }
  std::string name(buffer.data(), info->size_filename);
  if (name.find('\0') != std::string::npos)
    return std::nullopt;
  return name;
}

// The path components of an entry name, either separator, without empty and
// "." components.
std::vector<std::string> NameComponents(std::string_view name) {
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos)
      end = name.size();
    const std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != ".")
      components.emplace_back(component);
    start = end + 1;
  }
  return components;
}

}  // namespace zip::internal
