#include "testing/tamrel/storage_writers.h"

#include <memory>

#include "tamrel_base/data_report/completion_report_channel.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/main_queue.h"
#include "testing/tamrel/log_sink_capture.h"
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

}  // namespace

void WaitForStorageWriters() {
  // Last, the logging thread: the other writers' lines go there.
  WaitForCompletionReportChannel();
  WaitForLoggedLines();
}

}  // namespace tamrel::test
