// Paces components that compute figures periodically: a 500 ms tick on the
// SDK main queue calls each registered listener every `interval_ms` (a
// multiple of 500; below 500 counts as 500). On a due tick every due
// listener's OnStatusProcessing comes before any OnStatusProcessed. The timer
// runs while at least one listener is registered; removing the last stops it
// and the tick count starts again from 0.
//
// AddListener and RemoveListener are safe from any thread. Listeners are held
// weakly and called on the queue, outside the lock, so they may add or remove
// listeners from inside the call; one that dies unregistered is skipped and
// dropped at the next RemoveListener.
#ifndef TAMREL_BASE_STATISTICS_STATUS_CENTER_DATA_PROCESSING_TIMER_H_
#define TAMREL_BASE_STATISTICS_STATUS_CENTER_DATA_PROCESSING_TIMER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tamrel_base/dispatch_queue.h"

namespace tamrel {

class RepeatingTimer;

class StatusProcessingListener {
 public:
  virtual ~StatusProcessingListener() = default;
  virtual void OnStatusProcessing(uint32_t interval_ms) = 0;
  virtual void OnStatusProcessed(uint32_t interval_ms) = 0;
};

class StatusCenterDataProcessingTimer {
 public:
  static constexpr int64_t kTickMicroseconds = 500000;
  static constexpr uint32_t kTickMs = 500;

  // Ticks on the SDK main queue; made on first use, never destroyed.
  static StatusCenterDataProcessingTimer* GetInstance();

  // Ticks on `queue`, or on the SDK main queue when it is null.
  explicit StatusCenterDataProcessingTimer(std::shared_ptr<DispatchQueue> queue = nullptr);
  ~StatusCenterDataProcessingTimer();
  StatusCenterDataProcessingTimer(const StatusCenterDataProcessingTimer&) = delete;
  StatusCenterDataProcessingTimer& operator=(const StatusCenterDataProcessingTimer&) = delete;

  // Nothing for a gone listener. The same listener with the same interval is
  // registered once; with another interval it gets a second entry.
  void AddListener(std::weak_ptr<StatusProcessingListener> listener, uint32_t interval_ms);
  // Removes every entry of `listener` and every entry whose listener is gone.
  void RemoveListener(StatusProcessingListener* listener);

  // One tick; runs on the timer's queue.
  void OnTick();

  uint64_t tick_count() const;

 private:
  struct Entry {
    std::weak_ptr<StatusProcessingListener> listener;
    uint32_t interval_ms;
  };

  const std::shared_ptr<DispatchQueue> queue_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::shared_ptr<RepeatingTimer> timer_;
  uint64_t tick_count_ = 0;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_STATISTICS_STATUS_CENTER_DATA_PROCESSING_TIMER_H_
