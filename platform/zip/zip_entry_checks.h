// What the zip utility and the zip reader both ask of an entry: its name as
// stored, whether that name is safe as a relative path, whether the entry is
// a symbolic link, and the name's path components. Internal to platform/zip.
#ifndef PLATFORM_ZIP_ZIP_ENTRY_CHECKS_H_
#define PLATFORM_ZIP_ZIP_ENTRY_CHECKS_H_

#include <unzip.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zip::internal {

// False for a name that is empty, absolute (a leading "/" or "\", a drive
// letter) or has a ".." component (with either separator).
bool IsSafeEntryName(std::string_view name);

// An entry made on a Unix system whose mode is a symbolic link.
bool IsLink(const unz_file_info64& info);

// The current entry's name, filling `info`; no value when it cannot be read
// or holds a NUL byte.
std::optional<std::string> EntryName(unzFile zip, unz_file_info64* info);

// The path components of an entry name, either separator, without empty and
// "." components.
std::vector<std::string> NameComponents(std::string_view name);

}  // namespace zip::internal

#endif  // PLATFORM_ZIP_ZIP_ENTRY_CHECKS_H_
