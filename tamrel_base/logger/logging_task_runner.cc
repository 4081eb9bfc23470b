#include "tamrel_base/logger/logging_task_runner.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace tamrel {

namespace {

// Every log line looks the runner up, so readers take no lock: they load the
// pointer, and every runner ever published stays referenced here, so the
// pointer never dangles. Publishing happens a handful of times per process.
std::atomic<base::SingleThreadTaskRunner*> g_runner{nullptr};

struct Published {
  std::mutex mutex;
  std::vector<base::scoped_refptr<base::SingleThreadTaskRunner>> runners;
};

Published& PublishedRunners() {
  static auto* published = new Published;
  return *published;
}

}  // namespace

base::scoped_refptr<base::SingleThreadTaskRunner> GetLoggingTaskRunner() {
  return base::scoped_refptr<base::SingleThreadTaskRunner>(
      g_runner.load(std::memory_order_acquire));
}

void SetLoggingTaskRunner(base::scoped_refptr<base::SingleThreadTaskRunner> task_runner) {
  Published& published = PublishedRunners();
  std::lock_guard<std::mutex> lock(published.mutex);
  base::SingleThreadTaskRunner* const raw = task_runner.get();
  if (task_runner)
    published.runners.push_back(std::move(task_runner));
  g_runner.store(raw, std::memory_order_release);
}

}  // namespace tamrel
