/*
 * Builds one log line per streaming statement. The constructor records the call site, the tag,
 * module, filter and << methods fill a heap-held Line, and the destructor's Flush stamps time and
 * thread id and hands the Line on. A fatal line is written at once on the caller's thread. Other
 * lines are posted to the published logging task runner when the caller is not already on it, and
 * are evaluated inline otherwise. Evaluation builds a call-site key, asks the filter registry
 * whether the line passes, and Emit joins prefix, tag, module name, text and stream output into
 * one string.
 */
#include "tamrel_base/logger/log_stream.h"

#include <sys/time.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/base/bind.h"
#include "platform/base/threading/platform_thread.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/logging_task_runner.h"

namespace tamrel {

// Null file or function pointers become empty strings, so the filter key and the prefix never read
// through null.
LogStream::LogStream(const char* file, int line, const char* function, int severity,
                     const void* context)
    : line_(std::make_unique<Line>()) {
  line_->file = file ? file : "";
  line_->line = line;
  line_->function = function ? function : "";
  line_->severity = severity;
  line_->context = context;
}

// Flush runs here, so a statement built on a temporary LogStream is written at the end of its full
// expression.
LogStream::~LogStream() {
  Flush();
}

// Tags accumulate in call order with no separator: {"a", true} then {"raw", false} gives "[a]raw".
// Null or empty text is rejected before the bracket choice, so "[]" never appears.
LogStream& LogStream::AddTag(const LogTag& tag) {
  if (tag.text && *tag.text) {
    if (tag.bracketed)
      line_->tag.append("[").append(tag.text).append("]");
    else
      line_->tag.append(tag.text);
  }
  return *this;
}

// A null or empty name keeps the current one; a non-empty name replaces it rather than appending.
LogStream& LogStream::SetModuleName(const LogModuleName& module) {
  if (module.name && *module.name)
    line_->module_name = module.name;
  return *this;
}

// This affects only values streamed after the call; descriptions already added by earlier bool and
// integer writes stay.
LogStream& LogStream::SetValueFilterEnabled(bool enabled) {
  value_filtering_ = enabled;
  return *this;
}

LogStream& LogStream::AddFilter(std::shared_ptr<const LogFilterDescription> filter) {
  line_->filters.push_back(std::move(filter));
  return *this;
}

// Each filtered value adds its own description, so << 1 << true adds two, in streaming order.
void LogStream::AddValueFilter(uint64_t value) {
  if (value_filtering_)
    AddFilter(std::make_shared<ValueRangeChangedFilterDescription<uint64_t>>(value));
}

// The stream is created lazily and then kept. From then on, every Append and AppendInteger writes
// into it instead of into text.
std::ostream& LogStream::Line::Stream() {
  if (!stream)
    stream = std::make_unique<std::ostringstream>();
  return *stream;
}

// Text written before the stream started stays in `text`, which Emit places ahead of the stream
// output, so the original order is kept.
void LogStream::Line::Append(const char* data, size_t size) {
  if (stream)
    stream->write(data, static_cast<std::streamsize>(size));
  else
    text.append(data, size);
}

// Without a stream, to_chars writes plain decimal into a 24-byte buffer, which holds any 64-bit
// value with its sign. For -123 it writes "-123", and end.ptr marks the end.
template <typename Integer>
void LogStream::Line::AppendInteger(Integer value) {
  // A stream may hold flags (hex, width, ...) that apply to the number.
  if (stream) {
    *stream << value;
    return;
  }
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
  text.append(digits, end.ptr);
}

// A null pointer writes nothing and never reaches strlen.
LogStream& LogStream::operator<<(const char* text) {
  if (text)
    line_->Append(text, strlen(text));
  return *this;
}

LogStream& LogStream::operator<<(const std::string& text) {
  line_->Append(text.data(), text.size());
  return *this;
}

LogStream& LogStream::operator<<(std::string_view text) {
  line_->Append(text.data(), text.size());
  return *this;
}

// The words are appended directly, so they read "true" or "false" even after manipulators; the
// filter sees 1 or 0.
LogStream& LogStream::operator<<(bool value) {
  if (value)
    line_->Append("true", 4);
  else
    line_->Append("false", 5);
  AddValueFilter(value ? 1 : 0);
  return *this;
}

// The value is sign-extended through int64_t, so -1 reaches the filter as UINT64_MAX, just as a
// long -1 does.
LogStream& LogStream::operator<<(int value) {
  line_->AppendInteger(value);
  AddValueFilter(static_cast<uint64_t>(static_cast<int64_t>(value)));
  return *this;
}

LogStream& LogStream::operator<<(long value) {
  line_->AppendInteger(value);
  AddValueFilter(static_cast<uint64_t>(static_cast<int64_t>(value)));
  return *this;
}

// The value is zero-extended: 4000000000u reaches the filter unchanged.
LogStream& LogStream::operator<<(unsigned int value) {
  line_->AppendInteger(value);
  AddValueFilter(value);
  return *this;
}

void LogStream::Flush() {
  // When the severity is rejected, nothing is stamped, evaluated or written.
  if (!ShouldCreateLogMessage(line_->severity))
    return;
  // Time and thread are taken here, on the caller's thread, so a posted line keeps the moment and
  // thread where it was made.
  timeval now;
  gettimeofday(&now, nullptr);
  line_->seconds = now.tv_sec;
  line_->microseconds = now.tv_usec;
  line_->thread_id = static_cast<uint64_t>(base::PlatformThread::CurrentId());
  // A fatal line skips the filters and the logging thread, so it shows even when that thread is
  // blocked behind earlier lines.
  if (line_->severity == LOG_FATAL) {
    Emit(*line_);
    return;
  }
  base::scoped_refptr<base::SingleThreadTaskRunner> runner = GetLoggingTaskRunner();
  // Lines are posted only from other threads. With no runner, or on the runner's own thread, they
  // are evaluated inline, and one thread's posted lines run in posting order.
  if (runner && !runner->RunsTasksInCurrentSequence()) {
    // Ownership of the Line passes to the task, so Flush must be the last use of line_.
    runner->PostTask(FROM_HERE, base::BindOnce(&LogStream::EvaluateAndEmit, std::move(line_)));
    return;
  }
  EvaluateAndEmit(std::move(line_));
}

void LogStream::EvaluateAndEmit(std::unique_ptr<Line> line) {
  // A line without filters always passes. Otherwise the key joins module, tag, extra text, file,
  // line and the context pointer with underscores, so one statement used with different contexts
  // keeps separate registry state.
  if (!line->filters.empty()) {
    char key[4096];
    // Longer keys are cut; the file and line near the end stay distinct enough.
    snprintf(key, sizeof(key), "%s_%s_%s_%s_%d_%p", line->module_name.c_str(), line->tag.c_str(),
             line->extra_text.c_str(), line->file.c_str(), line->line, line->context);
    // The registry updates its state from these filters; a false return drops the line silently.
    if (!LogFilterRegistry::GetInstance().UpdateAndShouldPass(key, line->module_name,
                                                              line->filters)) {
      return;
    }
  }
  Emit(*line);
}

void LogStream::Emit(const Line& line) {
  // As a LogMessage would write it, without a stream of its own.
  const int saved_errno = errno;
  std::string text;
  // The reserve covers everything except stream output, which may still grow the string.
  text.reserve(kLogPrefixReserve + line.file.size() + line.tag.size() + line.module_name.size() +
               line.text.size() + 1);
  AppendLogPrefix(line.severity, line.file.c_str(), line.line, line.seconds, line.microseconds,
                  line.thread_id, &text);
  text += line.tag;
  text += line.module_name;
  text += line.text;
  // Stream output goes after `text`, matching the split made by Line::Append.
  if (line.stream)
    text += line.stream->str();
  text += '\n';
  WriteLogLine(line.severity, text);
  errno = saved_errno;
}

}  // namespace tamrel
