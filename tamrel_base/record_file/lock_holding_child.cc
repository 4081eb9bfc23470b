/*
 * The constructor forks a child that opens and locks the file, reports through one pipe whether it
 * succeeded, and then blocks reading a second pipe. The destructor closes the parent's end of that
 * second pipe, which wakes the child so it exits and its lock goes, and then reaps it.
 */
#include "tamrel_base/record_file/lock_holding_child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/posix/eintr_wrapper.h"

namespace tamrel::test {

LockHoldingChild::LockHoldingChild(const base::FilePath& path) {
  int report[2];
  int release[2];
  // If either pipe cannot be made, pid_ stays -1 and locked() is false.
  if (pipe2(report, O_CLOEXEC) != 0)
    return;
  if (pipe2(release, O_CLOEXEC) != 0) {
    close(report[0]);
    close(report[1]);
    return;
  }
  // The name is taken before fork, so the child allocates nothing.
  const char* const name = path.value().c_str();
  pid_ = fork();
  if (pid_ == 0) {
    const int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock request = {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    const char locked = fd >= 0 && fcntl(fd, F_OFD_SETLK, &request) == 0;
    if (write(report[1], &locked, 1) != 1)
      _exit(1);
    // The child's copy of the write end would otherwise keep its read from ever seeing end of
    // file.
    close(release[1]);
    // Returns when the parent closes its end.
    char ignored;
    ssize_t result;
    do {
      result = read(release[0], &ignored, 1);
    } while (result < 0 && errno == EINTR);
    _exit(0);
  }
  // With the child's ends closed here, the read of the report sees end of file if the child dies
  // without writing.
  close(report[1]);
  close(release[0]);
  if (pid_ < 0) {
    close(report[0]);
    close(release[1]);
    return;
  }
  release_fd_ = release[1];
  char locked = 0;
  // Anything other than a one-byte read leaves locked_ false.
  if (base::HandleEintr([&] { return read(report[0], &locked, 1); }) == 1)
    locked_ = locked != 0;
  close(report[0]);
}

LockHoldingChild::~LockHoldingChild() {
  // Closing comes first: waitpid would otherwise wait forever on a child still blocked in its
  // read.
  if (release_fd_ >= 0)
    close(release_fd_);
  if (pid_ > 0)
    base::HandleEintr([&] { return waitpid(pid_, nullptr, 0); });
}

}  // namespace tamrel::test
