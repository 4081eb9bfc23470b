// Checks every 2 s whether one audio stream delivers audio at the rate of the
// wall clock: the health figure is the milliseconds of audio that arrived per
// 2000 ms of wall time (about 2000 when the stream keeps pace, 0 when it
// stalls), filed in the stream's status slot.
//
// Start, Stop and AddData are safe from any thread; AddData takes no lock and
// is meant for the audio threads. The check runs on the SDK main queue, driven
// by the status-center processing timer. Must be owned by a std::shared_ptr:
// the timer holds it weakly.
#ifndef AUDIO_ENGINE2_STATISTICS_DEVICE_HEALTH_MONITOR_H_
#define AUDIO_ENGINE2_STATISTICS_DEVICE_HEALTH_MONITOR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/engine2/statistics/audio_status_sets.h"
#include "tamrel_base/statistics/status_center_data_processing_timer.h"

namespace tamrel::audio {

class DeviceHealthMonitor final : public StatusProcessingListener,
                                  public std::enable_shared_from_this<DeviceHealthMonitor> {
 public:
  enum Type : int32_t {
    kCapture = 0,       // files capture_health
    kPlayout = 1,       // files playout_health
    kPreprocessor = 2,  // files preprocess_health
  };

  static constexpr uint32_t kCheckIntervalMs = 2000;
  static constexpr int32_t kHealthyFigure = 2000;
  // A check this soon after the first data waits for the next one.
  static constexpr int64_t kFirstDataGuardMs = 500;
  // A started stream without data is reported stalled only after this.
  static constexpr int64_t kNoDataGraceMs = 5000;

  explicit DeviceHealthMonitor(int32_t type);
  ~DeviceHealthMonitor() override;
  DeviceHealthMonitor(const DeviceHealthMonitor&) = delete;
  DeviceHealthMonitor& operator=(const DeviceHealthMonitor&) = delete;

  // Both do nothing when already in that state.
  void Start();
  void Stop();
  // Milliseconds of audio that arrived; ignored while stopped.
  void AddData(int32_t ms);

  int32_t type() const { return type_; }
  bool started() const { return started_.load(std::memory_order_acquire); }
  // The last computed figure; 2000 at start and after stop.
  int32_t health() const { return health_.load(std::memory_order_relaxed); }

  // "capture", "playout", "preprocessor", else "unknown".
  static const char* TypeName(int32_t type);

  // StatusProcessingListener; the check.
  void OnStatusProcessing(uint32_t interval_ms) override;
  void OnStatusProcessed(uint32_t /*interval_ms*/) override {}

 private:
  void Report(uint32_t health);

  std::mutex control_mutex_;  // serialises Start and Stop
  std::atomic<bool> started_{false};
  std::atomic<int64_t> produced_ms_{0};
  std::atomic<int64_t> produced_at_last_check_ms_{0};
  std::atomic<int64_t> first_data_time_ms_{0};  // monotonic; 0 while no data came
  std::atomic<int64_t> last_check_time_ms_{0};
  std::atomic<int32_t> health_{kHealthyFigure};
  std::atomic<int64_t> start_time_ms_{0};
  const int32_t type_;
  CaptureStatusSetHolder capture_status_;
  PlayoutStatusSetHolder playout_status_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_STATISTICS_DEVICE_HEALTH_MONITOR_H_
