// What the player and the recorder common wrappers share: the record they
// run their platform object on, their state machine behind a lock, guarded
// references that one thread replaces while the audio thread reads them, the
// posting of their bodies to the "tamrel_audio_api" queue and of their
// events to the SDK main queue (each with a strong reference taken from the
// wrapper's weak self), the cached hardware delay and the first-frame report.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_COMMON_WRAPPER_SUPPORT_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_COMMON_WRAPPER_SUPPORT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "audio/engine2/audio_records.h"
#include "platform/base/bind.h"
#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/time/time.h"
#include "tamrel_base/core/abort_on_check_failure.h"
#include "tamrel_base/frequency_limiter.h"
#include "tamrel_base/state_machine/state_machine.h"

namespace tamrel::audio {

// The queue of the wrappers' bodies.
inline constexpr uint32_t kAudioApiQueueBizId = 100;

// The volume type the default device observer says is in force.
int32_t CurrentSystemVolumeType();
// base::TimeTicks::Now in microseconds, as the wrappers keep start times.
int64_t MonotonicNowUs();

// A wrapper's record: `source`, the device's own rate and channels (0),
// reserved 99, `device`, `volume_type`, trailing -1.
AudioIODeviceInfo MakeCommonWrapperRecord(int32_t source, const AudioDeviceInfo& device,
                                          int32_t volume_type);

// A weak reference that one thread replaces while others read it: a reader
// gets the old or the new reference, never a torn one.
template <typename T>
class GuardedWeakPtr {
 public:
  // Stores `other` unless it names the same live object, or both are empty
  // or gone; true when it stored.
  bool Set(std::weak_ptr<T> other) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<T> stored = ptr_.lock();
    const std::shared_ptr<T> given = other.lock();
    if (stored == given)
      return false;
    ptr_ = std::move(other);
    return true;
  }
  std::shared_ptr<T> Lock() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ptr_.lock();
  }

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<T> ptr_;
};

// A strong reference to a wrapper that must have a shared owner: using one
// without ends the process.
template <typename T>
std::shared_ptr<T> StrongSelf(const std::weak_ptr<T>& weak) {
  std::shared_ptr<T> self = weak.lock();
  if (!self)
    AbortOnCheckFailure();
  return self;
}

// Runs `task` on the "tamrel_audio_api" queue (business id 100), in posting
// order.
void PostToAudioApiQueue(const base::Location& from_here, base::OnceClosure task);

// Runs `body` with a strong reference to the wrapper on the audio API queue,
// or on the SDK main queue.
template <typename T, typename Body>
void PostBodyToAudioApiQueue(const base::Location& from_here, const std::weak_ptr<T>& weak,
                             Body body) {
  PostToAudioApiQueue(from_here, base::BindOnce(std::move(body), StrongSelf(weak)));
}
void PostToMainQueue(const base::Location& from_here, base::OnceClosure task);
template <typename T, typename Body>
void PostEventToMainQueue(const base::Location& from_here, const std::weak_ptr<T>& weak,
                          Body body) {
  PostToMainQueue(from_here, base::BindOnce(std::move(body), StrongSelf(weak)));
}

// A wrapper's state machine and the state its owner's calls decide on,
// behind one lock: the audio IO service starts and stops the wrapper on its
// callers' threads, while the machine's results, the debounced restart and
// idle-run switches come on the SDK main queue. The machine runs DoStart,
// DoRestart and DoStop under the lock; they only post their bodies and must
// not call back into it.
class GuardedStateMachine {
 public:
  explicit GuardedStateMachine(uint32_t bizid) : machine_(bizid) {}

  // Runs `use` (StateMachine&) under the lock and answers what it answers.
  template <typename Use>
  auto Locked(Use use) {
    std::lock_guard<std::mutex> lock(mutex_);
    return use(machine_);
  }
  uint32_t GetState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return machine_.GetState();
  }

 private:
  mutable std::mutex mutex_;
  StateMachine machine_;
};

// The end of a start, stop or restart body, reported to the machine on the
// SDK main queue (at once when already there). A start always succeeds: the
// platform object reports its failures as errors.
void ReportStartResult(const std::shared_ptr<GuardedStateMachine>& machine);
void ReportStopResult(const std::shared_ptr<GuardedStateMachine>& machine);
void ReportRestartResult(const std::shared_ptr<GuardedStateMachine>& machine);

// The debounced restart: the last record pushed reaches `restart` on the SDK
// main queue 200 ms after the last push. The limiter may call `restart`
// until it is destroyed.
using RestartLimiter = FrequencyLimiter<AudioIODeviceInfo>;
inline constexpr int64_t kRestartDebounceMs = 200;
std::unique_ptr<RestartLimiter> MakeRestartLimiter(
    base::RepeatingCallback<void(const AudioIODeviceInfo&)> restart);
void PushRestart(RestartLimiter& limiter, const AudioIODeviceInfo& record);

// The platform object's hardware delay: read on the first data call after a
// first frame (or a start) and then on every 100th; 0 after a stop.
// Refresh runs on the audio thread; the others on any thread.
class HardwareDelayCache {
 public:
  static constexpr uint32_t kRefreshEvery = 100;

  // `read` answers the platform object's delay, or nothing without one.
  template <typename Read>
  void Refresh(Read read) {
    if (counter_ == 0) {
      if (std::optional<uint32_t> delay = read())
        delay_ms_.store(*delay);
    }
    counter_ = (counter_ + 1) % kRefreshEvery;
  }
  void RestartCounting() { counter_ = 0; }
  void Clear() { delay_ms_.store(0); }
  uint32_t Get() const { return delay_ms_.load(); }

 private:
  std::atomic<uint32_t> delay_ms_{0};
  uint32_t counter_ = 0;  // the audio thread's
};

// Logs "<what> first frame, duration(ms):<ms>" always, <ms> counted from
// `since`.
void LogFirstFrame(const char* what, base::TimeTicks since);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_COMMON_WRAPPER_SUPPORT_H_
