/*
 * Fans out the IO service's per-type calls to the health monitors and working-status printers
 * built in the constructor, and accumulates playout processing time into 2000 ms periods. Start
 * and Stop choose objects by IO type, with capture also driving the preprocessor monitor. Stopping
 * capture only raises an atomic flag. The next AddPlayoutProcessTime consumes it and clears its
 * own counters, so the counters stay with their single caller.
 */
#include "audio/engine2/statistics/audio_io_statistics.h"

#include <algorithm>

namespace tamrel::audio {

AudioIOStatistics::AudioIOStatistics()
    : capture_monitor_(std::make_shared<DeviceHealthMonitor>(DeviceHealthMonitor::kCapture)),
      playout_monitor_(std::make_shared<DeviceHealthMonitor>(DeviceHealthMonitor::kPlayout)),
      preprocess_monitor_(
          std::make_shared<DeviceHealthMonitor>(DeviceHealthMonitor::kPreprocessor)),
      capture_printer_(
          std::make_shared<IoWorkingStatusPrinter>(IoWorkingStatusPrinter::kCapture)),
      playout_printer_(
          std::make_shared<IoWorkingStatusPrinter>(IoWorkingStatusPrinter::kPlayout)) {}

AudioIOStatistics::~AudioIOStatistics() = default;

void AudioIOStatistics::Start(int32_t io_type) {
  if (io_type == kPlayout) {
    playout_monitor_->Start();
    playout_printer_->Start();
  } else if (io_type == kCapture) {
    capture_monitor_->Start();
    capture_printer_->Start();
    preprocess_monitor_->Start();
  }
}

void AudioIOStatistics::Stop(int32_t io_type) {
  if (io_type == kPlayout) {
    playout_monitor_->Stop();
    playout_printer_->Stop();
  } else if (io_type == kCapture) {
    capture_monitor_->Stop();
    capture_printer_->Stop();
    preprocess_monitor_->Stop();
    process_time_reset_pending_.store(true, std::memory_order_release);
  }
}

void AudioIOStatistics::AddData(int32_t io_type, int32_t ms) {
  switch (io_type) {
    case kCapture:
      capture_monitor_->AddData(ms);
      capture_printer_->AddData(ms);
      break;
    case kProcessedCapture:
      preprocess_monitor_->AddData(ms);
      break;
    case kPlayout:
      playout_monitor_->AddData(ms);
      playout_printer_->AddData(ms);
      break;
    // Unknown types, such as 3, are dropped without error.
    default:
      break;
  }
}

void AudioIOStatistics::OnDeviceStarted(const AudioIODeviceInfo& device) {
  // Any other source, such as the loopback recorder, changes no printer.
  if (device.source == kAudioIOSourceRecorder)
    capture_printer_->SetDevice(device);
  else if (device.source == kAudioIOSourcePlayer)
    playout_printer_->SetDevice(device);
}

void AudioIOStatistics::AddPlayoutProcessTime(int32_t elapsed_ms, float played_ms) {
  // exchange clears the flag as it reads it, so several Stops before one call cause one reset.
  if (process_time_reset_pending_.exchange(false, std::memory_order_acquire)) {
    played_ms_ = 0.0f;
    process_time_ms_ = 0;
  }
  played_ms_ += played_ms;
  process_time_ms_ += elapsed_ms;
  // Strictly greater: 1000 + 1000 files nothing, and a further 10 makes 2010, which files 3 + 3 +
  // 4 = 10 and carries 10 ms.
  if (played_ms_ > kPlayoutReportPeriodMs) {
    played_ms_ -= kPlayoutReportPeriodMs;
    if (auto set = playout_status_.Get())
      set->playout_process_time.Set(static_cast<uint32_t>(std::max(process_time_ms_, 0)));
    process_time_ms_ = 0;
  }
}

}  // namespace tamrel::audio
