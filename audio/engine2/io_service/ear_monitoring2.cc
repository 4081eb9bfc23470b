/*
 * Buffers capture audio for ear monitoring and mixes it into playout. Capture enters by one of two
 * paths chosen by the configured mode, raw or processed capture. WriteLocked stores it in a ring
 * in the playout format, converting through a resampler when the formats differ. ReadAndMix,
 * called with each playout block, reads an equal block, shows it to the observer, runs the effect
 * filters and the volume, and adds it with saturation into the playout data. One mutex guards the
 * ring, filters and statistics; the mode is an atomic read before locking, and the configuration
 * is first read at the first SetEnabled.
 */
#include "audio/engine2/io_service/ear_monitoring2.h"

#include <algorithm>
#include <utility>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_dump_points.h"
#include "audio/engine2/audio_frame_operations.h"
#include "audio/engine2/audio_log_tags.h"
#include "platform/base/time/time.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/statistics/status_center.h"

namespace tamrel::audio {

namespace {

// Sessions lasting this many whole seconds or more count as long.
constexpr int64_t kLongDurationSeconds = 31;

const std::string& ModeKey() {
  return AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kEarMonitoringIncludesEffects];
}

int32_t ReadMode() {
  const ConfigValue<int64_t> value =
      ConfigCenter::GetInstance()->GetInt(ModeKey(), true, EarMonitoring2::kModeRawCapture);
  // A lookup that yields no value gives raw capture mode.
  return value.value ? static_cast<int32_t>(*value.value) : EarMonitoring2::kModeRawCapture;
}

#define EAR_LOG(severity, ...) \
  LogPrintTagged(severity, __FILE__, __LINE__, &kAudioIoLogTag, __VA_ARGS__)

}  // namespace

EarMonitoring2::EarMonitoring2(std::weak_ptr<EarMonitoringObserver> observer,
                               AudioDumpPoints* dump_points)
    : dump_points_(dump_points ? dump_points : AudioDumpPoints::Get()),
      volume_(VolumeAdjuster::Create()),
      observer_(std::move(observer)) {}

EarMonitoring2::~EarMonitoring2() = default;

// Reached only from the first SetEnabled. weak_from_this() yields a usable pointer only when the
// object is owned by a shared_ptr, and through it the configuration centre later calls
// OnConfigChanged.
void EarMonitoring2::ReadModeAndObserve() {
  const int32_t mode = ReadMode();
  EAR_LOG(LOG_INFO, "%sConfig enable_software_ear_monitoring_include_effects value:%d", "", mode);
  mode_.store(mode, std::memory_order_relaxed);
  ConfigCenter::GetInstance()->AddObserver(ModeKey(), weak_from_this());
}

void EarMonitoring2::OnConfigChanged(const std::string& key) {
  const int32_t mode = ReadMode();
  EAR_LOG(LOG_INFO, "%sConfig changed with key:%s value:%d", "", key.c_str(), mode);
  // A relaxed store is enough, because the mode is a standalone flag read by the write paths
  // without the mutex.
  mode_.store(mode, std::memory_order_relaxed);
}

void EarMonitoring2::SetEnabled(bool enabled) {
  bool read_config = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Claimed under the mutex so only the first call reads the configuration.
    read_config = !config_read_;
    config_read_ = true;
  }
  // Outside the mutex: the configuration centre may call back.
  if (read_config)
    ReadModeAndObserve();

  std::lock_guard<std::mutex> lock(mutex_);
  // Repeating the current state changes neither the statistics nor the buffer.
  if (enabled == enabled_)
    return;
  enabled_ = enabled;
  const int64_t now_us = base::TimeTicks::Now().ToInternalValue();
  if (enabled) {
    enabled_since_us_ = now_us;
  } else {
    // Whole seconds by integer division: 30.9 s counts as 30 and is short, while 31.0 s is long.
    const long long seconds = (now_us - enabled_since_us_) / base::kMicrosecondsPerSecond;
    EAR_LOG(LOG_INFO, "%sEarMonitoring duration seconds:%lld", "", seconds);
    StatusCenter::Accumulate(seconds < kLongDurationSeconds ? kShortDurationKey : kLongDurationKey,
                             1);
    enabled_since_us_ = 0;
  }
  // Both enabling and disabling clear the ring and unprime it, so playout has to prime again
  // before capture is stored.
  ClearLocked();
}

void EarMonitoring2::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
}

