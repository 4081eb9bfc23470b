// The capture and playout paths of the audio IO service and its periodic
// process-time report.
#include <algorithm>
#include <cstring>
#include <set>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_dump_points.h"
#include "audio/engine2/audio_frame_operations.h"
#include "audio/engine2/io_service/audio_io_service_impl.h"
#include "audio/engine2/io_service/audio_io_service_log.h"
#include "platform/base/bind.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/logger/log_filter.h"
#include "tamrel_base/logger/log_stream.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/pts_generator.h"

namespace tamrel::audio {

namespace {

// Location names handed to the interceptors, one per entry point; the remote-stream hooks pass the
// track id in this place instead.
constexpr char kCaptureLocation[] = "OnCapturedData";
constexpr char kAfter3ALocation[] = "OnAfter3A";
constexpr char kCaptureProcessedLocation[] = "OnCaptureProcessed";
constexpr char kEarMonitoringLocation[] = "OnEarMonitoringData";
constexpr char kPlayoutMixLocation[] = "OnPlayoutDataRequest";
// The DSP version under which built-in devices get a mono mix.
constexpr int64_t kDownmixDspVersion = 2;

// Pairs a reported value with the bounds that cut its range into bands; the process-time report
// attaches one per printed figure.
std::shared_ptr<const LogFilterDescription> RangeFilter(int32_t value,
                                                        std::set<int32_t> bounds) {
  return std::make_shared<ValueRangeChangedFilterDescription<int32_t>>(value, std::move(bounds));
}

// Whole milliseconds of `bytes` of 16-bit PCM.
int32_t DurationMs(int64_t bytes, int32_t sample_rate, int32_t channels) {
  // Each division truncates: 1920 bytes at 48000 Hz stereo is 1920 / 2 / 2 = 480 samples, times
  // 1000 over 48000, so 10; a zero rate or channel count must be ruled out first.
  return static_cast<int32_t>(bytes / channels / 2 * 1000 / sample_rate);
}

// Defaults to the downmix version, so an unset key allows the downmix and only another explicit
// value, such as 1, turns it off.
bool DspVersionAllowsDownmix() {
  const std::string& key = AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kDspVersion];
  return ConfigCenter::GetInstance()->GetInt(key, true, kDownmixDspVersion).value.value_or(
             kDownmixDspVersion) == kDownmixDspVersion;
}

}  // namespace

// Serialized by capture_mutex_. Drops buffers from a replaced recorder or without a usable format,
// and gives ear monitoring the raw buffer. The slicer then cuts the buffer into frames that are
// stamped, counted, metered, intercepted and fed to the preprocessor. The loop pops until the
// slicer returns null, so one push may yield any number of frames.
void AudioIOServiceImpl::OnCapturedData(int32_t sample_rate, int32_t channels, const void* data,
                                        int64_t bytes, uint32_t timestamp_ms, uint64_t identity) {
  std::lock_guard<std::mutex> lock(capture_mutex_);
  // A recorder that was replaced may still deliver a last buffer.
  if (identity != recorder_identity_)
    return;
  if (!data || bytes <= 0 || sample_rate <= 0 || channels <= 0)
    return;
  ear_monitoring_->WriteRawCapture(sample_rate, channels, static_cast<size_t>(bytes),
                                   static_cast<const int16_t*>(data));
  slicer_->Push(data, static_cast<int32_t>(bytes), sample_rate, channels, timestamp_ms);
  while (std::shared_ptr<AudioFrame> frame = slicer_->Pop()) {
    // exchange(false) returns true only for the first caller to find the flag set, so the line is
    // written once.
    if (first_captured_frame_.exchange(false)) {
      IO_LOG(LOG_INFO, "%scapture first frame from recorder: %ld, timestamp: %u", "",
             static_cast<long>(identity), frame->timestamp());
    }
    frame->SetPts(PtsGenerator::GetInstance().GetPts());
    statistics_->AddData(AudioIOStatistics::kCapture, static_cast<int32_t>(frame->DurationMs()));
    UpdateCaptureLevelsLocked(*frame);
    interceptors_[kInterceptor_RawCapture]->Process(frame.get(), kCaptureLocation);
    preprocessor_->FeedCaptureFrame(frame);
  }
}

