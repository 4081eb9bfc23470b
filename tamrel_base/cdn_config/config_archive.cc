/*
 * Takes one named entry out of a zip archive through the unzip.h API, but only after a first pass
 * over every entry has checked its name, its link mode, the entry count and the running unpacked
 * size against the limits. That pass remembers where the first exactly matching entry sits. The
 * function then seeks back there, inflates the entry with ReadEntry and writes the bytes out. Each
 * refusal logs and returns false, and ScopedUnzFile closes the archive on every path.
 */
#include "tamrel_base/cdn_config/config_archive.h"

#include <sys/stat.h>
#include <unzip.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/files/file_util.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

namespace {

// The host system field of "version made by" for Unix, whose external
// attributes carry the file mode in their upper 16 bits.
constexpr unsigned long kHostUnix = 3;

// Closes the handle when the scope ends; copies are deleted so it is never closed twice.
class ScopedUnzFile {
 public:
  explicit ScopedUnzFile(unzFile file) : file_(file) {}
  ~ScopedUnzFile() {
    if (file_)
      unzClose(file_);
  }
  ScopedUnzFile(const ScopedUnzFile&) = delete;
  ScopedUnzFile& operator=(const ScopedUnzFile&) = delete;
  unzFile get() const { return file_; }

 private:
  unzFile file_;
};

// Names are checked with both separators, as archives made on Windows use "\".
bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\')
    return false;
  // A letter followed by a colon, as in "C:/x", is a drive path.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return false;
  size_t start = 0;
  // Visits every component between "/" or "\" separators, including an empty last one; for
  // "d/../../x" the second component ".." refuses the name, while "..a" passes.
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
  // The high byte of "version made by" names the host; only Unix-made entries are read for a mode
  // in the upper attribute bits, and that mode is tested for a symbolic link.
  return (info.version >> 8) == kHostUnix && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

// The current entry's name; no value when it holds a NUL byte.
std::optional<std::string> EntryName(unzFile zip, unz_file_info64* info) {
  // The first call learns size_filename so the second can pass a buffer one byte longer.
  if (unzGetCurrentFileInfo64(zip, info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return std::nullopt;
  std::vector<char> buffer(info->size_filename + 1, '\0');
  if (unzGetCurrentFileInfo64(zip, info, buffer.data(), buffer.size(), nullptr, 0, nullptr, 0) !=
      UNZ_OK) {
    return std::nullopt;
  }
  std::string name(buffer.data(), info->size_filename);
  // An embedded NUL would be checked in full but logged through c_str() only up to it.
  if (name.find('\0') != std::string::npos)
    return std::nullopt;
  return name;
}

// Inflates the current entry; no value when it yields more or fewer bytes
// than declared or fails its checksum.
std::optional<std::string> ReadEntry(unzFile zip, uint64_t declared_size) {
  if (unzOpenCurrentFile(zip) != UNZ_OK)
    return std::nullopt;
  std::string data;
  char chunk[16384];
  bool ok = true;
  while (true) {
    const int read = unzReadCurrentFile(zip, chunk, sizeof(chunk));
    if (read < 0) {
      ok = false;
      break;
    }
    if (read == 0)
      break;
    // Refuses output beyond the declared size, so an understated header cannot grow the buffer
    // past what the size limit allowed.
    if (data.size() + static_cast<size_t>(read) > declared_size) {
      ok = false;
      break;
    }
    data.append(chunk, static_cast<size_t>(read));
  }
  // Reports a checksum error only when the whole entry was read.
  const int closed = unzCloseCurrentFile(zip);
  // A short entry fails here even when closing reports no error.
  if (!ok || closed != UNZ_OK || data.size() != declared_size)
    return std::nullopt;
  return data;
}

}  // namespace

bool ExtractConfigArchiveEntry(const base::FilePath& archive,
                               const std::string& entry_name,
                               const base::FilePath& destination,
                               const ConfigArchiveLimits& limits) {
  const ScopedUnzFile zip(unzOpen64(archive.value().c_str()));
  if (!zip.get()) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Open zip file %s failed.", archive.value().c_str());
    return false;
  }
  uint64_t entries = 0;
  uint64_t total_size = 0;
  std::optional<unz_file_pos> wanted;
  uint64_t wanted_size = 0;
  int status = unzGoToFirstFile(zip.get());
  for (; status == UNZ_OK; status = unzGoToNextFile(zip.get())) {
    unz_file_info64 info;
    const std::optional<std::string> name = EntryName(zip.get(), &info);
    if (!name) {
      LogPrint(LOG_ERROR, __FILE__, __LINE__, "Unreadable entry in zip file. Unzip refused.");
      return false;
    }
    // With max_entries 2 the third entry is refused, whatever its name.
    if (++entries > limits.max_entries) {
      LogPrint(LOG_ERROR, __FILE__, __LINE__, "More than %llu entries in zip file. Unzip refused.",
               static_cast<unsigned long long>(limits.max_entries));
      return false;
    }
    // One unsafe entry refuses the whole archive, even one listed after the wanted entry.
    if (!IsSafeEntryName(*name) || IsLink(info)) {
      LogPrint(LOG_ERROR, __FILE__, __LINE__, "Unsafe entry %s in zip file. Unzip refused.",
               name->c_str());
      return false;
    }
    // Subtracting keeps the sum from overflowing, since total_size stays within the limit: with
    // 4096 allowed and a 26-byte entry counted, a 5000-byte entry fails as 5000 > 4070.
    if (info.uncompressed_size > limits.max_total_size - total_size) {
      LogPrint(LOG_ERROR, __FILE__, __LINE__,
               "Zip entries expand beyond %llu bytes. Unzip refused.",
               static_cast<unsigned long long>(limits.max_total_size));
      return false;
    }
    total_size += info.uncompressed_size;
    // Only the first exact match is kept; "sub/config.json" never matches, and later duplicates
    // are still checked but ignored.
    if (!wanted && *name == entry_name) {
      unz_file_pos position;
      if (unzGetFilePos(zip.get(), &position) != UNZ_OK)
        return false;
      wanted = position;
      wanted_size = info.uncompressed_size;
    }
  }
  // Only UNZ_END_OF_LIST_OF_FILE means the directory was read to its end; any other status ends
  // the loop early.
  if (status != UNZ_END_OF_LIST_OF_FILE) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Zip file %s is damaged.", archive.value().c_str());
    return false;
  }
  if (!wanted) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "No %s in zip file.", entry_name.c_str());
    return false;
  }
  std::optional<std::string> data;
  if (unzGoToFilePos(zip.get(), &*wanted) == UNZ_OK)
    data = ReadEntry(zip.get(), wanted_size);
  if (!data) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Unzip %s failed.", entry_name.c_str());
    return false;
  }
  if (!base::WriteFile(destination, *data)) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Write %s failed.", destination.value().c_str());
    // A failed write leaves no partial destination behind.
    base::DeleteFile(destination);
    return false;
  }
  return true;
}

}  // namespace tamrel
