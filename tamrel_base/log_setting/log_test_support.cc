/*
 * Helpers for the log tests: inflating a compressed log file with an external Python process,
 * making sparse fixture files with set sizes and modification times, and running a task on a task
 * runner while waiting for it.
 */
#include "tamrel_base/log_setting/log_test_support.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/synchronization/waitable_event.h"
#include "testing/net/child_program.h"

namespace tamrel::test {

namespace {

// Raw deflate (wbits -15). It exits with 1 if the stream ended or has bytes after it, so only
// unfinished streams yield text.
constexpr char kInflateScript[] =
    "import sys, zlib\n"
    "d = zlib.decompressobj(-15)\n"
    "out = d.decompress(open(sys.argv[1], 'rb').read())\n"
    "if d.eof or d.unused_data: sys.exit(1)\n"
    "open(sys.argv[2], 'wb').write(out)\n";

}  // namespace

std::optional<std::string> InflateWithPython(const base::FilePath& file) {
  // Any old output is deleted first, so a failed run can never return an earlier result.
  const base::FilePath output(file.value() + ".inflated");
  base::DeleteFile(output);
  if (!RunProgram({"/usr/bin/python3", "-c", kInflateScript, file.value(), output.value()},
                  file.value() + ".python.log")) {
    return std::nullopt;
  }
  std::string text;
  if (!base::ReadFileToString(output, &text))
    return std::nullopt;
  base::DeleteFile(output);
  return text;
}

bool MakeFixture(const base::FilePath& path, int64_t size, base::Time modified) {
  // O_TRUNC resets an existing file, so the size comes only from ftruncate.
  const int fd = open(path.value().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  // Extends the file to `size` without writing data, so the file is sparse.
  const bool sized = ftruncate(fd, size) == 0;
  close(fd);
  // The time is set last, after the descriptor is closed, because truncating would change the
  // modification time again.
  return sized && SetModificationTime(path, modified);
}

bool SetModificationTime(const base::FilePath& path, base::Time modified) {
  const int64_t us = (modified - base::Time::UnixEpoch()).InMicroseconds();
  timeval times[2];
  // Sets the access and modification times alike; 1,500,000 µs gives 1 s and 500,000 µs.
  times[0].tv_sec = times[1].tv_sec = us / 1000000;
  times[0].tv_usec = times[1].tv_usec = us % 1000000;
  return utimes(path.value().c_str(), times) == 0;
}

void RunAndWait(const base::scoped_refptr<base::SingleThreadTaskRunner>& runner,
                std::function<void()> task) {
  // A stack event is fine, because Wait below keeps this frame alive until the task has signalled.
  // Calling this on the runner's own thread would block forever, since the task could never run.
  base::WaitableEvent done;
  runner->PostTask(FROM_HERE, base::BindOnce(
                                  [](std::function<void()> task, base::WaitableEvent* done) {
                                    task();
                                    done->Signal();
                                  },
                                  std::move(task), &done));
  done.Wait();
}

}  // namespace tamrel::test
