#include "platform/host/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

std::optional<std::string> ReadFileBounded(const std::string& path, size_t max_bytes) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return std::nullopt;
  std::string contents;
  char buffer[4096];
  while (contents.size() < max_bytes) {
    const size_t want = std::min(sizeof(buffer), max_bytes - contents.size());
    const ssize_t got = read(fd.get(), buffer, want);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return std::nullopt;
    }
    if (got == 0)
      return contents;
    contents.append(buffer, static_cast<size_t>(got));
  }
  // Cut at the limit: keep whole lines only.
  const size_t last_newline = contents.find_last_of('\n');
  contents.resize(last_newline == std::string::npos ? 0 : last_newline + 1);
  return contents;
}

std::optional<std::string> ReadFirstLine(const std::string& path) {
  constexpr size_t kMaxLine = 4096;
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
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
    if (end == std::string::npos)
      break;
  }
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ReplaceFileAtomically(const std::string& path, const std::string& contents) {
  std::string temp_path = path + ".XXXXXX";
  ScopedFd fd(mkostemp(temp_path.data(), O_CLOEXEC));
  if (fd.get() < 0)
    return false;
  const bool written = WriteAll(fd.get(), contents) && fsync(fd.get()) == 0 && fd.Close();
  if (!written || rename(temp_path.c_str(), path.c_str()) != 0) {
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

}  // namespace host::internal
