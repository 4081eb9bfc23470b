// The object behind every filtered log line.
//
// A streaming statement makes one on the caller's stack (after checking the
// severity with ShouldCreateLogMessage), writes text and values into it, may
// add tags and filter descriptions, and when it is destroyed the line is
// evaluated: on the logging thread once that runs (lines of one thread keep
// their order), else at once. The call-site filters decide whether it is
// written; a fatal line is written at once on the caller's thread, whatever
// its filters say. Integers and bools written with value filtering on add a
// value-change description each.
#ifndef TAMREL_BASE_LOGGER_LOG_STREAM_H_
#define TAMREL_BASE_LOGGER_LOG_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "tamrel_base/logger/log_filter_registry.h"

namespace tamrel {

// A null or empty text adds nothing; bracketed text is written as "[text]".
struct LogTag {
  const char* text;
  bool bracketed;
};

struct LogModuleName {
  const char* name;
};

class LogStream {
 public:
  LogStream(const char* file, int line, const char* function, int severity, const void* context);
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  LogStream& AddTag(const LogTag& tag);
  LogStream& SetModuleName(const LogModuleName& module);
  LogStream& SetValueFilterEnabled(bool enabled);
  LogStream& AddFilter(std::shared_ptr<const LogFilterDescription> filter);

  LogStream& operator<<(const char* text);
  LogStream& operator<<(const std::string& text);
  LogStream& operator<<(std::string_view text);
  LogStream& operator<<(bool value);
  LogStream& operator<<(int value);
  LogStream& operator<<(long value);
  LogStream& operator<<(unsigned int value);
  // Any other streamable value is written without a filter.
  template <typename T>
  LogStream& operator<<(const T& value) {
    line_->Stream() << value;
    return *this;
  }

  // The fields of a finished line, as they travel to the logging thread.
  struct Line {
    // The caller's text. Plain text and integers go straight into `text`;
    // the first value that needs a stream's formatting (a manipulator, a
    // floating-point number, ...) starts `stream`, which then takes the rest,
    // so its flags apply to every later value as they would in one stream.
    std::string text;
    std::unique_ptr<std::ostringstream> stream;
    std::ostream& Stream();
    void Append(const char* data, size_t size);
    template <typename Integer>
    void AppendInteger(Integer value);

    std::string file;
    int line = 0;
    std::string function;
    int severity = 0;
    const void* context = nullptr;
    std::string module_name;
    std::string tag;
    std::string extra_text;
    LogFilterDescriptions filters;
    uint64_t thread_id = 0;
    int64_t seconds = 0;
    int64_t microseconds = 0;
  };

 private:
  void AddValueFilter(uint64_t value);
  void Flush();
  static void EvaluateAndEmit(std::unique_ptr<Line> line);
  static void Emit(const Line& line);

  std::unique_ptr<Line> line_;
  bool value_filtering_ = true;
};

// Lets a streaming statement be `condition ? (void)0 : LogStreamVoidify() & stream`.
class LogStreamVoidify {
 public:
  void operator&(LogStream&) {}
};

}  // namespace tamrel

#endif  // TAMREL_BASE_LOGGER_LOG_STREAM_H_
