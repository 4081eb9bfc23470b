// A time gate: Check passes when it never passed, or when more than the window
// has passed since it last did. Not thread-safe: one sequence or one lock.
#ifndef TAMREL_BASE_LOGGER_INTERVAL_LIMITER_H_
#define TAMREL_BASE_LOGGER_INTERVAL_LIMITER_H_

#include <cstdint>

namespace tamrel {

class IntervalLimiter {
 public:
  IntervalLimiter() = default;
  explicit IntervalLimiter(int interval_ms) { Init(interval_ms); }

  void Init(int interval_ms);
  bool Check();
  // The next Check passes.
  void Reset() { last_pass_us_ = 0; }

 private:
  int64_t window_us_ = 0;
  int64_t last_pass_us_ = 0;  // monotonic; 0 is "never passed"
};

}  // namespace tamrel

#endif  // TAMREL_BASE_LOGGER_INTERVAL_LIMITER_H_
