#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_message_output.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <memory>
#include <mutex>

#include "platform/base/logging.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/base/time/time.h"
#include "platform/host/console.h"

namespace tamrel {

namespace {

std::atomic<int> g_min_severity{LOG_INFO};
std::atomic<int> g_console_min_severity{-1};
std::atomic<bool> g_log_to_console{true};
// Replaced whole, never changed in place: a reader copies the pointer under
// the lock and runs the sink without it. (libstdc++ 12's
// std::atomic<std::shared_ptr> releases a load's lock with relaxed order,
// which leaves the load unordered before the next store.) Never destroyed:
// SDK threads may still log while the process exits.
struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<const LogLineSink> sink;

  void Store(std::shared_ptr<const LogLineSink> new_sink) {
    std::lock_guard<std::mutex> lock(mutex);
    sink.swap(new_sink);
  }
  std::shared_ptr<const LogLineSink> Load() {
    std::lock_guard<std::mutex> lock(mutex);
    return sink;
  }
};

SinkSlot& Sink() {
  static auto* slot = new SinkSlot;
  return *slot;
}

const char* BaseName(const char* file) {
  if (!file)
    return "";
  const char* name = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\')
      name = p + 1;
  }
  return name;
}

// The process id, read once and again in the child after a fork.
std::atomic<int> g_pid{0};

