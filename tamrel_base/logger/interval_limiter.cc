/*
 * Check reads monotonic microseconds; with a 1000 ms window, a call exactly 1,000,000 µs after the
 * last pass fails and one a microsecond later passes.
 */
#include "tamrel_base/logger/interval_limiter.h"

#include "platform/base/time/time.h"

namespace tamrel {

void IntervalLimiter::Init(int interval_ms) {
  window_us_ = int64_t{interval_ms} * 1000;
  last_pass_us_ = 0;
}

bool IntervalLimiter::Check() {
  const int64_t now_us = base::TimeTicks::Now().ToInternalValue();
  if (last_pass_us_ != 0 && now_us - last_pass_us_ <= window_us_)
    return false;
  last_pass_us_ = now_us;
  return true;
}

}  // namespace tamrel
