// LogOperator: the gate of one key of the log operator manager. An entry
// passes when the online-report switch of the configuration center lets its
// level through and the key is within its caps; it then goes to the sink at
// once (at most 5 entries and about 1 KiB per 5 s window, 50 entries and about
// 10 KiB over the operator's life) or, in posting mode, through a
// FrequencyLimiter that delivers the newest entry of each burst 5 s after the
// first.
//
// Any thread; the operator's lock guards its counters and limiters, and the
// sink runs under it in direct mode, so a sink must not offer entries to the
// same key. In posting mode delivery runs on the task runner given at
// construction; then destroy the operator on that runner.
#ifndef TAMREL_BASE_LOG_OPERATOR_LOG_OPERATOR_H_
#define TAMREL_BASE_LOG_OPERATOR_LOG_OPERATOR_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/base/callback.h"
#include "platform/base/memory/ref_counted.h"
#include "platform/base/synchronization/lock.h"
#include "platform/base/task/single_thread_task_runner.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/frequency_limiter.h"
#include "tamrel_base/log_operator/log_operator_manager.h"
#include "tamrel_base/logger/interval_limiter.h"

namespace tamrel {

class LogOperator : public base::RefCountedThreadSafe<LogOperator> {
 public:
  // The sink with its context bound.
  using BoundSink = base::RepeatingCallback<void(int level, const LogOperatorEntry& entry)>;

  static constexpr int kWindowMs = 5000;
  static constexpr uint32_t kMaxWindowLines = 5;
  static constexpr uint32_t kWindowBytesMark = 1024;
  static constexpr uint32_t kMaxTotalLines = 50;
  static constexpr uint32_t kTotalBytesMark = 10240;
  static constexpr int64_t kPostIntervalMs = 5000;

  // `config_center` must outlive the operator; null stands for the process's
  // center, looked up when first needed.
  LogOperator(ConfigCenter* config_center,
              base::scoped_refptr<base::SingleThreadTaskRunner> task_runner);
  LogOperator(const LogOperator&) = delete;
  LogOperator& operator=(const LogOperator&) = delete;

  void Gate(int level, bool post, const LogOperatorEntry& entry, const BoundSink& sink);

  // The threshold a level's priority must exceed, from the switch value and
  // the entry's code.
  static uint32_t Threshold(uint32_t switch_value, uint32_t code);
  // 2, 1, 4, 3 for levels 1 to 4; nullopt for any other level.
  static std::optional<uint32_t> Priority(int level);

 private:
  friend class base::RefCountedThreadSafe<LogOperator>;
  ~LogOperator();

  bool PassesSwitchLocked(int level, uint32_t code);

  ConfigCenter* const config_center_;
  const base::scoped_refptr<base::SingleThreadTaskRunner> task_runner_;
  base::Lock lock_;
  uint32_t total_lines_ = 0;
  uint32_t total_bytes_ = 0;
  uint32_t window_lines_ = 0;
  uint32_t window_bytes_ = 0;
  std::optional<IntervalLimiter> interval_limiter_;
  std::unique_ptr<FrequencyLimiter<LogOperatorEntry>> frequency_limiter_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_LOG_OPERATOR_LOG_OPERATOR_H_