void EarMonitoring2::ClearLocked() {
  EAR_LOG(LOG_INFO, "%sClear EarMonitoring buffer", "");
  buffer_.Clear();
  // scratch_ is created lazily by ReadAndMix and may still be null.
  if (scratch_)
    scratch_->Clear();
  // While unprimed, capture writes are dropped until the next ReadAndMix primes again.
  primed_ = false;
}

void EarMonitoring2::SetVolume(int32_t volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  volume_->SetVolume(volume);
}

void EarMonitoring2::AddFilter(int32_t position, std::shared_ptr<AudioPlayoutFilter> filter) {
  std::lock_guard<std::mutex> lock(mutex_);
  EAR_LOG(LOG_INFO, "%sAdd ear monitoring filter position: %d, filter:%p", "", position,
          static_cast<void*>(filter.get()));
  // A filter at a taken position replaces the one there.
  filters_[position] = std::move(filter);
}

void EarMonitoring2::RemoveFilter(int32_t position,
                                  const std::shared_ptr<AudioPlayoutFilter>& filter) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = filters_.find(position);
  // Only the very filter registered at that position is removed; a different pointer leaves it in
  // place.
  if (it == filters_.end() || it->second != filter)
    return;
  filters_.erase(it);
  EAR_LOG(LOG_INFO, "%sRemove ear monitoring filter position: %d, filter:%p", "", position,
          static_cast<void*>(filter.get()));
}

void EarMonitoring2::WriteRawCapture(int32_t sample_rate, int32_t channels, size_t bytes,
                                     const int16_t* data) {
  // The mode is checked before locking, so a block arriving in the other mode takes no lock.
  if (mode() != kModeRawCapture)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  WriteLocked(sample_rate, channels, bytes, reinterpret_cast<const uint8_t*>(data));
}

void EarMonitoring2::WriteProcessedCapture(AudioFrame* frame) {
  if (!frame || mode() != kModeProcessedCapture)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  WriteLocked(frame->sample_rate(), frame->channels(), frame->size(), frame->data());
}

// Writes are dropped while disabled or unprimed; primed_ is set only by the first playout read, so
// nothing is stored before playout has begun.
void EarMonitoring2::WriteLocked(int32_t sample_rate, int32_t channels, size_t bytes,
                                 const uint8_t* data) {
  // A block without a usable format cannot be converted; it is dropped.
  if (!enabled_ || bytes == 0 || !primed_ || sample_rate <= 0 || channels <= 0)
    return;
  // The input format is tracked for the resampler, and a change clears the ring.
  if (sample_rate != input_rate_ || channels != input_channels_) {
    buffer_.Clear();
    input_rate_ = sample_rate;
    input_channels_ = channels;
  }
  // Checked after the format update, so a null block still records a new format.
  if (!data)
    return;
  // Anything beyond the free space is lost; the ring takes what fits.
  const auto append = [this](const uint8_t* bytes_in, size_t count) {
    // Each write is capped at the ring's size.
    buffer_.Write(bytes_in, static_cast<int>(std::min(count, kBufferBytes)));
  };
  // When capture already has the playout format, the block goes in without conversion.
  if (buffer_rate_ == sample_rate && buffer_channels_ == channels) {
    append(data, bytes);
    return;
  }
  capture_source_.SetData(data, bytes);
  capture_source_.SetSampleRate(sample_rate);
  capture_source_.SetChannels(channels);
  if (!capture_resampler_)
    capture_resampler_ = CreateAudioResampler();
  // Reconfigured on every block, from the tracked input format to the playout format last seen by
  // ReadAndMix.
  capture_resampler_->Configure(input_rate_, input_channels_, buffer_rate_, buffer_channels_);
  capture_resampler_->Process(capture_source_, &capture_converted_);
  append(capture_converted_.data(), capture_converted_.size());
}

// Converts bytes to milliseconds for 16-bit samples: 3840 readable bytes at 48000 Hz stereo give
// 3840 * 1000 / 48000 / 2 / 2 = 20 ms.
uint32_t EarMonitoring2::BufferedMsLocked() const {
  const uint64_t readable = buffer_.ReadableSize();
  return static_cast<uint32_t>(((readable * 1000) / static_cast<uint64_t>(buffer_rate_) /
                                static_cast<uint64_t>(buffer_channels_)) /
                               2);
}

