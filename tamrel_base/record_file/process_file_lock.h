// ProcessFileLock: an exclusive advisory lock on one file, held for the life
// of the object. Other processes see it (an open-file-description lock, which
// closing another descriptor of the same file does not drop), and this process
// refuses a second lock on the same path while the first is held.
//
// Movable, not copyable; one thread at a time per object. The registry of
// paths held by this process is shared and locked, so objects may live on
// different threads. An empty path, a path this process already holds, a file
// that cannot be opened or a lock held by another process all give an object
// that is not locked; its file operations then fail (-1 or false). A lock is
// only taken on the file the path names once it is held, so a file renamed
// over a held one, or deleted, is never locked by a late opener.
#ifndef TAMREL_BASE_RECORD_FILE_PROCESS_FILE_LOCK_H_
#define TAMREL_BASE_RECORD_FILE_PROCESS_FILE_LOCK_H_

#include <cstdint>

#include "platform/base/files/file.h"
#include "platform/base/files/file_path.h"

namespace tamrel {

class ProcessFileLock {
 public:
  // Not locked.
  ProcessFileLock() = default;
  // Opens `path` read-write, creating it when missing, and takes the lock
  // without waiting. Callers lock a data file through its path + ".lock".
  explicit ProcessFileLock(const base::FilePath& path);
  ~ProcessFileLock();

  // The lock moves with the file; `other` is left unlocked.
  ProcessFileLock(ProcessFileLock&& other) noexcept;
  // Releases a lock this object holds first.
  ProcessFileLock& operator=(ProcessFileLock&& other) noexcept;
  ProcessFileLock(const ProcessFileLock&) = delete;
  ProcessFileLock& operator=(const ProcessFileLock&) = delete;

  bool IsLocked() const;
  const base::FilePath& GetPath() const { return path_; }

  // The size through fstat, or -1.
  int64_t GetLength() const;
  bool SetLength(int64_t length);
  // At the current position; bytes transferred, or -1.
  int Read(char* buffer, int size);
  int Write(const char* data, int size);
  // `whence`: 0 from the start, 1 from the current position, 2 from the end.
  // The new position, or -1 (also for any other `whence`).
  int64_t Seek(int whence, int64_t offset);
  // Pushes what was written to the device (fdatasync).
  bool Flush();

  // Renames this file over `target`'s, both held by this process, and takes
  // `target`'s place: this object then holds the renamed file under the
  // target's path, locked all along, and `target` is released. Another
  // process sees the old file or the new one, and either is locked. False,
  // changing nothing, when either is not locked or the rename fails.
  bool RenameOver(ProcessFileLock& target);

  // Only when locked: deletes the file, then releases the lock.
  void CloseAndDelete();

 private:
  // Caller holds the registry lock.
  void ReleaseLocked();
  void Release();

  base::File file_;
  base::FilePath path_;
  bool locked_ = false;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_RECORD_FILE_PROCESS_FILE_LOCK_H_
