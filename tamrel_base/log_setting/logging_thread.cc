/*
 * Owns the logging thread and the current log file. Write runs on that thread: PrepareFile runs
 * the expiry, rotation and trim passes, each on its own interval, and opens a file if none is
 * open; then the compressor passes the deflated bytes of the line to WriteCompressed.
 * WriteCompressed flushes when its limiter allows and otherwise schedules one delayed flush. A
 * folder change, a deleted file, a full file or a new date closes the file and resets the
 * compressor, so each new file starts a fresh stream. Init must run before task_runner returns a
 * runner.
 */
#include "tamrel_base/log_setting/logging_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <tuple>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/log_setting/log_file_housekeeping.h"
#include "tamrel_base/thread_manager.h"
#include "tamrel_base/thread_options.h"

namespace tamrel {

namespace {

// The expiry and trim intervals run on TimeTicks, so changes to the wall clock do not move them.
constexpr base::TimeDelta kExpiryInterval = base::TimeDelta::FromHours(24);
constexpr base::TimeDelta kRotationCheckInterval = base::TimeDelta::FromSeconds(60);
constexpr base::TimeDelta kSizeCheckInterval = base::TimeDelta::FromHours(1);

// A null time means the pass has never run, so every pass runs on the first write.
bool Due(base::TimeTicks last, base::TimeTicks now, base::TimeDelta interval) {
  return last.is_null() || now - last >= interval;
}

// Tuples compare field by field, so (2027, 1, 1) comes after (2026, 12, 31).
std::tuple<int, int, int> LocalDate(base::Time time) {
  base::Time::Exploded local;
  time.LocalExplode(&local);
  return {local.year, local.month, local.day_of_month};
}

}  // namespace

LoggingThread::LoggingThread() = default;

// The thread stops first, so no task is left to write into the closed file.
LoggingThread::~LoggingThread() {
  if (thread_)
    thread_->Stop();
  CloseFile();
}

void LoggingThread::Init() {
  CloseFile();
  compressor_.Init();
  thread_ = ThreadManager::CreateThread(kBizIdLog, kThreadName);
  thread_->Start();
  task_runner_ = thread_->task_runner();
  // Stored after task_runner_ holds the reference. The release store pairs with the acquire load
  // in task_runner(), so other threads see a runner that is fully set up.
  runner_.store(task_runner_.get(), std::memory_order_release);
}

// Null before Init.
base::scoped_refptr<base::SingleThreadTaskRunner> LoggingThread::task_runner() const {
  return base::scoped_refptr<base::SingleThreadTaskRunner>(
      runner_.load(std::memory_order_acquire));
}

void LoggingThread::SetLogDirectory(const base::FilePath& path) {
  base::scoped_refptr<base::SingleThreadTaskRunner> runner = task_runner();
  // Before Init, or when already on the logging thread, the change is applied at once.
  if (runner && !runner->RunsTasksInCurrentSequence()) {
    runner->PostTask(
        FROM_HERE, base::BindOnce(&LoggingThread::DoSetLogDirectory, base::Unretained(this), path));
    return;
  }
  DoSetLogDirectory(path);
}

void LoggingThread::DoSetLogDirectory(const base::FilePath& path) {
  log_dir_ = path;
  CloseFile();
  compressor_.Reset();
}

void LoggingThread::Write(const std::string& line) {
  // A line logged from inside a write would come back here.
  if (writing_)
    return;
  writing_ = true;
  // A line is dropped when there is no folder or the file cannot be opened.
  if (PrepareFile()) {
    compressor_.CompressLine(
        line, [this](const char* data, size_t size) { WriteCompressed(data, size); });
  }
  writing_ = false;
}

void LoggingThread::WriteCompressed(const char* data, size_t size) {
  fwrite(data, 1, size, file_);
  if (flush_limiter_.Check()) {
    fflush(file_);
    return;
  }
  // An idle logger would otherwise keep its last lines in the buffer until the
  // next line, and lose them in a crash.
  if (flush_scheduled_ || !thread_)
    return;
  // At most one delayed flush is ever pending.
  flush_scheduled_ = true;
  thread_->task_runner()->PostDelayedTask(
      FROM_HERE, base::BindOnce(&LoggingThread::DoDelayedFlush, base::Unretained(this)),
      kMaxFlushDelay);
}

void LoggingThread::DoDelayedFlush() {
  flush_scheduled_ = false;
  if (file_)
    fflush(file_);
}

bool LoggingThread::PrepareFile() {
  if (log_dir_.empty())
    return false;
  // The folder and file checks run when the limiter allows, and always while no file is open.
  const bool check = check_limiter_.Check();
  // Recreates the folder if it was deleted while logging.
  if ((check || !file_) && !base::DirectoryExists(log_dir_))
    base::CreateDirectory(log_dir_);

  const base::TimeTicks now = base::TimeTicks::Now();
  if (Due(last_expiry_pass_, now, kExpiryInterval)) {
    last_expiry_pass_ = now;
    // The wall clock dates the files for expiry; TimeTicks only times the interval.
    DeleteExpiredLogFiles(log_dir_, base::Time::Now());
  }

  if ((check || !file_) && !file_path_.empty()) {
    // If the file was deleted from disk, a new one is opened instead of writing to the unlinked
    // one.
    if (!base::PathExists(file_path_)) {
      CloseFile();
      compressor_.Reset();
    } else {
      CheckRotation(now);
    }
  }

  if (Due(last_size_check_, now, kSizeCheckInterval)) {
    last_size_check_ = now;
    // The current path is passed, so trimming can spare the open file.
    TrimLogFiles(log_dir_, file_path_);
  }

  // The compressor is set up before the file opens, so the file's first bytes start a stream.
  if (!compressor_.is_set_up())
    compressor_.SetUp();
  if (!file_)
    OpenFile();
  return file_ != nullptr;
}

void LoggingThread::CheckRotation(base::TimeTicks now) {
  if (!Due(last_rotation_check_, now, kRotationCheckInterval))
    return;
  last_rotation_check_ = now;
  int64_t size = 0;
  // Measures the file on disk, so bytes still in the buffer are not counted.
  if (base::GetFileSize(file_path_, &size) && size >= kMaxLogFileSize) {
    CloseFile();
    compressor_.Reset();
  }
  // The whole date, so that a clock set back (even across a month or year
  // boundary) never starts a new file.
  if (LocalDate(base::Time::Now()) > LocalDate(file_open_time_)) {
    CloseFile();
    compressor_.Reset();
  }
}

void LoggingThread::OpenFile() {
  const base::Time now = base::Time::Now();
  // BuildLogFileName picks the first file of the series that is not yet full, so a restart on the
  // same day continues that file.
  file_path_ = log_dir_.Append(BuildLogFileName(log_dir_, now, static_cast<int>(getpid())));
  // Kept for the date comparison in CheckRotation.
  file_open_time_ = now;
  // Log lines may carry personal data: the file is the owner's alone.
  const int fd = open(file_path_.value().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  // If fdopen fails, the descriptor is closed and file_ stays null, so PrepareFile reports
  // failure.
  file_ = fdopen(fd, "a");
  if (!file_)
    close(fd);
}

void LoggingThread::CloseFile() {
  if (file_)
    fclose(file_);
  // Null afterwards, so PrepareFile reopens and a second close does nothing.
  file_ = nullptr;
}

}  // namespace tamrel
