// Test helper: a forked child process that takes the lock of a file the way
// any other process would (a whole-file open-file-description lock) and holds
// it until the helper is destroyed. The child does only async-signal-safe
// work, so forking from a test with threads is sound.
#ifndef TAMREL_BASE_RECORD_FILE_LOCK_HOLDING_CHILD_H_
#define TAMREL_BASE_RECORD_FILE_LOCK_HOLDING_CHILD_H_

#include <sys/types.h>

#include "platform/base/files/file_path.h"

namespace tamrel::test {

class LockHoldingChild {
 public:
  // Returns once the child has tried the lock.
  explicit LockHoldingChild(const base::FilePath& path);
  // Lets the child end, which drops its lock, and waits for it.
  ~LockHoldingChild();
  LockHoldingChild(const LockHoldingChild&) = delete;
  LockHoldingChild& operator=(const LockHoldingChild&) = delete;

  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool locked_ = false;
};

}  // namespace tamrel::test

#endif  // TAMREL_BASE_RECORD_FILE_LOCK_HOLDING_CHILD_H_