int CachedPid() {
  static const bool registered = [] {
    g_pid.store(static_cast<int>(getpid()), std::memory_order_relaxed);
    pthread_atfork(nullptr, nullptr,
                   [] { g_pid.store(static_cast<int>(getpid()), std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
  return g_pid.load(std::memory_order_relaxed);
}

// "MM-DD/HH:MM:SS" and "+8.0" (the UTC offset in hours) of one second of wall
// time, made once per second per thread: the local-time conversion is the
// costly part of a prefix. The zone that tzset last read is part of the key,
// so a change of zone shows at once.
struct LocalSecondText {
  int64_t second = INT64_MIN;
  long zone_seconds_west = 0;
  const char* zone_names[2] = {};
  char date_time[32] = {};
  char offset[16] = {};
};

const LocalSecondText& LocalTextOf(int64_t seconds) {
  thread_local LocalSecondText cache;
  if (cache.second != seconds || cache.zone_seconds_west != timezone ||
      cache.zone_names[0] != tzname[0] || cache.zone_names[1] != tzname[1]) {
    cache.zone_seconds_west = timezone;
    cache.zone_names[0] = tzname[0];
    cache.zone_names[1] = tzname[1];
    const base::Time time = base::Time::UnixEpoch() + base::TimeDelta::FromSeconds(seconds);
    base::Time::Exploded local;
    long utc_offset_seconds = 0;
    time.LocalExplode(&local, &utc_offset_seconds);
    snprintf(cache.date_time, sizeof(cache.date_time), "%02d-%02d/%02d:%02d:%02d", local.month,
             local.day_of_month, local.hour, local.minute, local.second);
    // As a stream with fixed notation and precision 1 writes it.
    snprintf(cache.offset, sizeof(cache.offset), "%.1f", utc_offset_seconds / 3600.0);
    cache.second = seconds;
  }
  return cache;
}

template <typename Integer>
void AppendDecimal(Integer value, std::string* out) {
  char text[24];
  const std::to_chars_result end = std::to_chars(text, text + sizeof(text), value);
  out->append(text, end.ptr);
}

// Lines of the base kit (slow tasks, failed checks) become log lines.
void WriteBaseKitLine(int severity, const char* file, int line, const char* function,
                      const std::string& text) {
  if (ShouldCreateLogMessage(severity))
    LogMessage(file, line, function, severity).stream() << text;
}

}  // namespace

LogMessage::LogMessage(const char* file, int line, const char* function, LogSeverity severity)
    : severity_(severity), file_(file), line_(line), function_(function), saved_errno_(errno) {
  errno = 0;
  timeval now;
  gettimeofday(&now, nullptr);
  WritePrefix(now.tv_sec, now.tv_usec, static_cast<uint64_t>(base::PlatformThread::CurrentId()));
}

LogMessage::LogMessage(const char* file, int line, const char* function, LogSeverity severity,
                       int64_t seconds, int64_t microseconds, const uint64_t* thread_id)
    : severity_(severity), file_(file), line_(line), function_(function), saved_errno_(errno) {
  errno = 0;
  WritePrefix(seconds, microseconds,
              thread_id ? *thread_id : static_cast<uint64_t>(base::PlatformThread::CurrentId()));
}

LogMessage::~LogMessage() {
  Flush();
  errno = saved_errno_;
}

void LogMessage::WritePrefix(int64_t seconds, int64_t microseconds, uint64_t thread_id) {
  std::string prefix;
  AppendLogPrefix(severity_, file_, line_, seconds, microseconds, thread_id, &prefix);
  stream_.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
  // The fill, fixed notation and precision stay set for the caller's text.
  stream_ << std::setfill('0') << std::fixed << std::setprecision(1);
}

void LogMessage::Flush() {
  if (flushed_)
    return;
  flushed_ = true;
  stream_ << '\n';
  WriteLogLine(severity_, stream_.str());
}

ErrnoLogMessage::ErrnoLogMessage(const char* file, int line, const char* function,
                                 LogSeverity severity, int error_code)
    : LogMessage(file, line, function, severity), error_code_(error_code) {}

ErrnoLogMessage::~ErrnoLogMessage() {
  stream() << ": " << SystemErrorCodeToString(error_code_);
  Flush();
}

void AppendLogPrefix(LogSeverity severity, const char* file, int line, int64_t seconds,
                     int64_t microseconds, uint64_t thread_id, std::string* out) {
  // Whole seconds and the milliseconds within, as the exploded time has them.
  const int64_t total_us = seconds * base::kMicrosecondsPerSecond + microseconds;
  int64_t second = total_us / base::kMicrosecondsPerSecond;
  int64_t within_us = total_us % base::kMicrosecondsPerSecond;
  if (within_us < 0) {
    within_us += base::kMicrosecondsPerSecond;
    --second;
  }
  const LocalSecondText& local = LocalTextOf(second);
  const int milliseconds = static_cast<int>(within_us / 1000);

  // "[I][12-12/19:07:33.045+8.0][4321,259][" without printf: this runs for
  // every line on the logging thread.
  out->push_back('[');
  if (severity >= 0 && severity <= LOG_FATAL) {
    out->push_back("IWEF"[severity]);
  } else if (severity > LOG_FATAL) {
    out->append("UNKNOWN");
  } else {
    out->push_back('V');
    AppendDecimal(-static_cast<long long>(severity), out);
  }
  out->append("][");
  out->append(local.date_time);
  const char digits[] = {'.', static_cast<char>('0' + milliseconds / 100),
                         static_cast<char>('0' + milliseconds / 10 % 10),
                         static_cast<char>('0' + milliseconds % 10), '+'};
  out->append(digits, sizeof(digits));
  out->append(local.offset);
  out->append("][");
  AppendDecimal(CachedPid(), out);
  out->push_back(',');
  AppendDecimal(thread_id, out);
  out->append("][");
  out->append(BaseName(file));
  out->push_back(':');
  AppendDecimal(line, out);
  out->push_back(']');
}

std::string SystemErrorCodeToString(int error_code) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling `buffer`.
  const char* text = strerror_r(error_code, buffer, sizeof(buffer));
  return std::string(text) + " (" + std::to_string(error_code) + ")";
}

int GetLastSystemErrorCode() {
  return errno;
}

bool ShouldCreateLogMessage(LogSeverity severity) {
  return severity >= g_min_severity.load(std::memory_order_relaxed);
}

void SetMinLogSeverity(int severity) {
  g_min_severity.store(std::min(severity, LOG_FATAL), std::memory_order_relaxed);
}

void SetConsoleLogMinSeverity(int severity) {
  g_console_min_severity.store(std::min(severity, LOG_FATAL), std::memory_order_relaxed);
}

int GetMinLogSeverity() {
  return g_min_severity.load(std::memory_order_relaxed);
}

int GetVlogLevelForFile(const char*) {
  return std::max(-1, -GetMinLogSeverity());
}

bool InitLogMessageOutput(const LogOutputSettings& settings) {
  g_log_to_console.store(settings.log_to_console);
  Sink().Store(settings.sink.is_null() ? nullptr
                                       : std::make_shared<const LogLineSink>(settings.sink));
  base::logging::SetLineHandler(&WriteBaseKitLine);
  return true;
}

LogOutputSettings CurrentLogMessageOutput() {
  LogOutputSettings settings;
  settings.log_to_console = g_log_to_console.load();
  if (std::shared_ptr<const LogLineSink> sink = Sink().Load())
    settings.sink = *sink;
  return settings;
}

void WriteLogLine(LogSeverity severity, const std::string& line) {
  if (g_log_to_console.load(std::memory_order_relaxed) &&
      severity >= g_console_min_severity.load(std::memory_order_relaxed))
    WriteLogLineToConsole(line);
  if (severity == LOG_FATAL)
    __builtin_trap();
  if (std::shared_ptr<const LogLineSink> sink = Sink().Load())
    sink->Run(line, severity);
}

void WriteLogLineToConsole(const std::string& line) {
  host::WriteConsoleLine(line);
}

}  // namespace tamrel
