#include "tamrel_base/record_file/process_file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/base/files/file_util.h"
#include "platform/base/posix/eintr_wrapper.h"

namespace tamrel {

namespace {

struct HeldPaths {
  std::mutex mutex;
  std::unordered_set<std::string> paths;
};

HeldPaths& GetHeldPaths() {
  static HeldPaths* const held = new HeldPaths;
  return *held;
}

// Whole-file lock or unlock without waiting. Classic fcntl locks belong to
// the process and vanish when any of its descriptors of the file closes; an
// open-file-description lock belongs to this descriptor alone.
bool SetWholeFileLock(const base::File& file, short type) {
  struct flock request = {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  return base::HandleEintr([&] { return fcntl(file.GetPlatformFile(), F_OFD_SETLK, &request); }) ==
         0;
}

// Whether `path` still names the file open in `file`: a holder may rename a
// new file over its own, or delete it, and a lock taken on the file that
// went would guard nothing.
bool PathNamesFile(const base::FilePath& path, const base::File& file) {
  struct stat named;
  struct stat opened;
  return stat(path.value().c_str(), &named) == 0 && fstat(file.GetPlatformFile(), &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

}  // namespace

ProcessFileLock::ProcessFileLock(const base::FilePath& path) : path_(path) {
  if (path_.empty())
    return;
  HeldPaths& held = GetHeldPaths();
  std::lock_guard<std::mutex> guard(held.mutex);
  if (held.paths.count(path_.value()))
    return;
  // A few tries: the path may be replaced again between the open and the lock.
  constexpr int kTries = 3;
  for (int attempt = 0; attempt < kTries && !locked_; ++attempt) {
    file_.Initialize(path_, base::File::FLAG_OPEN_ALWAYS | base::File::FLAG_READ |
                                base::File::FLAG_WRITE);
    if (!file_.IsValid())
      return;
    if (!SetWholeFileLock(file_, F_WRLCK)) {
      file_.Close();
      return;
    }
    if (PathNamesFile(path_, file_)) {
      locked_ = true;
    } else {
      SetWholeFileLock(file_, F_UNLCK);
      file_.Close();
    }
  }
  if (locked_)
    held.paths.insert(path_.value());
}

ProcessFileLock::~ProcessFileLock() {
  Release();
}

ProcessFileLock::ProcessFileLock(ProcessFileLock&& other) noexcept
    : file_(std::move(other.file_)),
      path_(other.path_),
      locked_(std::exchange(other.locked_, false)) {}

ProcessFileLock& ProcessFileLock::operator=(ProcessFileLock&& other) noexcept {
  if (this != &other) {
    Release();
    file_ = std::move(other.file_);
    path_ = other.path_;
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

bool ProcessFileLock::IsLocked() const {
  return locked_ && file_.IsValid();
}

int64_t ProcessFileLock::GetLength() const {
  return file_.GetLength();
}

bool ProcessFileLock::SetLength(int64_t length) {
  return file_.SetLength(length);
}

int ProcessFileLock::Read(char* buffer, int size) {
  return file_.ReadAtCurrentPos(buffer, size);
}

int ProcessFileLock::Write(const char* data, int size) {
  return file_.WriteAtCurrentPos(data, size);
}

int64_t ProcessFileLock::Seek(int whence, int64_t offset) {
  if (whence < base::File::FROM_BEGIN || whence > base::File::FROM_END)
    return -1;
  return file_.Seek(static_cast<base::File::Whence>(whence), offset);
}

bool ProcessFileLock::Flush() {
  return locked_ && file_.Flush();
}

bool ProcessFileLock::RenameOver(ProcessFileLock& target) {
  HeldPaths& held = GetHeldPaths();
  std::lock_guard<std::mutex> guard(held.mutex);
  if (!locked_ || !target.locked_ || this == &target || !base::Move(path_, target.path_))
    return false;
  // The target's path stays registered: this object holds it from now on.
  held.paths.erase(path_.value());
  path_ = target.path_;
  SetWholeFileLock(target.file_, F_UNLCK);
  target.file_.Close();
  target.locked_ = false;
  return true;
}

void ProcessFileLock::CloseAndDelete() {
  HeldPaths& held = GetHeldPaths();
  std::lock_guard<std::mutex> guard(held.mutex);
  if (!locked_)
    return;
  const bool deleted = base::DeleteFile(path_);
  ReleaseLocked();
  if (!deleted)
    base::DeleteFile(path_);
}

void ProcessFileLock::ReleaseLocked() {
  SetWholeFileLock(file_, F_UNLCK);
  GetHeldPaths().paths.erase(path_.value());
  file_.Close();
  locked_ = false;
}

void ProcessFileLock::Release() {
  if (!locked_)
    return;
  std::lock_guard<std::mutex> guard(GetHeldPaths().mutex);
  ReleaseLocked();
}

}  // namespace tamrel
