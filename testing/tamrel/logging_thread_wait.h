// The base runtime's start-up hands the log folder to its logging thread, and
// that thread creates the folder and its file at the first line it writes. A
// fixture that deletes the storage folder waits for the lines given so far,
// or the log folder can appear while the storage folder is removed.
#ifndef TESTING_TAMREL_LOGGING_THREAD_WAIT_H_
#define TESTING_TAMREL_LOGGING_THREAD_WAIT_H_

#include <future>

#include "platform/base/bind.h"
#include "tamrel_base/log_setting/log_setting.h"

namespace tamrel::test {

// Nothing when logging was never started.
inline void WaitForLoggingThread() {
  base::scoped_refptr<base::SingleThreadTaskRunner> runner =
      LogSetting::GetInstance()->GetLoggingTaskRunner();
  if (!runner)
    return;
  std::promise<void> done;
  runner->PostTask(FROM_HERE, base::BindOnce([&done] { done.set_value(); }));
  done.get_future().wait();
}

}  // namespace tamrel::test

#endif  // TESTING_TAMREL_LOGGING_THREAD_WAIT_H_
