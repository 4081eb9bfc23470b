#include "testing/tamrel/storage_writers.h"

#include <future>
#include <memory>

#include "platform/base/bind.h"
#include "tamrel_base/data_report/completion_report_channel.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/logger/logging_task_runner.h"
#include "tamrel_base/main_queue.h"
#include "testing/tamrel/run_on_queue.h"

namespace tamrel::test {
namespace {

// The channel is read on the main queue, where it is made.
void WaitForCompletionReportChannel() {
  std::shared_ptr<DispatchQueue> worker = RunOnQueue(*GetMainQueue(), [] {
    const auto& channel = CompletionReportChannel::GetInstance()->channel();
    return channel ? channel->GetQueueForTesting() : nullptr;
  });
  if (worker)
    RunOnQueue(*worker, [] { return 0; });
}

void WaitForLoggingThread() {
  base::scoped_refptr<base::SingleThreadTaskRunner> runner = GetLoggingTaskRunner();
  if (!runner)
    return;
  std::promise<void> done;
  runner->PostTask(FROM_HERE, base::BindOnce([&done] { done.set_value(); }));
  done.get_future().wait();
}

}  // namespace

void WaitForStorageWriters() {
  // Last, the logging thread: the other writers' lines go there.
  WaitForCompletionReportChannel();
  WaitForLoggingThread();
}

}  // namespace tamrel::test
