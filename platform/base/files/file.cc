/*
 * Wraps a POSIX file descriptor. Initialize turns the File flags into open(2) flags, opens the
 * path and records a FILE_* error; the read and write methods loop through Transfer so that short
 * transfers and EINTR are retried. The object owns fd_ and closes it on Close, on reassignment and
 * in the destructor; a moved-from File holds -1 and is invalid. Files opened for append send every
 * write to the current position.
 */
#include "platform/base/files/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <limits>
#include <utility>

#include "platform/base/posix/eintr_wrapper.h"

namespace base {

namespace {

constexpr uint32_t kOpenModes =
    File::FLAG_OPEN | File::FLAG_CREATE | File::FLAG_OPEN_ALWAYS | File::FLAG_CREATE_ALWAYS;
constexpr uint32_t kAllFlags = kOpenModes | File::FLAG_READ | File::FLAG_WRITE |
                               File::FLAG_APPEND | File::FLAG_REGULAR_ONLY;

// open(2) flags for `flags`, or -1 when the combination makes no sense.
int ToOpenFlags(uint32_t flags) {
  const uint32_t open_mode = flags & kOpenModes;
  const bool read = flags & File::FLAG_READ;
  const bool write = flags & (File::FLAG_WRITE | File::FLAG_APPEND);
  // Exactly one open mode must be set, at least one of read or write, and no unknown bits. For
  // example, FLAG_OPEN | FLAG_CREATE has two modes and gives -1, while FLAG_OPEN | FLAG_READ gives
  // O_CLOEXEC | O_RDONLY.
  if ((flags & ~kAllFlags) != 0 || std::popcount(open_mode) != 1 || (!read && !write))
    return -1;
  // Truncating a file that cannot then be written is refused.
  if (open_mode == File::FLAG_CREATE_ALWAYS && !write)
    return -1;

  int oflags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  if (flags & File::FLAG_APPEND)
    oflags |= O_APPEND;
  // O_NONBLOCK keeps open from waiting on a FIFO before the file type can be checked; Initialize
  // clears it again once the file proves regular.
  if (flags & File::FLAG_REGULAR_ONLY)
    oflags |= O_NONBLOCK;
  switch (open_mode) {
    case File::FLAG_CREATE:
      return oflags | O_CREAT | O_EXCL;
    case File::FLAG_OPEN_ALWAYS:
      return oflags | O_CREAT;
    case File::FLAG_CREATE_ALWAYS:
      return oflags | O_CREAT | O_TRUNC;
    default:
      return oflags;
  }
}

// Runs `step(done)` until `size` bytes have moved; each step returns the bytes
// it moved, 0 at the end of the file, or -1.
template <typename Step>
int Transfer(int size, Step step) {
  int done = 0;
  while (done < size) {
    const ssize_t moved = HandleEintr([&] { return step(done); });
    if (moved <= 0) {
      // A failure before any byte moved is an error; after some bytes the partial count is
      // returned, so size 10 with steps of 4 and then 0 returns 4.
      if (moved < 0 && done == 0)
        return -1;
      break;
    }
    done += static_cast<int>(moved);
  }
  return done;
}

bool IsValidTransfer(int64_t offset, const void* data, int size) {
  // offset + size must fit in int64_t; with offset INT64_MAX - 5 and size 10, the transfer is
  // refused.
  return offset >= 0 && size >= 0 && (data != nullptr || size == 0) &&
         offset <= std::numeric_limits<int64_t>::max() - size;
}

}  // namespace

File::File(const FilePath& path, uint32_t flags) {
  Initialize(path, flags);
}

File::~File() {
  Close();
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      append_(other.append_),
      error_details_(other.error_details_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    append_ = other.append_;
    error_details_ = other.error_details_;
  }
  return *this;
}

void File::Initialize(const FilePath& path, uint32_t flags) {
  Close();
  const int oflags = ToOpenFlags(flags);
  if (oflags == -1) {
    error_details_ = FILE_ERROR_INVALID_OPERATION;
    return;
  }
  // New files are made readable and writable by the owner only, less the umask.
  fd_ = HandleEintr([&] { return open(path.value().c_str(), oflags, S_IRUSR | S_IWUSR); });
  error_details_ = fd_ >= 0 ? FILE_OK : OSErrorToFileError(errno);
  append_ = (flags & FLAG_APPEND) != 0;
  if (fd_ >= 0 && (flags & FLAG_REGULAR_ONLY)) {
    struct stat info = {};
    // If fstat fails, info stays zeroed, so the error is INVALID_OPERATION rather than
    // IS_DIRECTORY.
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
      error_details_ = S_ISDIR(info.st_mode) ? FILE_ERROR_IS_DIRECTORY : FILE_ERROR_INVALID_OPERATION;
      Close();
      return;
    }
    // Back to blocking mode so later reads and writes wait as usual.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
}

int File::Read(int64_t offset, char* data, int size) {
  if (!IsValid() || !IsValidTransfer(offset, data, size))
    return -1;
  return Transfer(size,
                  [&](int done) { return pread(fd_, data + done, size - done, offset + done); });
}

int File::ReadAtCurrentPos(char* data, int size) {
  if (!IsValid() || !IsValidTransfer(0, data, size))
    return -1;
  return Transfer(size, [&](int done) { return read(fd_, data + done, size - done); });
}

int File::Write(int64_t offset, const char* data, int size) {
  // Linux's pwrite ignores the offset of an O_APPEND descriptor; say so plainly.
  if (append_)
    return WriteAtCurrentPos(data, size);
  if (!IsValid() || !IsValidTransfer(offset, data, size))
    return -1;
  return Transfer(size,
                  [&](int done) { return pwrite(fd_, data + done, size - done, offset + done); });
}

int File::WriteAtCurrentPos(const char* data, int size) {
  if (!IsValid() || !IsValidTransfer(0, data, size))
    return -1;
  return Transfer(size, [&](int done) { return write(fd_, data + done, size - done); });
}

int64_t File::Seek(Whence whence, int64_t offset) {
  if (!IsValid() || whence < FROM_BEGIN || whence > FROM_END)
    return -1;
  // The Whence value is passed unchanged as lseek's whence argument.
  return lseek(fd_, offset, static_cast<int>(whence));
}

int64_t File::GetLength() const {
  struct stat st;
  if (!IsValid() || fstat(fd_, &st) != 0)
    return -1;
  return st.st_size;
}

bool File::SetLength(int64_t length) {
  if (!IsValid() || length < 0)
    return false;
  return HandleEintr([&] { return ftruncate(fd_, length); }) == 0;
}

bool File::Flush() {
  // fdatasync flushes the data and the metadata needed to read it back, not times such as mtime.
  return IsValid() && HandleEintr([&] { return fdatasync(fd_); }) == 0;
}

void File::Close() {
  if (IsValid()) {
    close(fd_);
    fd_ = -1;
  }
}

File::Error File::OSErrorToFileError(int saved_errno) {
  switch (saved_errno) {
    case EEXIST:
      return FILE_ERROR_EXISTS;
    case ENOENT:
      return FILE_ERROR_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return FILE_ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return FILE_ERROR_TOO_MANY_OPENED;
    case ENOSPC:
    case EDQUOT:
      return FILE_ERROR_NO_SPACE;
    case ENOTDIR:
      return FILE_ERROR_NOT_A_DIRECTORY;
    case EISDIR:
      return FILE_ERROR_IS_DIRECTORY;
    // Any errno not listed maps to FILE_ERROR_FAILED.
    default:
      return FILE_ERROR_FAILED;
  }
}

}  // namespace base
