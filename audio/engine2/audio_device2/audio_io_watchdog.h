// The audio IO watchdog: watches one running capture or playout stream for
// too little (or too much) data and for a frozen microphone level, and tells
// its owner, deciding whether a restart is allowed.
//
// Threads: Start comes from the owner's control sequence, which must have a
// task runner; the 1 s tick runs there. Stop comes from there too, or from
// any thread (an owner going away): the ticking then ends on that sequence.
// OnAudioData comes from the device's IO thread and neither locks nor
// allocates. Reports are posted to the SDK main queue, bound weakly: one
// whose watchdog or owner is gone by then is dropped. The watchdog may be
// destroyed on any thread.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_IO_WATCHDOG_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_IO_WATCHDOG_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "audio/engine2/audio_level_meter.h"
#include "audio/engine2/audio_records.h"
#include "platform/base/memory/ref_counted.h"
#include "platform/base/task/single_thread_task_runner.h"
#include "platform/base/time/time.h"
#include "platform/base/timer/timer.h"

namespace tamrel::audio {

class AudioIOWatchdogObserver {
 public:
  // On the SDK main queue.
  virtual void OnAudioIOAbnormal(const AudioIODeviceInfo& device, bool restart_allowed) = 0;
  virtual void OnAudioIOEnergyConstant(const AudioIODeviceInfo& device, bool restart_allowed) = 0;

 protected:
  virtual ~AudioIOWatchdogObserver() = default;
};

class AudioIOWatchdog {
 public:
  static constexpr base::TimeDelta kTickInterval = base::TimeDelta::FromSeconds(1);
  // Check results.
  static constexpr int32_t kNormal = 0;
  static constexpr int32_t kAbnormal = 2;

  ~AudioIOWatchdog();
  AudioIOWatchdog(const AudioIOWatchdog&) = delete;
  AudioIOWatchdog& operator=(const AudioIOWatchdog&) = delete;

  // Nothing when started already, or for a Custom IO device or an
  // application recorder.
  void Start(const AudioIODeviceInfo& device);
  void Stop();
  // Interleaved int16.
  void OnAudioData(const void* data, uint32_t bytes, int32_t sample_rate, int32_t channels);

  // The restart decision a report carries, taken now (and remembered when
  // it allows one). The tick's sequence.
  bool DecideRestartAllowedForTesting() { return DecideRestartAllowed(); }

 private:
  friend std::shared_ptr<AudioIOWatchdog> MakeAudioIOWatchdog(
      std::weak_ptr<AudioIOWatchdogObserver> owner);

  explicit AudioIOWatchdog(std::weak_ptr<AudioIOWatchdogObserver> owner);

  void Tick();
  // On the tick's sequence.
  void StopTicking();
  void RestartWindow();
  // Checks the window and keeps the result, unless this check is skipped.
  void RecordCheckResult();
  int32_t CheckWindow();
  void Judge(bool in_background);
  bool DecideRestartAllowed();
  void CheckEnergy(int16_t peak);
  AudioIODeviceInfo device() const;

  std::weak_ptr<AudioIOWatchdog> weak_self_;
  const std::weak_ptr<AudioIOWatchdogObserver> owner_;

  // Written by Start; read there, by the tick and (to report) the IO thread.
  mutable std::mutex device_mutex_;
  AudioIODeviceInfo device_;
  std::atomic<int32_t> source_type_{kAudioIOSourceRecorder};

  // The control sequence's. Handed back to its runner to die there.
  std::unique_ptr<base::RepeatingTimer> timer_ = std::make_unique<base::RepeatingTimer>();
  base::scoped_refptr<base::SingleThreadTaskRunner> timer_runner_;

  // Shared between the IO thread and the tick.
  std::atomic<bool> started_{false};
  std::atomic<uint32_t> window_bytes_{0};
  std::atomic<uint32_t> tick_count_{0};
  std::atomic<int64_t> window_start_ms_{0};
  std::atomic<int32_t> sample_rate_{0};
  std::atomic<int32_t> channels_{0};

  // The tick's.
  int32_t abnormal_count_ = 0;
  std::deque<int32_t> results_;  // newest first
  bool skip_next_check_ = true;
  bool in_background_ = false;
  base::TimeTicks last_restart_time_;

  // The IO thread's.
  int16_t last_peak_ = 0;
  uint32_t same_peak_count_ = 0;
  base::TimeTicks last_energy_report_;
  AudioLevelMeter level_meter_;
};

// A watchdog reporting to `owner`, with its weak self reference set.
std::shared_ptr<AudioIOWatchdog> MakeAudioIOWatchdog(std::weak_ptr<AudioIOWatchdogObserver> owner);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_IO_WATCHDOG_H_
