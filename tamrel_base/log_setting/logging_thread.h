// LoggingThread: the logging thread (business id 708) and the log file it
// writes.
//
// Every line goes through the raw-deflate compressor into the current
// .clog file of the log folder. Before each line the thread prepares the
// file: it creates the folder, deletes files older than 10 days (daily), starts
// a new file when the current one reached 10 MiB or the local date moved
// forward (checked at most every 60 s, at 30 s check passes), reopens a file
// deleted by someone else, and keeps all log files under 200 MiB (hourly).
// The file is flushed at most every 5 s while lines keep coming, and a line
// left in the file's buffer reaches the file within 1 s even when no further
// line comes: lines are for diagnosing crashes.
//
// Init and task_runner() from any thread; SetLogDirectory from any thread (it
// moves to the logging thread); Write only on the logging thread. Lines are
// dropped while no folder is set or no file can be opened.
#ifndef TAMREL_BASE_LOG_SETTING_LOGGING_THREAD_H_
#define TAMREL_BASE_LOG_SETTING_LOGGING_THREAD_H_

#include <cstdio>
#include <memory>
#include <atomic>
#include <string>

#include "platform/base/files/file_path.h"
#include "platform/base/task/single_thread_task_runner.h"
#include "platform/base/threading/thread.h"
#include "platform/base/time/time.h"
#include "tamrel_base/log_setting/log_compressor.h"
#include "tamrel_base/logger/interval_limiter.h"

namespace tamrel {

class LoggingThread {
 public:
  static constexpr char kThreadName[] = "TamrelBase_LoggingThread";
  static constexpr int kCheckIntervalMs = 30000;
  static constexpr int kFlushIntervalMs = 5000;
  // The longest a written line waits in the file's buffer.
  static constexpr base::TimeDelta kMaxFlushDelay = base::TimeDelta::FromSeconds(1);

  LoggingThread();
  // Stops the thread, then closes the file. The process's logging thread is
  // never destroyed.
  ~LoggingThread();
  LoggingThread(const LoggingThread&) = delete;
  LoggingThread& operator=(const LoggingThread&) = delete;

  // Creates and starts the thread. Once only.
  void Init();
  // Null until Init.
  base::scoped_refptr<base::SingleThreadTaskRunner> task_runner() const;

  // Closes the open file; the next line opens a file in `path`.
  void SetLogDirectory(const base::FilePath& path);
  void Write(const std::string& line);

  // Logging thread.
  const base::FilePath& current_file_path() const { return file_path_; }

 private:
  void DoSetLogDirectory(const base::FilePath& path);
  // Opens the file the next line goes to; false when there is none.
  bool PrepareFile();
  void CheckRotation(base::TimeTicks now);
  void OpenFile();
  void CloseFile();
  void WriteCompressed(const char* data, size_t size);
  void DoDelayedFlush();

  // Set once by Init; read for every line, without a lock. `task_runner_`
  // keeps the runner alive.
  base::scoped_refptr<base::SingleThreadTaskRunner> task_runner_;
  std::atomic<base::SingleThreadTaskRunner*> runner_{nullptr};
  std::shared_ptr<base::Thread> thread_;

  // Logging thread only.
  base::FilePath log_dir_;
  FILE* file_ = nullptr;
  base::FilePath file_path_;
  base::Time file_open_time_;
  LogCompressor compressor_;
  base::TimeTicks last_expiry_pass_;  // null: never
  base::TimeTicks last_rotation_check_;
  base::TimeTicks last_size_check_;
  bool writing_ = false;
  bool flush_scheduled_ = false;
  IntervalLimiter check_limiter_{kCheckIntervalMs};
  IntervalLimiter flush_limiter_{kFlushIntervalMs};
};

}  // namespace tamrel

#endif  // TAMREL_BASE_LOG_SETTING_LOGGING_THREAD_H_
