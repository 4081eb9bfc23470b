/*
 * Keeps, for each thread, a shared reference to a TaskRunnerHolder in a process-wide thread-local
 * slot, and lets CurrentThreadTaskRunner prefer that holder's runner over the thread's default
 * one. The reference sits in a heap block so the slot's destructor can free it when a thread exits
 * still holding it.
 */
#include "tamrel_base/task_runner_holder.h"

#include "platform/base/task/thread_task_runner_handle.h"
#include "platform/base/threading/thread_local_storage.h"

namespace tamrel {

namespace {

using HolderRef = std::shared_ptr<TaskRunnerHolder>;

void DeleteHolderRef(void* value) {
  delete static_cast<HolderRef*>(value);
}

base::ThreadLocalStorage::Slot& HolderSlot() {
  // A thread that exits without clearing still releases its reference.
  static base::ThreadLocalStorage::Slot* slot = new base::ThreadLocalStorage::Slot(&DeleteHolderRef);
  return *slot;
}

}  // namespace

void SetCurrentTaskRunnerHolder(std::shared_ptr<TaskRunnerHolder> holder) {
  // Clearing first frees any earlier reference, and a null holder leaves the slot empty.
  ClearCurrentTaskRunnerHolder();
  if (holder)
    HolderSlot().Set(new HolderRef(std::move(holder)));
}

void ClearCurrentTaskRunnerHolder() {
  auto* ref = static_cast<HolderRef*>(HolderSlot().Get());
  // The slot is emptied before the delete, so code run by the holder's destructor already finds no
  // current holder.
  HolderSlot().Set(nullptr);
  delete ref;
}

const base::scoped_refptr<base::SingleThreadTaskRunner>& CurrentThreadTaskRunner() {
  if (auto* ref = static_cast<HolderRef*>(HolderSlot().Get()))
    return (*ref)->task_runner();
  return base::ThreadTaskRunnerHandle::Get();
}

bool HasCurrentThreadTaskRunner() {
  return HolderSlot().Get() != nullptr || base::ThreadTaskRunnerHandle::IsSet();
}

}  // namespace tamrel