// Callers hold capture_mutex_, which guards the lazily made scratch frames and the shared meter.
// Any channel count but two is metered over the interleaved data into the first slot only. Stereo
// is split and each side metered into its own slot, so a sine with amplitudes 1000 and 3000 reads
// 1000 and 3000.
void AudioIOServiceImpl::UpdateCaptureLevelsLocked(const AudioFrame& frame) {
  const std::shared_ptr<CaptureStatusSet> capture = CaptureStatusSetHolder::Get();
  if (frame.channels() != 2) {
    capture->captured_level.Set(
        static_cast<uint32_t>(capture_level_meter_.Update(frame.data(), frame.size())));
    return;
  }
  if (!left_frame_) {
    left_frame_ = std::make_unique<AudioFrame>(kFrameCapacity);
    right_frame_ = std::make_unique<AudioFrame>(kFrameCapacity);
  }
  ExtractChannel(frame, left_frame_.get(), true);
  ExtractChannel(frame, right_frame_.get(), false);
  capture->captured_level.Set(static_cast<uint32_t>(
      capture_level_meter_.Update(left_frame_->data(), left_frame_->size())));
  capture->captured_level_second_channel.Set(static_cast<uint32_t>(
      capture_level_meter_.Update(right_frame_->data(), right_frame_->size())));
}

// A mono frame is widened to stereo in place when any writable After3A callback asks for two
// channels; the copy serves as the source because the frame itself is the destination.
void AudioIOServiceImpl::OnAfter3A(const std::shared_ptr<AudioFrame>& frame) {
  const std::shared_ptr<AudioInterceptorFilter>& interceptor =
      interceptors_[kInterceptor_After3A];
  if (frame->channels() == 1) {
    for (const AudioInterceptorFormat& format : interceptor->GetWritableCallbackFormats()) {
      if (format.channels == 2) {
        const AudioFrame mono(*frame);
        MonoToStereo(mono, frame.get());
        break;
      }
    }
  }
  interceptor->Process(frame.get(), kAfter3ALocation);
}

// Ear monitoring takes the frame before the after-effect interceptor gets it writable; the
// statistics and the dump come after and see any change.
void AudioIOServiceImpl::OnCaptureProcessed(const std::shared_ptr<AudioFrame>& frame) {
  ear_monitoring_->WriteProcessedCapture(frame.get());
  interceptors_[kInterceptor_AfterEffect]->Process(frame.get(), kCaptureProcessedLocation);
  statistics_->AddData(AudioIOStatistics::kProcessedCapture,
                       static_cast<int32_t>(frame->DurationMs()));
  AudioDumpPoints::Get()->WriteFrame("audio_user_capture_processed", *frame);
}

void AudioIOServiceImpl::OnEarMonitoringData(AudioFrame* frame) {
  interceptors_[kInterceptor_EarMonitoring]->Process(frame, kEarMonitoringLocation);
}

void AudioIOServiceImpl::OnRemoteStreamBeforeVolumeAdjust(AudioFrame* frame,
                                                          const std::string& track_id) {
  if (!track_id.empty())
    interceptors_[kInterceptor_RemoteSingleStreamBeforeVolumeAdjust]->Process(frame, track_id);
}

// The shared_ptr is copied out under interceptor_mutex_ so Process runs unlocked and the
// interceptor outlives a concurrent removal.
void AudioIOServiceImpl::OnRemoteStreamAfterVolumeAdjust(AudioFrame* frame,
                                                         const std::string& track_id) {
  if (track_id.empty())
    return;
  std::shared_ptr<AudioInterceptorFilter> interceptor;
  {
    std::lock_guard<std::mutex> lock(interceptor_mutex_);
    auto it = stream_interceptors_.find(track_id);
    if (it == stream_interceptors_.end())
      return;
    interceptor = it->second;
  }
  interceptor->Process(frame, track_id);
}

void AudioIOServiceImpl::OnSingleBgmPlayout(AudioFrame* frame, const std::string& track_id) {
  if (!track_id.empty())
    interceptors_[kInterceptor_SingleBgmPlayout]->Process(frame, track_id);
}

