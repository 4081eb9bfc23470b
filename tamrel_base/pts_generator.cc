/*
 * Produces the 32-bit millisecond PTS. Initialize reads the saved PTS and wall-clock time under
 * lock_, picks a base, saves once and only then publishes store_. GetPts adds the monotonic
 * milliseconds since Initialize to that base. Once store_ is set, GetPts posts a save whenever the
 * PTS is at least kSaveIntervalMs past the last saved one. SaveToStorage checks that distance
 * again on the save queue, so a burst of posts stores only once. The shared values are atomics, so
 * GetPts needs no lock.
 */
#include "tamrel_base/pts_generator.h"

#include <limits>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "tamrel_base/file/persist_storage.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"

namespace tamrel {

namespace {

// The count starts at 1601, so dividing by 1000 gives the unit stored under kLastUtcTimeKey.
int64_t WallClockMicroseconds() {
  return base::Time::Now().ToDeltaSinceWindowsEpoch().InMicroseconds();
}

base::scoped_refptr<KeyValueStore> GlobalStore() {
  return PersistStorage::Get(PersistStorage::kGlobalDomain);
}

// How far `pts` is past `last`, modulo 2^32. Plain `pts >= last + interval`
// breaks near the wrap: `last + interval` wraps to a small number, and every
// frame of the last ten minutes before it would post and store a save.
uint32_t Since(uint32_t pts, uint32_t last) {
  return pts - last;
}

}  // namespace

// A function-local static is built only once, even when several threads make the first call at the
// same time.
PtsGenerator& PtsGenerator::GetInstance() {
  static PtsGenerator* const instance =
      new PtsGenerator(base::BindRepeating(&GlobalStore), base::BindRepeating(&LowPriorityQueue));
  return *instance;
}

PtsGenerator::PtsGenerator(StoreGetter store_getter, QueueGetter save_queue_getter)
    : store_getter_(std::move(store_getter)), save_queue_getter_(std::move(save_queue_getter)) {}

void PtsGenerator::Initialize() {
  // The store is fetched before lock_ is taken, so the getter never runs under the lock; a
  // repeated call fetches it and then drops it.
  base::scoped_refptr<KeyValueStore> store = store_getter_.Run();
  base::AutoLock lock(lock_);
  // Every base this method stores is at least kInitialPts, so a nonzero value means an earlier
  // call has finished.
  if (base_pts_.load(std::memory_order_relaxed) != 0) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "PTS generator has been Initialized");
    return;
  }
  const base::TimeTicks start = base::TimeTicks::Now();
  const int64_t now_us = WallClockMicroseconds();

  uint64_t saved_ms = 0;
  uint32_t saved_pts = 0;
  store->GetUInt64(kLastUtcTimeKey, &saved_ms);
  store->GetUInt32(kLastPtsTimeKey, &saved_pts);
  // A saved value above kMaxMs would overflow when turned into microseconds. It is pinned to
  // INT64_MAX instead, which makes the elapsed time negative, so the base is 1000 and the wrap
  // warning is logged. A missing time reads as 0, so the elapsed time is far more than 40 minutes.
  constexpr int64_t kMaxMs = std::numeric_limits<int64_t>::max() / base::kMicrosecondsPerMillisecond;
  const int64_t saved_us = saved_ms > static_cast<uint64_t>(kMaxMs)
                               ? std::numeric_limits<int64_t>::max()
                               : static_cast<int64_t>(saved_ms) * base::kMicrosecondsPerMillisecond;
  int64_t elapsed_us;
  // An overflowing difference is treated like a save from the future.
  if (__builtin_sub_overflow(now_us, saved_us, &elapsed_us))
    elapsed_us = -1;

  uint32_t base_pts = kInitialPts;
  if (elapsed_us < 0) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "UTC time wrap around");
  } else if (elapsed_us < kContinueWithin.InMicroseconds()) {
    // Saved 5,000,000 and 60 s ago gives 5,060,000. The addition wraps modulo 2^32, so 0xFFFFFFFF
    // - 9,999 plus 60,000 gives 50,000.
    base_pts = saved_pts + static_cast<uint32_t>(elapsed_us / base::kMicrosecondsPerMillisecond);
    // A saved PTS of 0 from 0.5 s ago gives 500, which is raised here to 1000.
    if (base_pts <= kInitialPts)
      base_pts = kInitialPts;
  }

  store_holder_ = store;
  // The release store of base_pts_ orders this store before it, so a GetPts that acquires the new
  // base also sees this start.
  start_ticks_us_.store(start.ToInternalValue(), std::memory_order_relaxed);
  base_pts_.store(base_pts, std::memory_order_release);
  SaveToStorage(base_pts, now_us / base::kMicrosecondsPerMillisecond);
  // Only now may GetPts post saves, so this first one never races them.
  store_.store(store.get(), std::memory_order_release);
}

uint32_t PtsGenerator::GetPts() {
  const uint32_t base_pts = base_pts_.load(std::memory_order_acquire);
  const int64_t start_us = start_ticks_us_.load(std::memory_order_relaxed);
  // Before Initialize the start is 0 and the base is 0, so the PTS is the ticks clock itself in
  // milliseconds.
  const int64_t elapsed_ms = (base::TimeTicks::Now().ToInternalValue() - start_us) /
                             base::kMicrosecondsPerMillisecond;
  // Truncating to 32 bits and adding unsigned values make the PTS wrap after 2^32 ms.
  const uint32_t pts = base_pts + static_cast<uint32_t>(elapsed_ms);
  if (store_.load(std::memory_order_acquire) &&
      Since(pts, last_saved_pts_.load(std::memory_order_relaxed)) >= kSaveIntervalMs) {
    // The wall-clock time is taken when the save is posted, so the stored pair matches this PTS
    // even if the task runs later.
    const int64_t wall_clock_ms = WallClockMicroseconds() / base::kMicrosecondsPerMillisecond;
    // On the save queue's own thread the save runs at once; on any other thread it is posted.
    // Unretained needs the generator to outlive the task.
    save_queue_getter_.Run()->RunOrPostTask(
        FROM_HERE, base::BindOnce(&PtsGenerator::SaveToStorage, base::Unretained(this), pts,
                                  wall_clock_ms));
  }
  return pts;
}

void PtsGenerator::SaveToStorage(uint32_t pts, int64_t wall_clock_ms) {
  // Several frames may have posted before the first of their saves ran.
  const uint32_t last = last_saved_pts_.load(std::memory_order_relaxed);
  // With posts at PTS 601,000, 601,020 and 601,040, the first stores 601,000. The other two see
  // distances of 20 and 40 ms and return, so one flush happens.
  if (last != 0 && Since(pts, last) < kSaveIntervalMs)
    return;
  last_saved_pts_.store(pts, std::memory_order_relaxed);
  // Each save writes both keys and then flushes once, and the tests count those flushes.
  store_holder_->SetUInt64(kLastUtcTimeKey, static_cast<uint64_t>(wall_clock_ms));
  store_holder_->SetUInt32(kLastPtsTimeKey, pts);
  store_holder_->Flush();
}

}  // namespace tamrel
