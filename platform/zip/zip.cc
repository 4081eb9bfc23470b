#include "platform/zip/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/logging.h"
#include "platform/base/posix/eintr_wrapper.h"
#include "platform/zip/zip_entry_checks.h"

namespace zip {

using internal::EntryName;
using internal::IsLink;
using internal::IsSafeEntryName;
using internal::NameComponents;

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  return length < 0 ? std::string() : std::string(text);
}

#define ZIP_LOG_ERROR(...)                                                        \
  base::logging::Emit(base::logging::LOGGING_ERROR, __FILE__, __LINE__, __func__, \
                      Format(__VA_ARGS__))

struct UnzCloser {
  void operator()(void* file) const { unzClose(file); }
};
using ScopedUnzFile = std::unique_ptr<void, UnzCloser>;

class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd() { Reset(-1); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

struct CheckedEntry {
  std::string name;
  unz_file_pos position;
  uint64_t size;
};

// An opened archive whose every entry passed the checks.
struct CheckedArchive {
  ScopedUnzFile zip;
  std::vector<CheckedEntry> entries;
};

// Opens the archive and checks every entry; no value (with the cause logged)
// when it is refused.
std::optional<CheckedArchive> OpenCheckedArchive(const base::FilePath& archive,
                                                 const UnzipLimits& limits) {
  CheckedArchive checked{ScopedUnzFile(unzOpen64(archive.value().c_str())), {}};
  unzFile zip = checked.zip.get();
  if (!zip) {
    ZIP_LOG_ERROR("Open zip file %s failed.", archive.value().c_str());
    return std::nullopt;
  }
  uint64_t total_size = 0;
  // Where each entry lands: two entries for one place (spelled alike or not)
  // would leave the second in place of the first.
  std::set<std::vector<std::string>> targets;
  int status = unzGoToFirstFile(zip);
  for (; status == UNZ_OK; status = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    const std::optional<std::string> name = EntryName(zip, &info);
    if (!name) {
      ZIP_LOG_ERROR("Unreadable entry in zip file. Unzip refused.");
      return std::nullopt;
    }
    if (checked.entries.size() + 1 > limits.max_entries) {
      ZIP_LOG_ERROR("More than %llu entries in zip file. Unzip refused.",
                    static_cast<unsigned long long>(limits.max_entries));
      return std::nullopt;
    }
    if (!IsSafeEntryName(*name) || IsLink(info)) {
      ZIP_LOG_ERROR("Unsafe entry %s in zip file. Unzip refused.", name->c_str());
      return std::nullopt;
    }
    std::vector<std::string> target = NameComponents(*name);
    if (!target.empty() && !targets.insert(std::move(target)).second) {
      ZIP_LOG_ERROR("Duplicate entry %s in zip file. Unzip refused.", name->c_str());
      return std::nullopt;
    }
    if (info.uncompressed_size > limits.max_total_size - total_size) {
      ZIP_LOG_ERROR("Zip entries expand beyond %llu bytes. Unzip refused.",
                    static_cast<unsigned long long>(limits.max_total_size));
      return std::nullopt;
    }
    total_size += info.uncompressed_size;
    unz_file_pos position;
    if (unzGetFilePos(zip, &position) != UNZ_OK)
      break;
    checked.entries.push_back({*name, position, info.uncompressed_size});
  }
  if (status != UNZ_END_OF_LIST_OF_FILE) {
    ZIP_LOG_ERROR("Zip file %s is damaged.", archive.value().c_str());
    return std::nullopt;
  }
  return checked;
}

// Inflates `entry`, handing each piece to `sink`; false when it yields more or
// fewer bytes than declared, fails its checksum, or `sink` fails.
template <typename Sink>
bool InflateEntry(unzFile zip, const CheckedEntry& entry, Sink sink) {
  unz_file_pos position = entry.position;
  if (unzGoToFilePos(zip, &position) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK)
    return false;
  uint64_t inflated = 0;
  char chunk[16384];
  bool ok = true;
  while (true) {
    const int read = unzReadCurrentFile(zip, chunk, sizeof(chunk));
    if (read <= 0) {
      ok = read == 0;
      break;
    }
    inflated += static_cast<uint64_t>(read);
    if (inflated > entry.size || !sink(chunk, static_cast<size_t>(read))) {
      ok = false;
      break;
    }
  }
  // Reports a checksum error only when the whole entry was read.
  const int closed = unzCloseCurrentFile(zip);
  return ok && closed == UNZ_OK && inflated == entry.size;
}

// Opens (making it when missing) the folder `name` inside the folder `parent`,
// refusing a symbolic link.
int OpenSubfolder(int parent, const std::string& name) {
  if (mkdirat(parent, name.c_str(), kFolderMode) != 0 && errno != EEXIST)
    return -1;
  return base::HandleEintr([&] {
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  });
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = base::HandleEintr([&] { return write(fd, data, size); });
    if (written <= 0)
      return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Writes one checked entry below the folder `root`.
bool WriteEntry(unzFile zip, int root, const CheckedEntry& entry) {
  std::vector<std::string> components = NameComponents(entry.name);
  const bool is_folder = entry.name.back() == '/' || entry.name.back() == '\\';
  if (components.empty())
    return true;
  std::string file_name;
  if (!is_folder) {
    file_name = std::move(components.back());
    components.pop_back();
  }
  ScopedFd folder(fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (const std::string& component : components) {
    if (folder.get() < 0)
      return false;
    folder.Reset(OpenSubfolder(folder.get(), component));
  }
  if (folder.get() < 0)
    return false;
  if (is_folder)
    return entry.size == 0;
  ScopedFd file(base::HandleEintr([&] {
    return openat(folder.get(), file_name.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  }));
  if (file.get() < 0)
    return false;
  const bool written = InflateEntry(zip, entry, [&file](const char* data, size_t size) {
    return WriteAll(file.get(), data, size);
  });
  if (!written)
    unlinkat(folder.get(), file_name.c_str(), 0);
  return written;
}

}  // namespace

bool ExtractEntry(const base::FilePath& archive,
                  const std::string& entry_name,
                  const base::FilePath& destination,
                  const UnzipLimits& limits) {
  const std::optional<CheckedArchive> checked = OpenCheckedArchive(archive, limits);
  if (!checked)
    return false;
  const CheckedEntry* wanted = nullptr;
  for (const CheckedEntry& entry : checked->entries) {
    if (entry.name == entry_name) {
      wanted = &entry;
      break;
    }
  }
  if (!wanted) {
    ZIP_LOG_ERROR("No %s in zip file.", entry_name.c_str());
    return false;
  }
  std::string data;
  const bool inflated =
      InflateEntry(checked->zip.get(), *wanted, [&data](const char* piece, size_t size) {
        data.append(piece, size);
        return true;
      });
  if (!inflated) {
    ZIP_LOG_ERROR("Unzip %s failed.", entry_name.c_str());
    return false;
  }
  if (!base::WriteFile(destination, data)) {
    ZIP_LOG_ERROR("Write %s failed.", destination.value().c_str());
    base::DeleteFile(destination);
    return false;
  }
  return true;
}

bool Unzip(const base::FilePath& archive,
           const base::FilePath& destination,
           const UnzipLimits& limits) {
  const std::optional<CheckedArchive> checked = OpenCheckedArchive(archive, limits);
  if (!checked)
    return false;
  const ScopedFd root(base::HandleEintr(
      [&] { return open(destination.value().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (root.get() < 0) {
    ZIP_LOG_ERROR("Open folder %s failed.", destination.value().c_str());
    return false;
  }
  for (const CheckedEntry& entry : checked->entries) {
    if (!WriteEntry(checked->zip.get(), root.get(), entry)) {
      ZIP_LOG_ERROR("Unzip %s failed.", entry.name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace zip
