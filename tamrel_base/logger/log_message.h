// One log line: the prefix, the caller's text, and its delivery.
//
// A LogMessage lives on the stack of the code that logs, one thread each. Its
// constructor writes the prefix
//   [W][12-12/19:07:33.045+8.0][4321,259][log_setting:202]
// (severity, local time with the UTC offset in hours, process and thread id,
// file name and line); the caller streams the text; the destructor ends the
// line and hands it to WriteLogLine. errno is the same after the line as
// before it.
//
// The settings below are process-wide and safe to read and change from any
// thread.
#ifndef TAMREL_BASE_LOGGER_LOG_MESSAGE_H_
#define TAMREL_BASE_LOGGER_LOG_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/base/callback.h"

namespace tamrel {

// 0 info, 1 warning, 2 error, 3 fatal; negative values are verbose levels.
using LogSeverity = int;
inline constexpr LogSeverity LOG_INFO = 0;
inline constexpr LogSeverity LOG_WARNING = 1;
inline constexpr LogSeverity LOG_ERROR = 2;
inline constexpr LogSeverity LOG_FATAL = 3;

// Receives every finished non-fatal line: (line text, severity).
using LogLineSink = base::RepeatingCallback<void(const std::string&, int)>;

// The text stream of a line. Unlike a plain std::ostream, a null C string
// writes nothing and leaves the stream usable.
class LogOstream : public std::ostringstream {};

template <typename T>
LogOstream& operator<<(LogOstream& out, const T& value) {
  static_cast<std::ostream&>(out) << value;
  return out;
}
inline LogOstream& operator<<(LogOstream& out, const char* text) {
  if (text)
    static_cast<std::ostream&>(out) << text;
  return out;
}
inline LogOstream& operator<<(LogOstream& out, char* text) {
  return out << static_cast<const char*>(text);
}
inline LogOstream& operator<<(LogOstream& out, std::ostream& (*manipulator)(std::ostream&)) {
  manipulator(out);
  return out;
}

struct LogOutputSettings {
  bool log_to_console = true;
  LogLineSink sink;
};

class LogMessage {
 public:
  LogMessage(const char* file, int line, const char* function, LogSeverity severity);
  // For a line formatted later than it was logged: the prefix carries the
  // given wall-clock time (since 1970) and thread id instead of the current
  // ones. A null `thread_id` means the calling thread.
  LogMessage(const char* file, int line, const char* function, LogSeverity severity,
             int64_t seconds, int64_t microseconds, const uint64_t* thread_id);
  virtual ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  LogOstream& stream() { return stream_; }
  LogSeverity severity() const { return severity_; }
  const char* function() const { return function_; }

 protected:
  // Ends the line and delivers it; only once.
  void Flush();

 private:
  void WritePrefix(int64_t seconds, int64_t microseconds, uint64_t thread_id);

  const LogSeverity severity_;
  const char* const file_;
  const int line_;
  const char* const function_;
  const int saved_errno_;
  LogOstream stream_;
  bool flushed_ = false;
};

// A LogMessage that appends ": " and the system's text for an error code.
class ErrnoLogMessage : public LogMessage {
 public:
  ErrnoLogMessage(const char* file, int line, const char* function, LogSeverity severity,
                  int error_code);
  ~ErrnoLogMessage() override;

 private:
  const int error_code_;
};

// Appends the prefix a LogMessage starts with, for a line logged at the given
// wall-clock time (since 1970) by `thread_id`.
void AppendLogPrefix(LogSeverity severity, const char* file, int line, int64_t seconds,
                     int64_t microseconds, uint64_t thread_id, std::string* out);
// Room for a prefix besides its file name.
inline constexpr size_t kLogPrefixReserve = 96;

// "No such file or directory (2)".
std::string SystemErrorCodeToString(int error_code);
int GetLastSystemErrorCode();

bool ShouldCreateLogMessage(LogSeverity severity);
// Both store min(value, 3).
void SetMinLogSeverity(int severity);
void SetConsoleLogMinSeverity(int severity);
int GetMinLogSeverity();
int GetVlogLevelForFile(const char* file);

// Installs the sink for non-fatal lines (and routes the base kit's lines
// here). Returns true.
bool InitLogMessageOutput(const LogOutputSettings& settings);

// Console when at or above the console minimum; a fatal line then stops the
// process; any other goes to the sink.
void WriteLogLine(LogSeverity severity, const std::string& line);
void WriteLogLineToConsole(const std::string& line);

}  // namespace tamrel

#endif  // TAMREL_BASE_LOGGER_LOG_MESSAGE_H_
