/*
 * Low-level file helpers over POSIX calls: writes that resume after short writes, bounded reads
 * that keep whole lines, nested folder creation, replacement through a temporary file and rename,
 * and removal of stale temporaries left by interrupted replacements. ScopedFd closes descriptors
 * on every return path; ReadBounded serves both bounded reads and, through them, ReadFirstLine.
 */
#include "platform/host/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace host::internal {

namespace {

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0)
      close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  // Closes now, reporting the result; close can report a failed write-back.
  bool Close() {
    const int fd = fd_;
    // fd_ is cleared first so the destructor never closes the number again.
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

std::string ParentOf(const std::string& path) {
  // E.g. "notes" gives ".", "/notes" gives "/", "/a/notes" gives "/a".
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads at most `max_bytes` from `fd`, as ReadFileBounded describes.
std::optional<std::string> ReadBounded(int fd, size_t max_bytes, bool* cut) {
  if (cut)
    *cut = false;
  // One byte past the limit tells a file of exactly `max_bytes` from a longer
  // one.
  const size_t limit = max_bytes + 1;
  // Read in place, sized for the whole file when its size is known (files in
  // /proc report none).
  struct stat info;
  size_t room = 4096;
  if (fstat(fd, &info) == 0 && info.st_size > 0)
    room = static_cast<size_t>(info.st_size) + 1;
  // E.g. max_bytes 10 and a 25-byte file: room 26, limit 11, so reads fill 11 bytes and the loop
  // stops at the limit as cut.
  std::string contents(std::min(room, limit), '\0');
  size_t size = 0;
  for (;;) {
    if (size == contents.size()) {
      if (size == limit)
        break;
      // Without a known size the buffer doubles from 4096 up to the limit.
      contents.resize(std::min(size * 2, limit));
    }
    const ssize_t got = read(fd, contents.data() + size, contents.size() - size);
    if (got < 0) {
      // EINTR retries the read; any other error discards what was read.
      if (errno == EINTR)
        continue;
      return std::nullopt;
    }
    if (got == 0) {
      contents.resize(size);
      return contents;
    }
    size += static_cast<size_t>(got);
  }
  // Cut at the limit: keep whole lines only.
  if (cut)
    *cut = true;
  contents.resize(max_bytes);
  const size_t last_newline = contents.find_last_of('\n');
  // A cut text with no newline in its first max_bytes becomes empty.
  contents.resize(last_newline == std::string::npos ? 0 : last_newline + 1);
  return contents;
}

// Letters and digits, as mkstemp fills its template.
bool IsTemporarySuffix(std::string_view suffix) {
  return suffix.size() == 6 && std::all_of(suffix.begin(), suffix.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

}  // namespace

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    // A short write leaves the rest in data for the next write.
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

std::optional<std::string> ReadFileBounded(const std::string& path, size_t max_bytes, bool* cut) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return std::nullopt;
  return ReadBounded(fd.get(), max_bytes, cut);
}

std::optional<std::string> ReadRegularFileBounded(const std::string& path, size_t max_bytes,
                                                  bool* cut) {
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer; the S_ISREG check then refuses
  // it.
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0)
    return std::nullopt;
  struct stat info;
  if (fstat(fd.get(), &info) != 0)
    return std::nullopt;
  if (!S_ISREG(info.st_mode)) {
    // Gives the rejection an errno of its own, since open and fstat both succeeded.
    errno = EINVAL;
    return std::nullopt;
  }
  return ReadBounded(fd.get(), max_bytes, cut);
}

std::optional<std::string> ReadFirstLine(const std::string& path) {
  constexpr size_t kMaxLine = 4096;
  // A first line longer than 4096 bytes reads as empty, since the cut keeps whole lines only.
  std::optional<std::string> contents = ReadFileBounded(path, kMaxLine);
  if (!contents)
    return std::nullopt;
  const size_t newline = contents->find('\n');
  if (newline != std::string::npos)
    contents->resize(newline);
  return contents;
}

bool CreateDirectories(const std::string& path) {
  if (path.empty())
    return false;
  // Starting at 1 keeps a leading "/" from making an empty prefix: "/a/b" creates "/a", then
  // "/a/b".
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    // EEXIST is accepted for every prefix, so the final stat confirms the full path is a folder
    // and not a file.
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
    if (end == std::string::npos)
      break;
  }
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ReplaceFileAtomically(const std::string& path, const std::string& contents) {
  // The temporary sits next to the target, so rename stays within one filesystem; mkostemp fills
  // the six X's.
  std::string temp_path = path + ".XXXXXX";
  ScopedFd fd(mkostemp(temp_path.data(), O_CLOEXEC));
  if (fd.get() < 0)
    return false;
  // Data is synced and the close checked before the rename, so the target name never points at
  // unwritten contents.
  const bool written = WriteAll(fd.get(), contents) && fsync(fd.get()) == 0 && fd.Close();
  if (!written || rename(temp_path.c_str(), path.c_str()) != 0) {
    // Saved so unlink cannot replace the errno of the failure being reported.
    const int saved_errno = errno;
    unlink(temp_path.c_str());
    errno = saved_errno;
    return false;
  }
  // Makes the rename itself survive a power cut.
  ScopedFd folder(open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0)
    fsync(folder.get());
  return true;
}

int RemoveStaleTemporaryFiles(const std::string& path, int min_age_seconds) {
  const std::string folder = ParentOf(path);
  // For "/d/prefs" this matches names such as "prefs.a1B2c3": the file name, a dot and six letters
  // or digits.
  const std::string prefix = path.substr(path.find_last_of('/') + 1) + ".";
  DIR* entries = opendir(folder.c_str());
  if (!entries)
    return 0;
  const time_t now = time(nullptr);
  int removed = 0;
  while (const dirent* entry = readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !IsTemporarySuffix(name.substr(prefix.size())))
      continue;
    const std::string file = folder + "/" + std::string(name);
    struct stat info;
    // lstat leaves links unfollowed; only regular files older than min_age_seconds go, so a recent
    // temporary, possibly still being written, is kept.
    if (lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        now - info.st_mtime > min_age_seconds && unlink(file.c_str()) == 0) {
      ++removed;
    }
  }
  closedir(entries);
  return removed;
}

}  // namespace host::internal
