// The capture and playout paths of the audio IO service and its periodic
// process-time report.
#include <cstring>
#include <set>

#include "audio/engine2/io_service/audio_io_service_impl.h"
#include "audio/engine2/io_service/audio_io_service_log.h"
#include "platform/base/bind.h"
#include "tamrel_base/logger/log_filter.h"
#include "tamrel_base/logger/log_stream.h"
#include "tamrel_base/main_queue.h"

namespace tamrel::audio {

namespace {

std::shared_ptr<const LogFilterDescription> RangeFilter(int32_t value,
                                                        std::set<int32_t> bounds) {
  return std::make_shared<ValueRangeChangedFilterDescription<int32_t>>(value, std::move(bounds));
}

}  // namespace

void AudioIOServiceImpl::OnCapturedData(int32_t /*sample_rate*/, int32_t /*channels*/,
                                        const void* /*data*/, int64_t /*bytes*/,
                                        uint32_t /*timestamp_ms*/, uint64_t identity) {
  std::lock_guard<std::mutex> lock(capture_mutex_);
  if (identity != recorder_identity_)
    return;
}

void AudioIOServiceImpl::OnPlayoutDataRequest(int32_t /*sample_rate*/, int32_t /*channels*/,
                                              void* buffer, int64_t bytes, uint64_t /*identity*/,
                                              bool /*async_allowed*/) {
  std::lock_guard<std::mutex> lock(playout_mutex_);
  if (buffer && bytes > 0)
    std::memset(buffer, 0, static_cast<size_t>(bytes));
}

void AudioIOServiceImpl::OnAfter3A(const std::shared_ptr<AudioFrame>& /*frame*/) {}

void AudioIOServiceImpl::OnCaptureProcessed(const std::shared_ptr<AudioFrame>& /*frame*/) {}

void AudioIOServiceImpl::OnEarMonitoringData(AudioFrame* /*frame*/) {}

void AudioIOServiceImpl::OnRemoteStreamBeforeVolumeAdjust(AudioFrame* /*frame*/,
                                                          const std::string& /*track_id*/) {}

void AudioIOServiceImpl::OnRemoteStreamAfterVolumeAdjust(AudioFrame* /*frame*/,
                                                         const std::string& /*track_id*/) {}

void AudioIOServiceImpl::OnSingleBgmPlayout(AudioFrame* /*frame*/,
                                            const std::string& /*track_id*/) {}

void AudioIOServiceImpl::ScheduleProcessTimeReport() {
  std::lock_guard<std::mutex> lock(report_mutex_);
  if (report_task_)
    return;
  report_task_ = std::make_unique<base::WeakPtrFactory<AudioIOServiceImpl>>(this);
  PostProcessTimeTaskLocked(kFirstReportDelay);
}

void AudioIOServiceImpl::CancelProcessTimeReport() {
  std::lock_guard<std::mutex> lock(report_mutex_);
  if (!report_task_)
    return;
  report_task_->InvalidateWeakPtrs();
  report_task_.reset();
}

void AudioIOServiceImpl::PostProcessTimeTaskLocked(base::TimeDelta delay) {
  PostDelayedTaskToMainQueue(
      FROM_HERE,
      base::BindOnce(
          [](std::weak_ptr<AudioIOServiceImpl> weak_self,
             base::WeakPtr<AudioIOServiceImpl> task) {
            if (std::shared_ptr<AudioIOServiceImpl> self = weak_self.lock())
              self->DoPrintProcessTimeTask(task);
          },
          weak_self_, report_task_->GetWeakPtr()),
      delay);
}

void AudioIOServiceImpl::DoPrintProcessTimeTask(const base::WeakPtr<AudioIOServiceImpl>& task) {
  {
    // Cancelation invalidates under this lock, so the answer is exact here.
    std::lock_guard<std::mutex> lock(report_mutex_);
    if (!task.MaybeValid())
      return;
  }
  const int32_t output_tracks = preprocessor_->GetOutputTrackCount();
  const int32_t input_tracks = mixer_->GetTrackCount();
  if (output_tracks == 0 && input_tracks == 0) {
    CancelProcessTimeReport();
    return;
  }
  if (output_tracks > 0 && ShouldCreateLogMessage(LOG_INFO)) {
    const int32_t process_ms = static_cast<int32_t>(preprocessor_->GetAverageProcessTimeMs());
    const std::shared_ptr<PlatformAudioRecorder> current = recorder();
    const int32_t delay_ms = current ? static_cast<int32_t>(current->GetHardwareDelayMs()) : 0;
    LogStream stream(__FILE__, __LINE__, "DoPrintProcessTimeTask", LOG_INFO, nullptr);
    stream.AddTag(kAudioIoLogTag).SetValueFilterEnabled(false);
    stream.AddFilter(RangeFilter(process_ms, {5, 15, 30}));
    stream.AddFilter(RangeFilter(delay_ms, {40, 80, 120}));
    stream << "up-link preprocess time plus algorithm buffer is: " << process_ms
           << " ms, microphone record delay is: " << delay_ms << " ms.";
  }
  if (input_tracks > 0 && ShouldCreateLogMessage(LOG_INFO)) {
    const int32_t mix_ms = mixer_->GetAverageLatencyMs();
    const std::shared_ptr<PlatformAudioPlayer> current = player();
    const int32_t delay_ms = current ? static_cast<int32_t>(current->GetHardwareDelayMs()) : 0;
    LogStream stream(__FILE__, __LINE__, "DoPrintProcessTimeTask", LOG_INFO, nullptr);
    stream.AddTag(kAudioIoLogTag).SetValueFilterEnabled(false);
    stream.AddFilter(RangeFilter(mix_ms, {40, 80}));
    stream.AddFilter(RangeFilter(delay_ms, {40, 80, 120}));
    stream << "down-link mix and decode time plus max sync-buffer cache is: " << mix_ms
           << " ms, speaker playout delay is: " << delay_ms << " ms.";
  }
  std::lock_guard<std::mutex> lock(report_mutex_);
  if (report_task_ && task.MaybeValid())
    PostProcessTimeTaskLocked(kReportInterval);
}

}  // namespace tamrel::audio
