// The completion report channel is started by a process's first key metrics
// report (a run with a numeric app id) and opens its store in the storage
// folder on a thread of its own. A fixture that deletes that folder waits for
// the thread first, or the store can appear while the folder is removed.
#ifndef TESTING_TAMREL_COMPLETION_REPORT_WAIT_H_
#define TESTING_TAMREL_COMPLETION_REPORT_WAIT_H_

#include <memory>

#include "tamrel_base/data_report/completion_report_channel.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/main_queue.h"
#include "testing/tamrel/run_on_queue.h"

namespace tamrel::test {

// Runs what the channel's thread was given so far; nothing when the channel
// never started. The channel is read on the main queue, where it is made.
inline void WaitForCompletionReportChannel() {
  std::shared_ptr<DispatchQueue> worker = RunOnQueue(*GetMainQueue(), [] {
    const auto& channel = CompletionReportChannel::GetInstance()->channel();
    return channel ? channel->GetQueueForTesting() : nullptr;
  });
  if (worker)
    RunOnQueue(*worker, [] { return 0; });
}

}  // namespace tamrel::test

#endif  // TESTING_TAMREL_COMPLETION_REPORT_WAIT_H_
