// Property listeners of the simulated hardware and their delivery on the
// notification thread.
#include <algorithm>
#include <utility>

#include "platform/audio_hw_sim/hardware.h"
#include "platform/base/bind.h"
#include "platform/base/check.h"
#include "platform/base/location.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/thread.h"

namespace audio_hw_sim {

OSStatus Hardware::AddPropertyListener(AudioObjectID object,
                                       const AudioObjectPropertyAddress* address,
                                       AudioObjectPropertyListenerProc proc, void* client_data) {
  base::AutoLock lock(lock_);
  // The call is counted before anything is checked, so refused calls are counted too; a null
  // address is counted under kAnySelector.
  CountLocked(Call::kAddPropertyListener, address ? address->mSelector : kAnySelector);
  if (address == nullptr || proc == nullptr)
    return kAudioHardwareIllegalOperationError;
  if (PropertiesLocked(object) == nullptr)
    return kAudioHardwareBadObjectError;
  // Duplicates are not rejected: adding the same object, key, procedure and client data twice
  // stores two entries, and ListenerCount counts both.
  registrations_.push_back({object, KeyOf(*address), proc, client_data});
  // This starts the notification thread on the first successful registration; later calls reuse
  // the thread that is already running.
  NotificationThreadLocked();
  return kAudioHardwareNoError;
}

OSStatus Hardware::RemovePropertyListener(AudioObjectID object,
                                          const AudioObjectPropertyAddress* address,
                                          AudioObjectPropertyListenerProc proc, void* client_data) {
  base::AutoLock lock(lock_);
  CountLocked(Call::kRemovePropertyListener, address ? address->mSelector : kAnySelector);
  if (address == nullptr || proc == nullptr)
    return kAudioHardwareIllegalOperationError;
  // A registration matches only when all four parts are equal: the object, the address key, the
  // procedure and the client data.
  const Registration registration{object, KeyOf(*address), proc, client_data};
  // Only the first equal entry is erased, so after two identical adds, one remove leaves one
  // registration.
  auto it = std::find(registrations_.begin(), registrations_.end(), registration);
  if (it == registrations_.end())
    return kAudioHardwareIllegalOperationError;
  registrations_.erase(it);
  return kAudioHardwareNoError;
}

// The caller holds lock_. While any coalescing scope is open, the change is only recorded for
// EndCoalescing to merge; otherwise it becomes a one-key batch at once.
void Hardware::NotifyLocked(AudioObjectID object, const PropertyKey& key) {
  if (coalescing_depth_ > 0) {
    gathered_.push_back({object, key});
    return;
  }
  QueueBatchLocked(object, {key});
}

// One delivery per procedure and client data, with every changed address its
// registrations on `object` cover, in the order of registration.
void Hardware::QueueBatchLocked(AudioObjectID object, const std::vector<PropertyKey>& keys) {
  // The batch carries the generation current at queue time, and DeliverBatch drops it if
  // notification_generation_ differs when it runs.
  Batch batch{notification_generation_, object, {}};
  // Example: one procedure with client data P is registered for devices and then for default
  // output, and both keys changed. The loop gives one delivery for P with keys [devices, default
  // output], in registration order. A second identical devices registration adds no delivery and
  // no repeated key.
  for (const Registration& registration : registrations_) {
    if (registration.object != object ||
        std::find(keys.begin(), keys.end(), registration.key) == keys.end())
      continue;
    auto delivery =
        std::find_if(batch.deliveries.begin(), batch.deliveries.end(), [&](const Delivery& d) {
          return d.proc == registration.proc && d.client_data == registration.client_data;
        });
    if (delivery == batch.deliveries.end()) {
      batch.deliveries.push_back({registration.proc, registration.client_data, {}});
      delivery = batch.deliveries.end() - 1;
    }
    if (std::find(delivery->keys.begin(), delivery->keys.end(), registration.key) ==
        delivery->keys.end())
      delivery->keys.push_back(registration.key);
  }
  // If no registration matches, nothing is posted, and nothing is held even while paused.
  if (batch.deliveries.empty())
    return;
  // Held batches keep the listener set they had when queued; removals made before they run are
  // applied only in DeliverBatch.
  if (paused_) {
    held_.push_back(std::move(batch));
    return;
  }
  // The task holds this Hardware as a raw pointer, so the Hardware must stay alive until the
  // posted task has run.
  NotificationThreadLocked()->task_runner()->PostTask(
      FROM_HERE, base::BindOnce(&Hardware::DeliverBatch, base::Unretained(this), std::move(batch)));
}

// DeliverBatch runs on the notification thread and takes lock_ only to check and filter. The
// procedures are then called with the lock released, so they may call Hardware methods that take
// lock_.
void Hardware::DeliverBatch(Batch batch) {
  {
    base::AutoLock lock(lock_);
    // A stale generation drops the whole batch, late delivery included.
    if (batch.generation != notification_generation_)
      return;
    // A key survives only if its exact registration still exists. A listener removed after
    // queuing, for example while paused, therefore gets nothing, unless late delivery skips this
    // filter.
    if (!late_delivery_) {
      // Only what is still registered.
      for (Delivery& delivery : batch.deliveries) {
        std::erase_if(delivery.keys, [&](const PropertyKey& key) {
          const Registration registration{batch.object, key, delivery.proc, delivery.client_data};
          return std::find(registrations_.begin(), registrations_.end(), registration) ==
                 registrations_.end();
        });
      }
    }
  }
  for (const Delivery& delivery : batch.deliveries) {
    // A delivery whose keys were all filtered out is skipped, so a procedure is never called with
    // a count of zero.
    if (delivery.keys.empty())
      continue;
    std::vector<AudioObjectPropertyAddress> addresses;
    // The addresses are rebuilt from the stored keys and live only for the duration of this call.
    for (const PropertyKey& key : delivery.keys)
      addresses.push_back({key.selector, key.scope, key.element});
    delivery.proc(batch.object, static_cast<UInt32>(addresses.size()), addresses.data(),
                  delivery.client_data);
  }
}

// An unknown object returns false. Any known object notifies, even when no value changed.
bool Hardware::Notify(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  base::AutoLock lock(lock_);
  if (PropertiesLocked(object) == nullptr)
    return false;
  NotifyLocked(object, KeyOf(address));
  return true;
}

// Every registration on the object is counted, duplicates included.
size_t Hardware::ListenerCount(AudioObjectID object) {
  base::AutoLock lock(lock_);
  return static_cast<size_t>(
      std::count_if(registrations_.begin(), registrations_.end(),
                    [object](const Registration& r) { return r.object == object; }));
}

// DeliverBatch reads this flag when it runs, not when the batch is queued, so changing it also
// affects batches already posted.
void Hardware::SetLateDelivery(bool late) {
  base::AutoLock lock(lock_);
  late_delivery_ = late;
}

// Only batches queued after this call are held; tasks already posted still run.
void Hardware::PauseNotifications() {
  base::AutoLock lock(lock_);
  paused_ = true;
}

void Hardware::ResumeNotifications() {
  base::AutoLock lock(lock_);
  paused_ = false;
  // Held batches are posted in the order they were queued. The moved-from batches are then dropped
  // by the clear below.
  for (Batch& batch : held_) {
    NotificationThreadLocked()->task_runner()->PostTask(
        FROM_HERE,
        base::BindOnce(&Hardware::DeliverBatch, base::Unretained(this), std::move(batch)));
  }
  held_.clear();
}

void Hardware::BeginCoalescing() {
  base::AutoLock lock(lock_);
  // Scopes nest: each BeginCoalescing needs its own EndCoalescing before anything is flushed.
  ++coalescing_depth_;
}

void Hardware::EndCoalescing() {
  base::AutoLock lock(lock_);
  // An EndCoalescing at depth zero is ignored, and only the outermost one flushes the gathered
  // changes.
  if (coalescing_depth_ == 0 || --coalescing_depth_ > 0)
    return;
  std::vector<Change> changes = std::move(gathered_);
  // A moved-from vector has valid but unspecified contents, so the clear leaves gathered_
  // certainly empty for the next scope.
  gathered_.clear();
  // One batch per object, objects in the order they first changed.
  std::vector<AudioObjectID> objects;
  for (const Change& change : changes) {
    if (std::find(objects.begin(), objects.end(), change.object) == objects.end())
      objects.push_back(change.object);
  }
  for (AudioObjectID object : objects) {
    std::vector<PropertyKey> keys;
    for (const Change& change : changes) {
      if (change.object == object && std::find(keys.begin(), keys.end(), change.key) == keys.end())
        keys.push_back(change.key);
    }
    QueueBatchLocked(object, keys);
  }
}

base::Thread* Hardware::NotificationThreadLocked() {
  // The thread is created and started on first use and then reused. The caller holds lock_, so two
  // callers cannot both create it.
  if (!notification_thread_) {
    notification_thread_ = std::make_unique<base::Thread>("sim_hal_notify");
    notification_thread_->Start();
  }
  return notification_thread_.get();
}

void Hardware::FlushNotifications() {
  base::scoped_refptr<base::SingleThreadTaskRunner> runner;
  {
    base::AutoLock lock(lock_);
    // The lock is released before waiting, so delivery tasks, which take lock_, can still run.
    runner = NotificationThreadLocked()->task_runner();
  }
  // Waiting from the notification thread itself would block on a task queued behind the current
  // one; the CHECK stops that.
  CHECK(!runner->RunsTasksInCurrentSequence());
  base::WaitableEvent done;
  runner->PostTask(
      FROM_HERE, base::BindOnce(&base::WaitableEvent::Signal, base::Unretained(&done)));
  // The task runner runs tasks in post order, so on return every task posted before this one has
  // run. Batches still held by a pause are not among them.
  done.Wait();
}

base::PlatformThreadId Hardware::NotificationThreadId() {
  base::Thread* thread;
  {
    base::AutoLock lock(lock_);
    // This also starts the thread if nothing has started it yet, so the id is always that of a
    // running thread.
    thread = NotificationThreadLocked();
  }
  return thread->GetThreadId();
}

}  // namespace audio_hw_sim
