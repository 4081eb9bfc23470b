// The pieces of the audio status blackboard: value processors that aggregate
// one period, the status item that runs a processor on the base runtime's
// 2000 ms processing timer, and the typed slot that either keeps the last
// value written or hands every value to its item.
//
// A slot is guarded by its set's reader-writer lock (writes exclusive, reads
// shared); an item has its own mutex, always taken inside the set's lock. The
// timer calls Collect on the SDK main queue and takes only the item's mutex.
// Items must be owned by a std::shared_ptr: the timer holds them weakly.
#ifndef AUDIO_ENGINE2_STATISTICS_AUDIO_STATUS_ITEM_H_
#define AUDIO_ENGINE2_STATISTICS_AUDIO_STATUS_ITEM_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/base/synchronization/lock.h"
#include "tamrel_base/statistics/status_center_data_processing_timer.h"

namespace tamrel::audio {

// One period's aggregate of the values added to it. Not thread-safe.
template <typename T>
class StatusValueProcessor {
 public:
  virtual ~StatusValueProcessor() = default;
  virtual void Add(T value) = 0;
  virtual T Get() const = 0;
  virtual bool HasValue() const = 0;
  virtual void Reset() = 0;
};

// sum / count, unsigned; 0 when empty.
class MeanProcessor final : public StatusValueProcessor<uint32_t> {
 public:
  void Add(uint32_t value) override;
  uint32_t Get() const override;
  bool HasValue() const override { return count_ > 0; }
  void Reset() override;

 private:
  uint32_t sum_ = 0;
  uint32_t count_ = 0;
};

// The largest value; 0 when empty (callers ask HasValue first).
class MaxProcessor final : public StatusValueProcessor<uint32_t> {
 public:
  void Add(uint32_t value) override;
  uint32_t Get() const override { return has_value_ ? max_ : 0; }
  bool HasValue() const override { return has_value_; }
  void Reset() override { has_value_ = false; }

 private:
  bool has_value_ = false;
  uint32_t max_ = 0;
};

// sum / count, signed; 0 when empty.
class SignedMeanProcessor final : public StatusValueProcessor<int32_t> {
 public:
  void Add(int32_t value) override;
  int32_t Get() const override;
  bool HasValue() const override { return count_ > 0; }
  void Reset() override;

 private:
  int32_t sum_ = 0;
  int32_t count_ = 0;
};

// Aggregates the values of each 2000 ms period; readers see the last complete
// period's aggregate. Any thread; see the file comment for the locks.
template <typename T>
class StatusItem final : public StatusProcessingListener,
                         public std::enable_shared_from_this<StatusItem<T>> {
 public:
  static constexpr uint32_t kIntervalMs = 2000;

  explicit StatusItem(std::unique_ptr<StatusValueProcessor<T>> processor)
      : processor_(std::move(processor)) {}

  // Into the running period; the first value registers the item with the
  // processing timer.
  void Add(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    processor_->Add(value);
    ArmProcessingTimer();
  }
  std::optional<T> collected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return collected_;
  }
  // Forgets the last aggregate and the running period.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    collected_.reset();
    processor_->Reset();
  }
  // Ends the period: its aggregate becomes the collected value, or nothing
  // when no value came.
  void Collect() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (processor_->HasValue()) {
      collected_ = processor_->Get();
      processor_->Reset();
    } else {
      collected_.reset();
    }
  }
  // Takes the item off the processing timer when it is on it.
  void Unregister() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!registered_)
      return;
    registered_ = false;
    StatusCenterDataProcessingTimer::GetInstance()->RemoveListener(this);
  }

  void OnStatusProcessing(uint32_t /*interval_ms*/) override { Collect(); }
  void OnStatusProcessed(uint32_t /*interval_ms*/) override {}

 private:
  void ArmProcessingTimer() {
    if (registered_)
      return;
    registered_ = true;
    StatusCenterDataProcessingTimer::GetInstance()->AddListener(this->weak_from_this(),
                                                                kIntervalMs);
  }

  mutable std::mutex mutex_;
  std::unique_ptr<StatusValueProcessor<T>> processor_;
  std::optional<T> collected_;
  bool registered_ = false;
};

// One value of a status set. Any thread.
template <typename T>
class StatusSlot {
 public:
  explicit StatusSlot(base::subtle::ReadWriteLock* lock) : lock_(lock) {}
  ~StatusSlot() {
    if (item_)
      item_->Unregister();
  }
  StatusSlot(const StatusSlot&) = delete;
  StatusSlot& operator=(const StatusSlot&) = delete;

  // With an item, the value joins its period; otherwise it is kept.
  void Set(const T& value) {
    base::subtle::AutoWriteLock lock(*lock_);
    if (item_)
      item_->Add(value);
    else
      pending_ = value;
  }
  // The item's last aggregate, or the kept value; else `default_value`.
  T GetValue(const T& default_value = T()) const {
    return GetOptional().value_or(default_value);
  }
  std::optional<T> GetOptional() const {
    base::subtle::AutoReadLock lock(*lock_);
    if (item_)
      return item_->collected();
    return pending_;
  }
  void Clear() {
    base::subtle::AutoWriteLock lock(*lock_);
    if (item_)
      item_->Clear();
    pending_.reset();
  }
  // Replaces the item; the old one leaves the processing timer.
  void Attach(std::shared_ptr<StatusItem<T>> item) {
    base::subtle::AutoWriteLock lock(*lock_);
    if (item_)
      item_->Unregister();
    item_ = std::move(item);
  }

 private:
  base::subtle::ReadWriteLock* const lock_;
  std::optional<T> pending_;
  std::shared_ptr<StatusItem<T>> item_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_STATISTICS_AUDIO_STATUS_ITEM_H_
