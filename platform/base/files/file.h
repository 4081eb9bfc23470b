// File: an open file descriptor that closes itself.
//
// Move-only; one thread at a time (the descriptor's position is shared state).
// Descriptors are opened with O_CLOEXEC. Reads and writes repeat after EINTR
// and loop over short transfers, so a call moves all `size` bytes unless the
// file ends or an error stops it. Bad input (negative sizes or offsets, a null
// buffer with a non-zero size, calls on an invalid File) fails with -1/false.
// Files created here are readable and writable by the owner only (0600).
#ifndef PLATFORM_BASE_FILES_FILE_H_
#define PLATFORM_BASE_FILES_FILE_H_

#include <cstdint>

#include "platform/base/files/file_path.h"
#include "platform/base/time/time.h"

namespace base {

class File {
 public:
  // Exactly one of the first four, and at least one of READ, WRITE, APPEND.
  enum Flags : uint32_t {
    FLAG_OPEN = 1 << 0,           // Only if it exists.
    FLAG_CREATE = 1 << 1,         // Only if it does not exist.
    FLAG_OPEN_ALWAYS = 1 << 2,    // Created when missing.
    FLAG_CREATE_ALWAYS = 1 << 3,  // Created or truncated; needs WRITE or APPEND.
    FLAG_READ = 1 << 4,
    FLAG_WRITE = 1 << 5,
    FLAG_APPEND = 1 << 6,  // Every write goes to the end, whatever its offset.
    // Only a regular file: the open does not wait (a FIFO or a device cannot
    // stall it), and anything else is refused (FILE_ERROR_IS_DIRECTORY or
    // FILE_ERROR_INVALID_OPERATION). Reads and writes then block as usual.
    FLAG_REGULAR_ONLY = 1 << 7,
  };

  enum Error {
    FILE_OK = 0,
    FILE_ERROR_FAILED,
    FILE_ERROR_EXISTS,
    FILE_ERROR_NOT_FOUND,
    FILE_ERROR_ACCESS_DENIED,
    FILE_ERROR_TOO_MANY_OPENED,
    FILE_ERROR_NO_SPACE,
    FILE_ERROR_NOT_A_DIRECTORY,
    FILE_ERROR_IS_DIRECTORY,
    FILE_ERROR_INVALID_OPERATION,
  };

  // A fixed underlying type: Seek refuses a value outside the three, which
  // is then a valid value of the type to test.
  enum Whence : int { FROM_BEGIN = 0, FROM_CURRENT = 1, FROM_END = 2 };

  // What statx(2) says of a path or descriptor.
  struct Info {
    int64_t size = 0;
    bool is_directory = false;
    Time last_modified;
    Time last_accessed;
    // The birth time where the file system records one, else the time of the
    // last status change.
    Time creation_time;
  };

  File() = default;
  File(const FilePath& path, uint32_t flags);
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Closes any open descriptor first; check IsValid() and error_details().
  void Initialize(const FilePath& path, uint32_t flags);
  bool IsValid() const { return fd_ >= 0; }
  // Why the last Initialize failed; FILE_OK once open.
  Error error_details() const { return error_details_; }
  int GetPlatformFile() const { return fd_; }

  // Bytes transferred, or -1 when nothing was. Short only when a read reaches
  // the end of the file or an error stops the transfer midway.
  int Read(int64_t offset, char* data, int size);
  int ReadAtCurrentPos(char* data, int size);
  int Write(int64_t offset, const char* data, int size);
  int WriteAtCurrentPos(const char* data, int size);

  // The new position from the start, or -1.
  int64_t Seek(Whence whence, int64_t offset);
  // -1 on failure.
  int64_t GetLength() const;
  // Truncates or extends with zeros; the position does not move.
  bool SetLength(int64_t length);
  // Pushes written data to the device (fdatasync).
  bool Flush();
  void Close();

  static Error OSErrorToFileError(int saved_errno);

 private:
  int fd_ = -1;
  bool append_ = false;
  Error error_details_ = FILE_ERROR_FAILED;
};

}  // namespace base

#endif  // PLATFORM_BASE_FILES_FILE_H_
