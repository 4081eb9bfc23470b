#include "tamrel_base/log_setting/log_setting.h"

#include "platform/base/bind.h"
#include "platform/base/files/path_service.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/log_operator/log_operator_manager_impl.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/logger/logging_task_runner.h"

namespace tamrel {

namespace {

// The source name of this component's own lines.
constexpr char kLogSettingFile[] = "../../tamrel_base/log_setting";

struct LevelInfo {
  const char* text;
  int min_severity;
};

constexpr LevelInfo kLevels[] = {
    {"kAll = 0", -1},  {"kInfo = 1", 0},  {"kWarning = 2", 1},
    {"kError = 3", 2}, {"kFatal = 4", 3}, {"kNone = 5", 4},
};

std::string DefaultLogPath() {
  RegisterSdkPathProvider();
  base::FilePath path;
  if (!base::PathService::Get(base::DIR_SDK_LOG, &path))
    return std::string();
  return path.value();
}

}  // namespace

std::string LogLevelText(LogLevel level) {
  if (level < std::size(kLevels))
    return kLevels[level].text;
  return "LogLevel::UN_DEF(" + std::to_string(static_cast<uint32_t>(level)) + ")";
}

int LogLevelMinSeverity(LogLevel level) {
  // kNone asks for 4, which the severity setters clamp to fatal.
  return level < std::size(kLevels) ? kLevels[level].min_severity : LOG_INFO;
}

LogSetting* LogSetting::GetInstance() {
  static LogSetting* instance = new LogSetting;
  return instance;
}

void LogSetting::SetLogLevel(LogLevel level) {
  {
    base::AutoLock lock(lock_);
    if (level != level_) {
      // The console follows the new level before the change is recorded: a
      // host that quiets the SDK gets no line on its standard error, while
      // the sink still takes the line below.
      SetConsoleLogMinSeverity(LogLevelMinSeverity(level));
      // Made whatever the current minimum, so the change is always recorded.
      LogMessage(kLogSettingFile, __LINE__, "SetLogLevel", LOG_INFO).stream()
          << "SetLogLevel:" << LogLevelText(level);
      level_ = level;
    }
  }
  SetMinLogSeverity(LogLevelMinSeverity(level));
  SetConsoleLogMinSeverity(LogLevelMinSeverity(level));
}

LogLevel LogSetting::GetLogLevel() {
  base::AutoLock lock(lock_);
  return level_;
}

void LogSetting::SetLogPath(const std::string& path) {
  base::AutoLock lock(lock_);
  if (path != path_)
    LogPrintOnChange(LOG_INFO, kLogSettingFile, __LINE__, "Set log path. path: %s", path.c_str());
  path_ = path;
  if (initialized_) {
    // An empty path falls back to the default folder rather than the
    // process's working folder.
    logging_thread_.SetLogDirectory(base::FilePath(path_.empty() ? DefaultLogPath() : path_));
  }
}

std::string LogSetting::GetLogPath() {
  {
    base::AutoLock lock(lock_);
    if (!path_.empty())
      return path_;
  }
  return DefaultLogPath();
}

void LogSetting::SetLogCallback(LogCallback callback) {
  LogCallback old;
  {
    base::AutoLock lock(callback_lock_);
    old = std::move(callback_);
    callback_ = std::move(callback);
  }
  // `old` goes outside the lock: its bound state may log.
}

void LogSetting::InitializeLogging() {
  {
    base::AutoLock lock(lock_);
    if (initialized_)
      return;
    initialized_ = true;
    SetConsoleLogMinSeverity(LogLevelMinSeverity(level_));
  }
  logging_thread_.Init();
  base::scoped_refptr<base::SingleThreadTaskRunner> runner = logging_thread_.task_runner();
  runner->PostTask(FROM_HERE, base::BindOnce(&LogSetting::DoInitializeLogging,
                                             base::Unretained(this)));
  LogOutputSettings settings;
  settings.log_to_console = true;
  settings.sink = base::BindRepeating(&LogSetting::OnLogLine, base::Unretained(this));
  LogOperatorManagerImpl::GetInstance()->SetTaskRunner(runner);
  SetLoggingTaskRunner(runner);
  InitLogMessageOutput(settings);
  // Logged once the sink is in place (the running thread may have set the
  // folder already); it reaches that thread after the folder.
  LogPrintOnChange(LOG_INFO, kLogSettingFile, __LINE__, "Initialize success. path:%s",
                   GetLogPath().c_str());
}

void LogSetting::DoInitializeLogging() {
  logging_thread_.SetLogDirectory(base::FilePath(GetLogPath()));
}

base::scoped_refptr<base::SingleThreadTaskRunner> LogSetting::GetLoggingTaskRunner() {
  return logging_thread_.task_runner();
}

void LogSetting::OnLogLine(const std::string& line, int severity) {
  base::scoped_refptr<base::SingleThreadTaskRunner> runner = logging_thread_.task_runner();
  if (!runner)
    return;
  if (!runner->RunsTasksInCurrentSequence()) {
    runner->PostTask(
        FROM_HERE, base::BindOnce(&LogSetting::OnLogLine, base::Unretained(this), line, severity));
    return;
  }
  LogCallback callback;
  {
    base::AutoLock lock(callback_lock_);
    callback = callback_;
  }
  if (!callback.is_null()) {
    const int level = severity + 1;
    callback.Run(line, level >= 0 && level <= 5 ? level : 1);
  }
  logging_thread_.Write(line);
}

void SetLogLevel(LogLevel level) {
  LogSetting::GetInstance()->SetLogLevel(level);
}

void SetLogPath(const std::string& path) {
  LogSetting::GetInstance()->SetLogPath(path);
}

void SetLogCallback(LogCallback callback) {
  LogSetting::GetInstance()->SetLogCallback(std::move(callback));
}

void InitializeLogging() {
  LogSetting::GetInstance()->InitializeLogging();
}

}  // namespace tamrel