// Serialized by playout_mutex_; mixes in whole steps of io_duration_ms_ and holds what a request
// leaves. With 20 ms at 44100 Hz stereo a step is 20 * 44100 / 1000 * 2 * 2 = 3528 bytes. A
// 1764-byte request mixes one step, returns half and keeps 10 ms, which the next such request
// takes without mixing.
void AudioIOServiceImpl::OnPlayoutDataRequest(int32_t sample_rate, int32_t channels,
                                              void* buffer, int64_t bytes, uint64_t identity,
                                              bool async_allowed) {
  std::lock_guard<std::mutex> lock(playout_mutex_);
  if (!buffer || bytes <= 0)
    return;
  // With a 20 ms step any rate under 50 Hz truncates to 0 bytes; the check below turns that into
  // silence instead of a loop that never grows the buffer.
  const int64_t step = int64_t{io_duration_ms_.load()} * sample_rate / 1000 * channels * 2;
  // A player that is no longer attached gets silence; so does a format no
  // step can be made of.
  if (identity != player_identity_ || sample_rate <= 0 || channels <= 0 || step <= 0) {
    std::memset(buffer, 0, static_cast<size_t>(bytes));
    return;
  }
  const base::TimeTicks start = base::TimeTicks::Now();
  if (!playout_buffer_)
    playout_buffer_ = std::make_unique<AudioFrame>(kFrameCapacity, sample_rate, channels);
  AudioFrame& pending = *playout_buffer_;
  // Held bytes in another format cannot be played, so a format change drops them.
  if (pending.sample_rate() != sample_rate || pending.channels() != channels) {
    pending.Resize(0);
    pending.SetSampleRate(sample_rate);
    pending.SetChannels(channels);
  }
  // data() is read after Resize, so a reallocation leaves no stale pointer; with a fixed step the
  // remainder stays under one step.
  while (static_cast<int64_t>(pending.size()) < bytes) {
    const size_t held = pending.size();
    pending.Resize(held + static_cast<size_t>(step));
    ProducePlayoutStepLocked(sample_rate, channels, pending.data() + held,
                             static_cast<size_t>(step), async_allowed);
  }
  // Takes the front and shifts the rest down, so held data always starts at data().
  std::memcpy(buffer, pending.data(), static_cast<size_t>(bytes));
  const size_t left = pending.size() - static_cast<size_t>(bytes);
  std::memmove(pending.data(), pending.data() + bytes, left);
  pending.Resize(left);
  playout_buffered_ms_.store(DurationMs(static_cast<int64_t>(left), sample_rate, channels));
  // Ear monitoring goes into the delivered bytes only, after they leave the buffer, so held audio
  // never carries it.
  ear_monitoring_->ReadAndMix(sample_rate, channels, static_cast<size_t>(bytes),
                              static_cast<int16_t*>(buffer));
  // Compares the wall time spent here with the audio delivered, which for 1764 bytes at 44100 Hz
  // stereo is 441 samples, 10 ms.
  statistics_->AddPlayoutProcessTime(
      static_cast<int32_t>((base::TimeTicks::Now() - start).InMilliseconds()),
      static_cast<float>(bytes / channels / 2) * 1000.0f / static_cast<float>(sample_rate));
}

