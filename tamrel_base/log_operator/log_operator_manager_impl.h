// LogOperatorManagerImpl: the process's LogOperatorManager. It keeps one
// LogOperator per key in a most-recently-used table of 2000 keys; a key
// pushed out starts over (new counters and limiters) when it returns.
//
// Log and SetTaskRunner are safe from any thread. Once a task runner is set
// (the logging thread's), Log calls from other threads are re-posted there, so
// all gating and delivery run on it; before that, Log gates on the caller's
// thread and posting mode falls back to direct delivery.
#ifndef TAMREL_BASE_LOG_OPERATOR_LOG_OPERATOR_MANAGER_IMPL_H_
#define TAMREL_BASE_LOG_OPERATOR_LOG_OPERATOR_MANAGER_IMPL_H_

#include <cstddef>
#include <string>

#include "platform/base/containers/mru_cache.h"
#include "platform/base/memory/weak_ptr.h"
#include "platform/base/synchronization/lock.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/log_operator/log_operator.h"
#include "tamrel_base/log_operator/log_operator_manager.h"

namespace tamrel {

class LogOperatorManagerImpl final : public LogOperatorManager {
 public:
  static constexpr size_t kMaxOperators = 2000;

  // Made on first use; never destroyed. It reads the process's configuration
  // center, made when the first entry is gated.
  static LogOperatorManagerImpl* GetInstance();

  // For tests: `config_center` must outlive the manager (null: the process's
  // center). Destroy the manager on its task runner's thread.
  explicit LogOperatorManagerImpl(ConfigCenter* config_center);
  ~LogOperatorManagerImpl() override;
  LogOperatorManagerImpl(const LogOperatorManagerImpl&) = delete;
  LogOperatorManagerImpl& operator=(const LogOperatorManagerImpl&) = delete;

  void Log(const std::string& key, int level, bool post, const LogOperatorEntry& entry,
           const base::scoped_refptr<LogOperatorContext>& context,
           const LogOperatorSink& sink) override;
  void SetTaskRunner(base::scoped_refptr<base::SingleThreadTaskRunner> task_runner) override;

 private:
  ConfigCenter* const config_center_;
  base::Lock lock_;  // the table and the task runner
  base::HashingMRUCache<std::string, base::scoped_refptr<LogOperator>> operators_;
  base::scoped_refptr<base::SingleThreadTaskRunner> task_runner_;
  base::WeakPtr<LogOperatorManagerImpl> weak_this_;  // copied by any thread
  base::WeakPtrFactory<LogOperatorManagerImpl> weak_factory_{this};
};

}  // namespace tamrel

#endif  // TAMREL_BASE_LOG_OPERATOR_LOG_OPERATOR_MANAGER_IMPL_H_
