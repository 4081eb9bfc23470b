// Runs a task on a dispatch queue's thread and waits for its result, so that
// tests can drive objects that must live on that queue.
#ifndef TESTING_TAMREL_RUN_ON_QUEUE_H_
#define TESTING_TAMREL_RUN_ON_QUEUE_H_

#include <future>
#include <type_traits>
#include <utility>

#include "platform/base/bind.h"
#include "tamrel_base/dispatch_queue.h"

namespace tamrel::test {

template <typename Task>
auto RunOnQueue(DispatchQueue& queue, Task task) {
  std::packaged_task<std::invoke_result_t<Task&>()> packaged(std::move(task));
  auto result = packaged.get_future();
  queue.PostTask(FROM_HERE, base::BindOnce([&] { packaged(); }));
  return result.get();
}

}  // namespace tamrel::test

#endif  // TESTING_TAMREL_RUN_ON_QUEUE_H_
