// The engine's own log: one line "[file:line] message" per call on standard
// output, and a rate limiter for lines that a failing stream would repeat
// every frame.
#ifndef ZORVEL_ZORVEL_LOG_H_
#define ZORVEL_ZORVEL_LOG_H_

#include <cstdint>

namespace tamrel::zorvel {

// Formats at most 16383 characters; `file` is reduced to its base name (after
// the last '/' or, when there is none, the last '\'). `function` is not
// printed. Any thread.
void ZorvelLog(const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Passes the first call and then any call made more than `interval_ms` after
// the last pass, on the monotonic clock. One thread.
class LogRateLimiter {
 public:
  explicit LogRateLimiter(int64_t interval_ms) : interval_ms_(interval_ms) {}

  bool Pass();

 private:
  const int64_t interval_ms_;
  int64_t last_pass_ms_ = 0;
  bool passed_ = false;
};

}  // namespace tamrel::zorvel

#define ZORVEL_LOG(...) ::tamrel::zorvel::ZorvelLog(__FILE__, __LINE__, __func__, __VA_ARGS__)

#endif  // ZORVEL_ZORVEL_LOG_H_
