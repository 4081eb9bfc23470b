// The audio IO service's delivery statistics: a health monitor per stream
// (raw capture, processed capture, playout), a working-status printer for the
// capture and playout endpoints, and the time playout requests take per
// 2000 ms of audio played.
//
// IO types: 0 capture (raw recorder audio), 1 processed capture (preprocessor
// output), 2 playout; other values are ignored. Start, Stop and
// OnDeviceStarted come from the service's control threads; AddData from the
// audio threads (no lock); AddPlayoutProcessTime from the render thread under
// the service's playout mutex.
#ifndef AUDIO_ENGINE2_STATISTICS_AUDIO_IO_STATISTICS_H_
#define AUDIO_ENGINE2_STATISTICS_AUDIO_IO_STATISTICS_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/engine2/audio_records.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "audio/engine2/statistics/device_health_monitor.h"
#include "audio/engine2/statistics/io_working_status_printer.h"

namespace tamrel::audio {

class AudioIOStatistics {
 public:
  enum IOType : int32_t {
    kCapture = 0,
    kProcessedCapture = 1,
    kPlayout = 2,
  };

  static constexpr float kPlayoutReportPeriodMs = 2000.0f;

  AudioIOStatistics();
  ~AudioIOStatistics();
  AudioIOStatistics(const AudioIOStatistics&) = delete;
  AudioIOStatistics& operator=(const AudioIOStatistics&) = delete;

  // 0 starts the capture and preprocessor monitors and the capture printer;
  // 2 the playout monitor and printer.
  void Start(int32_t io_type);
  // As Start; stopping capture also drops the playout process time gathered
  // so far.
  void Stop(int32_t io_type);
  void AddData(int32_t io_type, int32_t ms);
  // The recorder's device goes to the capture printer, the player's to the
  // playout printer.
  void OnDeviceStarted(const AudioIODeviceInfo& device);
  // Files the processing milliseconds of every 2000 ms of audio played as
  // playout_process_time.
  void AddPlayoutProcessTime(int32_t elapsed_ms, float played_ms);

  const std::shared_ptr<DeviceHealthMonitor>& capture_monitor() const { return capture_monitor_; }
  const std::shared_ptr<DeviceHealthMonitor>& playout_monitor() const { return playout_monitor_; }
  const std::shared_ptr<DeviceHealthMonitor>& preprocess_monitor() const {
    return preprocess_monitor_;
  }

 private:
  // Touched only by AddPlayoutProcessTime's caller; Stop asks for a reset,
  // which that caller carries out, so neither side locks.
  float played_ms_ = 0.0f;
  int32_t process_time_ms_ = 0;
  std::atomic<bool> process_time_reset_pending_{false};

  const std::shared_ptr<DeviceHealthMonitor> capture_monitor_;
  const std::shared_ptr<DeviceHealthMonitor> playout_monitor_;
  const std::shared_ptr<DeviceHealthMonitor> preprocess_monitor_;
  const std::shared_ptr<IoWorkingStatusPrinter> capture_printer_;
  const std::shared_ptr<IoWorkingStatusPrinter> playout_printer_;
  PlayoutStatusSetHolder playout_status_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_STATISTICS_AUDIO_IO_STATISTICS_H_