// Called under playout_mutex_. The mixer output, or silence when there are no tracks or the read
// fails, is dumped and volume-adjusted in place. Only with tracks does it pass the mix-all
// interceptor, the effect filter and the downmix before being copied back and metered. The
// preprocessor gets it either way.
void AudioIOServiceImpl::ProducePlayoutStepLocked(int32_t sample_rate, int32_t channels,
                                                  uint8_t* step, size_t bytes,
                                                  bool async_allowed) {
  statistics_->AddData(AudioIOStatistics::kPlayout,
                       DurationMs(static_cast<int64_t>(bytes), sample_rate, channels));
  const bool has_tracks = mixer_->GetTrackCount() > 0;
  if (!has_tracks || !mixer_->ReadMixedData(sample_rate, channels, step, bytes, async_allowed))
    std::memset(step, 0, bytes);
  AudioDumpPoints::Get()->WritePcm("audio_remote_tracks", static_cast<uint32_t>(sample_rate),
                                   static_cast<uint32_t>(channels), bytes, step);
  const AudioFormat format{sample_rate, channels, kAudioFormatPcm16};
  volume_adjuster_->Process(bytes, reinterpret_cast<int16_t*>(step), &format);

  if (!mix_frame_)
    mix_frame_ = std::make_shared<AudioFrame>(kFrameCapacity);
  AudioFrame& mix = *mix_frame_;
  mix.SetSampleRate(sample_rate);
  mix.SetChannels(channels);
  mix.SetData(step, bytes);
  mix.SetTimestamp(PtsGenerator::GetInstance().GetPts());
  if (has_tracks) {
    interceptors_[kInterceptor_PlayoutMixAll]->Process(&mix, kPlayoutMixLocation);
    if (mix_effect_filter_)
      mix_effect_filter_->Process(mix_frame_);
    DownmixForBuiltInDevicesLocked();
    // min keeps the copy inside the step if processing lengthened the frame.
    std::memcpy(step, mix.data(), std::min(bytes, mix.size()));
    PlayoutStatusSetHolder::Get()->playout_level.Set(
        static_cast<uint32_t>(playout_level_meter_.Update(mix.data(), mix.size())));
  }
  // The echo reference, silence included.
  preprocessor_->FeedPlayoutFrame(mix_frame_);
}

// Replaces each channel of the mix with the channels' average, so 1000 and 3000 become 2000. Runs
// only for a multichannel mix without custom 3A, with a running recorder, both devices built-in
// and an allowing DSP version. The config is read last, only when everything else passes.
void AudioIOServiceImpl::DownmixForBuiltInDevicesLocked() {
  AudioFrame& mix = *mix_frame_;
  if (mix.channels() == 1 || custom_3a_.load() || !recorder_running_.load() ||
      recorder_device_type_.load() != kAudioDeviceTypeLabBuiltIn ||
      player_device_type_.load() != kAudioDeviceTypeLabBuiltIn || !DspVersionAllowsDownmix()) {
    return;
  }
  if (!downmix_resampler_)
    downmix_resampler_ = AudioResampleInterface::Create();
  if (!downmix_frame_)
    downmix_frame_ = std::make_unique<AudioFrame>(kFrameCapacity);
  // Configured on each call because the mix format may change between steps.
  downmix_resampler_->Configure(mix.sample_rate(), mix.channels(), mix.sample_rate(), 1);
  downmix_resampler_->Process(mix, downmix_frame_.get());
  MixChannels(*downmix_frame_, 1, &mix, mix.channels());
}

// Does nothing while a run exists; the weak pointer factory is the run's token, and the first task
// waits kFirstReportDelay.
void AudioIOServiceImpl::ScheduleProcessTimeReport() {
  std::lock_guard<std::mutex> lock(report_mutex_);
  if (report_task_)
    return;
  report_task_ = std::make_unique<base::WeakPtrFactory<AudioIOServiceImpl>>(this);
  PostProcessTimeTaskLocked(kFirstReportDelay);
}

// Invalidating under report_mutex_ makes every task already posted for this run see a dead token.
void AudioIOServiceImpl::CancelProcessTimeReport() {
  std::lock_guard<std::mutex> lock(report_mutex_);
  if (!report_task_)
    return;
  report_task_->InvalidateWeakPtrs();
  report_task_.reset();
}

// The caller holds report_mutex_ since report_task_ is dereferenced. The weak_ptr skips the task
// once the service is gone; the token skips it once the run is canceled.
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

// The token check has its own scope because CancelProcessTimeReport takes report_mutex_ itself.
// With neither output nor input tracks, the run ends until it is scheduled again.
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
  // The log level is checked first so no figures are gathered for a dropped line.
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
  // A cancel followed by a new schedule leaves report_task_ set, but this task's token is invalid,
  // so only the new chain continues.
  std::lock_guard<std::mutex> lock(report_mutex_);
  if (report_task_ && task.MaybeValid())
    PostProcessTimeTaskLocked(kReportInterval);
}

}  // namespace tamrel::audio
