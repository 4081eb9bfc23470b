// PtsGenerator: the presentation timestamp (PTS) of captured and played
// audio, an unsigned 32-bit count of milliseconds on the monotonic clock,
// wrapping after 2^32 ms.
//
// Initialize picks the base once: the PTS the previous run saved plus the
// wall-clock time since, when that save is less than 40 minutes old, so that
// timestamps do not jump back over a quick restart; otherwise 1000. The PTS
// and the wall-clock time are saved ("last_pts_time", "last_utc_time", the
// latter in milliseconds since 1601) at Initialize and then by GetPts about
// every 600000 ms of PTS, on the save queue.
//
// GetPts: any thread, also before Initialize (base 0, nothing saved); no lock
// and no store access, as it runs on audio threads for every frame.
// Initialize: any thread; calls after the first warn and change nothing.
// The process's generator is never destroyed; one made for a test must
// outlive the saves it posted.
#ifndef TAMREL_BASE_PTS_GENERATOR_H_
#define TAMREL_BASE_PTS_GENERATOR_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/base/callback.h"
#include "platform/base/memory/ref_counted.h"
#include "platform/base/synchronization/lock.h"
#include "platform/base/time/time.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/file/key_value_store.h"

namespace tamrel {

class PtsGenerator {
 public:
  // Both are asked when needed and must not return null.
  using StoreGetter = base::RepeatingCallback<base::scoped_refptr<KeyValueStore>()>;
  using QueueGetter = base::RepeatingCallback<std::shared_ptr<DispatchQueue>()>;

  static constexpr uint32_t kInitialPts = 1000;
  static constexpr uint32_t kSaveIntervalMs = 600000;
  static constexpr base::TimeDelta kContinueWithin = base::TimeDelta::FromMinutes(40);
  static constexpr char kLastUtcTimeKey[] = "last_utc_time";
  static constexpr char kLastPtsTimeKey[] = "last_pts_time";

  // The process's generator: the global store and the low-priority queue.
  static PtsGenerator& GetInstance();

  PtsGenerator(StoreGetter store_getter, QueueGetter save_queue_getter);
  PtsGenerator(const PtsGenerator&) = delete;
  PtsGenerator& operator=(const PtsGenerator&) = delete;

  void Initialize();
  uint32_t GetPts();

 private:
  // On the save queue, and once inside Initialize before GetPts may post.
  void SaveToStorage(uint32_t pts, int64_t wall_clock_ms);

  const StoreGetter store_getter_;
  const QueueGetter save_queue_getter_;
  base::Lock lock_;  // Initialize only.
  // Written by Initialize before it publishes store_, read by the saves.
  base::scoped_refptr<KeyValueStore> store_holder_;
  // Null until Initialize; GetPts posts saves only when set.
  std::atomic<KeyValueStore*> store_{nullptr};
  std::atomic<uint32_t> base_pts_{0};  // 0: not initialised
  std::atomic<int64_t> start_ticks_us_{0};
  std::atomic<uint32_t> last_saved_pts_{0};  // 0: nothing saved by this process
};

}  // namespace tamrel

#endif  // TAMREL_BASE_PTS_GENERATOR_H_
