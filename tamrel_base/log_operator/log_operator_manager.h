// The gate for log entries meant for the online log report: a caller offers
// an entry under a key, with a level and a sink, and the manager decides per
// key whether the entry reaches the sink (LogOperatorManagerImpl).
#ifndef TAMREL_BASE_LOG_OPERATOR_LOG_OPERATOR_MANAGER_H_
#define TAMREL_BASE_LOG_OPERATOR_LOG_OPERATOR_MANAGER_H_

#include <cstdint>
#include <string>

#include "platform/base/callback.h"
#include "platform/base/memory/ref_counted.h"
#include "platform/base/task/single_thread_task_runner.h"

namespace tamrel {

// What a caller submits; copied by value.
struct LogOperatorEntry {
  uint32_t word = 0;  // carried for the sink; the gate does not read it
  uint32_t code = 0;
  std::string first_text;
  std::string second_text;

  // What the byte caps count.
  size_t size() const { return first_text.size() + second_text.size(); }
};

// Whatever the caller wants back with each delivered entry; may be null.
class LogOperatorContext : public base::RefCountedThreadSafe<LogOperatorContext> {
 protected:
  friend class base::RefCountedThreadSafe<LogOperatorContext>;
  virtual ~LogOperatorContext() = default;
};

using LogOperatorSink = base::RepeatingCallback<void(
    const base::scoped_refptr<LogOperatorContext>& context, int level,
    const LogOperatorEntry& entry)>;

class LogOperatorManager {
 public:
  virtual ~LogOperatorManager() = default;

  // Offers one entry under `key`; `post` asks for delivery of the newest
  // entry of each burst, after a delay, instead of delivery at once.
  virtual void Log(const std::string& key, int level, bool post, const LogOperatorEntry& entry,
                   const base::scoped_refptr<LogOperatorContext>& context,
                   const LogOperatorSink& sink) = 0;
  // Where gating and delivery run from now on; replaces an earlier one.
  virtual void SetTaskRunner(base::scoped_refptr<base::SingleThreadTaskRunner> task_runner) = 0;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_LOG_OPERATOR_LOG_OPERATOR_MANAGER_H_
