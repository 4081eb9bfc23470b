#include "tamrel_base/logger/logging_task_runner.h"

#include <mutex>

namespace tamrel {

namespace {

std::mutex& RunnerMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

base::scoped_refptr<base::SingleThreadTaskRunner>& Runner() {
  static auto* runner = new base::scoped_refptr<base::SingleThreadTaskRunner>;
  return *runner;
}

}  // namespace

base::scoped_refptr<base::SingleThreadTaskRunner> GetLoggingTaskRunner() {
  std::lock_guard<std::mutex> lock(RunnerMutex());
  return Runner();
}

void SetLoggingTaskRunner(base::scoped_refptr<base::SingleThreadTaskRunner> task_runner) {
  std::lock_guard<std::mutex> lock(RunnerMutex());
  Runner() = std::move(task_runner);
}

}  // namespace tamrel