void EarMonitoring2::ReadAndMix(int32_t sample_rate, int32_t channels, size_t bytes,
                                int16_t* out) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A playout format without rate or channels has no duration to measure.
    if (!enabled_ || bytes == 0 || bytes > kBufferBytes || !out || sample_rate <= 0 ||
        channels <= 0)
      return;
    // The first playout call after enabling or clearing only primes; it mixes nothing.
    if (!primed_) {
      primed_ = true;
      return;
    }
    const uint32_t buffered_ms = BufferedMsLocked();
    // Measured in the ring's current format, before any format change below.
    if (buffered_ms > static_cast<uint32_t>(kMaxBufferedMs)) {
      EAR_LOG(LOG_ERROR, "%sear monitoring buffer cache too much. clear it. buffer size:%u ms.",
              "", buffered_ms);
      ClearLocked();
      return;
    }
    // A new playout format makes the buffered data unusable, so the ring restarts in the new
    // format.
    if (sample_rate != buffer_rate_ || channels != buffer_channels_) {
      buffer_.Clear();
      buffer_rate_ = sample_rate;
      buffer_channels_ = channels;
    }
    // With less than a whole block buffered, `out` is left untouched.
    if (buffer_.ReadableSize() < bytes)
      return;
    // Sized once to the largest block, then resized for each call.
    if (!scratch_)
      scratch_ = std::make_shared<AudioFrame>(kBufferBytes);
    scratch_->Resize(bytes);
    if (buffer_.Read(scratch_->data(), static_cast<int>(bytes)) != static_cast<int>(bytes)) {
      scratch_->Clear();
      return;
    }
    scratch_->SetSampleRate(sample_rate);
    scratch_->SetChannels(channels);
    // The observer sees the block before the filters and volume, and it is called with the mutex
    // held.
    if (const std::shared_ptr<EarMonitoringObserver> observer = observer_.lock())
      observer->OnEarMonitoringData(scratch_.get());
    RunFiltersLocked();
    volume_->ProcessFrame(scratch_.get());
    UpdateBufferStatisticLocked();
    // Added with saturation into `out`, limited to the smaller of the processed size and the
    // requested bytes, because resampling back from the filter format rewrites scratch_.
    AddSaturated(reinterpret_cast<const int16_t*>(scratch_->data()),
                 std::min(scratch_->size(), bytes), out);
    scratch_->Clear();
  }
  // Dumped after the mutex is released, and only when a block was mixed.
  dump_points_->WritePcm("audio_ear_monitoring", static_cast<uint32_t>(sample_rate),
                         static_cast<uint32_t>(channels), bytes, out);
}

void EarMonitoring2::RunFiltersLocked() {
  // The processed capture already passed the effect filters.
  if (mode() == kModeProcessedCapture || filters_.empty())
    return;
  const int rate = scratch_->sample_rate();
  const int channels = scratch_->channels();
  const AudioFormat target = CaptureFormatNormalizer::TargetFormat(rate, channels);
  // Filters run in place when the block already has the normalizer's target format.
  if (target.sample_rate == rate && target.channels == channels) {
    for (const auto& [position, filter] : filters_)
      filter->Process(scratch_);
    return;
  }
  if (!filter_frame_)
    filter_frame_ = std::make_shared<AudioFrame>();
  // Otherwise a copy is normalized, filtered and then resampled back into scratch_ in the block's
  // own format.
  filter_frame_->SetData(scratch_->data(), scratch_->size());
  filter_frame_->CopyMetadataFrom(*scratch_);
  filter_normalizer_.Normalize(filter_frame_.get());
  for (const auto& [position, filter] : filters_)
    filter->Process(filter_frame_);
  if (!back_resampler_)
    back_resampler_ = CreateAudioResampler();
  back_resampler_->Configure(filter_frame_->sample_rate(), filter_frame_->channels(), rate,
                             channels);
  back_resampler_->Process(*filter_frame_, scratch_.get());
  filter_frame_->Clear();
}

void EarMonitoring2::UpdateBufferStatisticLocked() {
  const int32_t buffered_ms = static_cast<int32_t>(BufferedMsLocked());
  min_buffered_ms_ = std::min(min_buffered_ms_, buffered_ms);
  max_buffered_ms_ = std::max(max_buffered_ms_, buffered_ms);
  sum_buffered_ms_ += buffered_ms;
  ++count_buffered_;
  // The limiter is checked every frame; when it passes, min, max and average are logged and then
  // restarted.
  if (!size_log_limiter_.Check())
    return;
  EAR_LOG(LOG_INFO, "%sear monitoring buffer size: [min:%dms, max:%dms, average:%dms]", "",
          min_buffered_ms_, max_buffered_ms_,
          static_cast<int>(sum_buffered_ms_ / count_buffered_));
  // Reset to extremes so the next window's first value sets both.
  min_buffered_ms_ = INT32_MAX;
  max_buffered_ms_ = 0;
  sum_buffered_ms_ = 0;
  count_buffered_ = 0;
}

}  // namespace tamrel::audio
