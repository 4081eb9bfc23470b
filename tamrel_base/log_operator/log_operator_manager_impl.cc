/*
 * Finds or creates the LogOperator for a key and gates the entry there, with the caller's sink and
 * context bound into the operator's sink type. When a runner is set and the caller is on another
 * sequence, the whole call is re-posted with copies of every argument, and the lookup happens on
 * the runner.
 */
#include "tamrel_base/log_operator/log_operator_manager_impl.h"

#include <utility>

#include "platform/base/bind.h"
#include "platform/base/location.h"

namespace tamrel {

// static
LogOperatorManagerImpl* LogOperatorManagerImpl::GetInstance() {
  static LogOperatorManagerImpl* const instance = new LogOperatorManagerImpl(nullptr);
  return instance;
}

LogOperatorManagerImpl::LogOperatorManagerImpl(ConfigCenter* config_center)
    : config_center_(config_center), operators_(kMaxOperators) {
  weak_this_ = weak_factory_.GetWeakPtr();
}

LogOperatorManagerImpl::~LogOperatorManagerImpl() = default;

void LogOperatorManagerImpl::SetTaskRunner(
    base::scoped_refptr<base::SingleThreadTaskRunner> task_runner) {
  base::AutoLock hold(lock_);
  task_runner_ = std::move(task_runner);
}

void LogOperatorManagerImpl::Log(const std::string& key, int level, bool post,
                                 const LogOperatorEntry& entry,
                                 const base::scoped_refptr<LogOperatorContext>& context,
                                 const LogOperatorSink& sink) {
  base::scoped_refptr<LogOperator> log_operator;
  {
    base::AutoLock hold(lock_);
    if (task_runner_ && !task_runner_->RunsTasksInCurrentSequence()) {
      // Bound to the weak pointer, so a call still queued after the manager is destroyed is
      // dropped.
      task_runner_->PostTask(FROM_HERE, base::BindOnce(&LogOperatorManagerImpl::Log, weak_this_,
                                                       key, level, post, entry, context, sink));
      return;
    }
    auto found = operators_.Get(key);
    if (found == operators_.end())
      found = operators_.Put(key, base::MakeRefCounted<LogOperator>(config_center_, task_runner_));
    log_operator = found->second;
  }
  // Runs after the manager's lock is released and holds its own reference, so an operator evicted
  // meanwhile stays alive and a sink logging under another key does not block on the manager's
  // lock.
  log_operator->Gate(level, post, entry,
                     base::BindRepeating(
                         [](const LogOperatorSink& sink,
                            const base::scoped_refptr<LogOperatorContext>& context, int level,
                            const LogOperatorEntry& entry) { sink.Run(context, level, entry); },
                         sink, context));
}

}  // namespace tamrel
