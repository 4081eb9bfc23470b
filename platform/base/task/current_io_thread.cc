/*
 * Reports whether the calling thread's sequence manager runs an IO pump. Get casts that pump to
 * MessagePumpEpoll only after checking this.
 */
#include "platform/base/task/current_io_thread.h"

#include "platform/base/check.h"
#include "platform/base/task/sequence_manager/sequence_manager.h"

namespace base {

bool CurrentIOThread::IsSet() {
  auto* manager = sequence_manager::SequenceManager::GetCurrent();
  return manager && manager->pump() && manager->pump_type() == MessagePumpType::IO;
}

MessagePumpEpoll* CurrentIOThread::Get() {
  CHECK(IsSet());
  return static_cast<MessagePumpEpoll*>(sequence_manager::SequenceManager::GetCurrent()->pump());
}

}  // namespace base
