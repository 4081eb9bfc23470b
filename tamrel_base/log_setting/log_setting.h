// LogSetting: the process's log level, log folder and log callback, the start
// of logging, and the sink of every finished log line.
//
// Lines reach OnLogLine on the thread that finished them and move to the
// logging thread, which hands each one to the application's callback and then
// to the log file (logging_thread.h). Until InitializeLogging runs, the level
// and path are only stored and lines go to the console alone.
//
// Every operation is safe from any thread. The application's callback runs on
// the logging thread, one line at a time, and may replace itself.
#ifndef TAMREL_BASE_LOG_SETTING_LOG_SETTING_H_
#define TAMREL_BASE_LOG_SETTING_LOG_SETTING_H_

#include <cstdint>
#include <string>

#include "platform/base/callback.h"
#include "platform/base/synchronization/lock.h"
#include "platform/base/task/single_thread_task_runner.h"
#include "tamrel_base/log_setting/logging_thread.h"

namespace tamrel {

// Values of 6 and above are kept but act as kInfo.
enum LogLevel : uint32_t {
  kAll = 0,  // verbose level 1 and above
  kInfo = 1,
  kWarning = 2,
  kError = 3,
  kFatal = 4,
  kNone = 5,  // fatal lines are still made
};

// "kWarning = 2"; "LogLevel::UN_DEF(9)" for a value of 6 or more.
std::string LogLevelText(LogLevel level);
// The minimum severity (and console minimum) a level sets.
int LogLevelMinSeverity(LogLevel level);

// (line with prefix and newline, level): 0 verbose, 1 info, 2 warning,
// 3 error.
using LogCallback = base::RepeatingCallback<void(const std::string& line, int level)>;

class LogSetting {
 public:
  // Made on first use, never destroyed.
  static LogSetting* GetInstance();

  // Emits "SetLogLevel:<text>" when the level changes, then applies the
  // minimum severities.
  void SetLogLevel(LogLevel level);
  LogLevel GetLogLevel();
  // After InitializeLogging, logging moves to the new folder at the next
  // line. An empty path means the default folder.
  void SetLogPath(const std::string& path);
  // The stored path; when empty, the SDK's log folder (created by the
  // lookup; empty when the host gives no storage folder).
  std::string GetLogPath();
  // An empty callback removes it.
  void SetLogCallback(LogCallback callback);
  // Starts the logging thread and installs the line sink; once per process.
  void InitializeLogging();
  // Null until InitializeLogging.
  base::scoped_refptr<base::SingleThreadTaskRunner> GetLoggingTaskRunner();

  // The line sink (severity as in log_message.h).
  void OnLogLine(const std::string& line, int severity);

 private:
  LogSetting() = default;
  ~LogSetting() = delete;

  // On the logging thread: opens logging in the folder of GetLogPath.
  void DoInitializeLogging();

  // Lock A.
  base::Lock lock_;
  bool initialized_ = false;
  std::string path_;
  LogLevel level_ = kInfo;

  // Lock B.
  base::Lock callback_lock_;
  LogCallback callback_;

  LoggingThread logging_thread_;
};

// The operations of the process's LogSetting.
void SetLogLevel(LogLevel level);
void SetLogPath(const std::string& path);
void SetLogCallback(LogCallback callback);
void InitializeLogging();

}  // namespace tamrel

#endif  // TAMREL_BASE_LOG_SETTING_LOG_SETTING_H_
