/*
 * Decides whether a log entry reaches a sink, all under one lock. An entry must first pass a
 * switch read from the config center, then stay under lifetime line and byte totals. Posted
 * entries then go through a frequency limiter running on the task runner; the others pass
 * per-window line and byte limits before the sink runs on the caller's thread.
 */
#include "tamrel_base/log_operator/log_operator.h"

#include <utility>

#include "platform/base/bind.h"
#include "tamrel_base/config_center/config_keys.h"

namespace tamrel {

LogOperator::LogOperator(ConfigCenter* config_center,
                         base::scoped_refptr<base::SingleThreadTaskRunner> task_runner)
    : config_center_(config_center), task_runner_(std::move(task_runner)) {}

LogOperator::~LogOperator() = default;

// static
uint32_t LogOperator::Threshold(uint32_t switch_value, uint32_t code) {
  if (switch_value == 0 || code == 0)
    return 0;
  // The eighth decimal digit of the code picks a 3-bit field of the switch.
  const uint32_t digit = (code / 10000000) % 10;
  if (digit == 0)
    return 0;
  // Example: code 30000000 gives digit 3 and a shift of 7, so switch 0x380 yields threshold 7;
  // digit 9 uses bits 25 to 27, still within 32 bits.
  return (switch_value >> (3 * digit - 2)) & 7;
}

// static
std::optional<uint32_t> LogOperator::Priority(int level) {
  // Levels 1 to 4 map to priorities 2, 1, 4, 3; any other level has none and never passes.
  switch (level) {
    case 1:
      return 2;
    case 2:
      return 1;
    case 3:
      return 4;
    case 4:
      return 3;
    default:
      return std::nullopt;
  }
}

bool LogOperator::PassesSwitchLocked(int level, uint32_t code) {
  // Only the low 32 bits of the setting count.
  ConfigCenter* center = config_center_ ? config_center_ : ConfigCenter::GetInstance();
  const uint32_t switch_value = static_cast<uint32_t>(
      center->GetInt(kConfigKeyEnableOnlineLogReport, true, 0).value.value_or(0));
  // Bit 0 set turns all reporting off; no digit's field uses it, as digit 1 starts at bit 1.
  if (switch_value & 1)
    return false;
  const std::optional<uint32_t> priority = Priority(level);
  // Passes when the priority exceeds the threshold: threshold 2 drops levels 1 and 2 (priorities 2
  // and 1) and passes levels 3 and 4. A missing setting reads as 0, which lets levels 1 to 4
  // through.
  return priority && *priority > Threshold(switch_value, code);
}

void LogOperator::Gate(int level, bool post, const LogOperatorEntry& entry,
                       const BoundSink& sink) {
  // The sink below runs while lock_ is held.
  base::AutoLock hold(lock_);
  if (!PassesSwitchLocked(level, entry.code))
    return;
  // Lifetime caps: once either is reached, nothing more passes.
  if (total_lines_ >= kMaxTotalLines || total_bytes_ >= kTotalBytesMark)
    return;

  if (post && task_runner_) {
    if (!frequency_limiter_) {
      // Later entries go out with the sink and level of the one that made it.
      frequency_limiter_ = std::make_unique<FrequencyLimiter<LogOperatorEntry>>(
          kPostIntervalMs,
          base::BindRepeating(
              [](const BoundSink& sink, int level, const LogOperatorEntry& entry) {
                sink.Run(level, entry);
              },
              sink, level),
          task_runner_);
    }
    // Posted entries return here, before the window and total counters below are updated.
    frequency_limiter_->Post(entry);
    return;
  }

  if (!interval_limiter_)
    interval_limiter_.emplace(kWindowMs);
  // When Check reports true, a new window starts and both window counts reset.
  if (interval_limiter_->Check()) {
    window_lines_ = 0;
    window_bytes_ = 0;
  } else if (window_lines_ >= kMaxWindowLines) {
    return;
  }
  // The entry that crosses the mark still goes out.
  if (window_bytes_ >= kWindowBytesMark)
    return;
  const auto size = static_cast<uint32_t>(entry.size());
  ++window_lines_;
  ++total_lines_;
  window_bytes_ += size;
  total_bytes_ += size;
  sink.Run(level, entry);
}

}  // namespace tamrel
