/*
 * Mixes PCM16 audio read from registered tracks into one buffer that the caller requests by rate,
 * channels and byte size. A read runs either synchronously on the caller's thread or from a queue
 * of pre-read frame lists. A cache task on a realtime dispatch queue fills that queue ahead of the
 * IO thread, and its length follows a jitter estimate. mutex_ guards the tracks, the volume
 * adjusters, the cache queue, its format and the window counters, while task_mutex_ guards the
 * task queue. Posted tasks capture shared_from_this, so the mixer must be owned by a shared_ptr.
 */
#include "audio/engine2/io_service/remote_audio_mixer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_frame_operations.h"
#include "audio/engine2/audio_log_tags.h"
#include "platform/base/bind.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/base/threading/thread.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/logger/log_filter.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/logger/log_stream.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/thread_manager.h"

// The mixer's lines pass the first time and then only when a number changed.
#define MIXER_LOG(format, ...)                                                      \
  ::tamrel::LogPrintTaggedOnChange(::tamrel::LOG_INFO, __FILE__, __LINE__,          \
                                   &::tamrel::audio::kAudioIoLogTag, "%s" format, "" \
                                   __VA_OPT__(, ) __VA_ARGS__)

namespace tamrel::audio {

namespace {

// Returns the tick clock's internal value; callers subtract two readings and divide by 1000 to get
// milliseconds.
int64_t NowUs() {
  return base::TimeTicks::Now().ToInternalValue();
}

// Clamps instead of overflowing: a = max - 5 with b = 10 yields max. The latency sums depend on
// this.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b)
    return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b)
    return std::numeric_limits<int64_t>::min();
  return a + b;
}

// A nonzero value under the common key forces every read onto the synchronous path. A missing
// value counts as 0, which keeps async reads allowed.
bool IsAsyncReadDisabled() {
  const std::string& key =
      AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kDisableReadPlayoutDataAsync];
  return ConfigCenter::GetInstance()->GetInt(key, true, 0).value.value_or(0) != 0;
}

// Null, dataless, muted or empty frames are dropped before they reach the observers or the mix.
bool CountsForMix(const std::shared_ptr<AudioFrame>& frame) {
  return frame && frame->data() && !frame->IsMuted() && frame->size() > 0;
}

}  // namespace

RemoteAudioMixer::RemoteAudioMixer(std::weak_ptr<RemoteAudioMixerObserver> observer)
    : observer_(std::move(observer)) {}

RemoteAudioMixer::~RemoteAudioMixer() = default;

// Tracks are compared by pointer, so adding the same object twice does nothing. The id is marked
// for a one-time first-frame log, and any adjuster already stored for that id is kept.
void RemoteAudioMixer::AddTrack(const std::shared_ptr<AudioTrack>& track) {
  if (!track)
    return;
  std::lock_guard<base::TimedLock> lock(mutex_);
  if (std::find(tracks_.begin(), tracks_.end(), track) != tracks_.end())
    return;
  tracks_.push_back(track);
  const std::string id = track->GetId();
  first_frame_pending_.insert(id);
  if (volume_adjusters_.find(id) == volume_adjusters_.end())
    volume_adjusters_[id] = VolumeAdjuster::Create();
}

void RemoteAudioMixer::RemoveTrack(const std::shared_ptr<AudioTrack>& track) {
  if (!track)
    return;
  // When the last track goes, the pending first-frame marks are cleared and the async task is
  // stopped. StopAsyncTask is called only after the lock is released, because it takes mutex_
  // itself.
  bool empty = false;
  {
    std::lock_guard<base::TimedLock> lock(mutex_);
    tracks_.erase(std::remove(tracks_.begin(), tracks_.end(), track), tracks_.end());
    empty = tracks_.empty();
    if (empty)
      first_frame_pending_.clear();
    volume_adjusters_.erase(track->GetId());
  }
  if (empty)
    StopAsyncTask();
}

int32_t RemoteAudioMixer::GetTrackCount() {
  std::lock_guard<base::TimedLock> lock(mutex_);
  return static_cast<int32_t>(tracks_.size());
}

int32_t RemoteAudioMixer::GetTrackCountOfType(int32_t type) {
  std::lock_guard<base::TimedLock> lock(mutex_);
  return static_cast<int32_t>(std::count_if(
      tracks_.begin(), tracks_.end(),
      [type](const std::shared_ptr<AudioTrack>& track) { return track->GetType() == type; }));
}

int32_t RemoteAudioMixer::GetAverageLatencyMs() const {
  return static_cast<int32_t>(average_latency_us_.load() / 1000);
}

// Integer division runs before the float step. 1920 bytes of 48 kHz stereo give 480 samples per
// channel, which is 10 ms; 1764 bytes of 44.1 kHz stereo give 441 samples, also 10 ms. Fractions
// of a millisecond are dropped.
int32_t RemoteAudioMixer::DurationMs(size_t bytes, int32_t sample_rate, int32_t channels) {
  const float samples = static_cast<float>(bytes / static_cast<size_t>(channels) / 2);
  return static_cast<int32_t>(samples * 1000.0f / static_cast<float>(sample_rate));
}

// Returns false and leaves out untouched when no frame list comes back: no usable track, a lock
// timeout, a format change or an empty cache. Otherwise out receives exactly bytes of mixed PCM16.
bool RemoteAudioMixer::ReadMixedData(int32_t sample_rate, int32_t channels, void* out,
                                     size_t bytes, bool async_allowed) {
  // A request the duration cannot be computed for mixes nothing.
  if (!out || bytes == 0 || sample_rate <= 0 || channels <= 0)
    return false;
  const int64_t start_us = NowUs();
  int32_t max_buffered_ms = 0;
  const FrameList frames =
      async_allowed && !IsAsyncReadDisabled()
          ? AsyncRead(sample_rate, channels, bytes, &max_buffered_ms)
          : SyncRead(sample_rate, channels, bytes, &max_buffered_ms);
  if (frames.empty())
    return false;
  Mix(frames, sample_rate, channels, bytes);
  std::memcpy(out, mix_frame_->data(), bytes);
  // The latency is this call's own time plus the largest buffered duration, so 1 ms of work with
  // 40 ms buffered counts as 41000 us.
  AddLatency(SaturatingAdd(NowUs() - start_us, int64_t{max_buffered_ms} * 1000));
  return true;
}

// Publishes a plain mean every kLatencyAverageReads calls and then restarts the sum; until the
// next publication the getter returns the previous mean.
void RemoteAudioMixer::AddLatency(int64_t latency_us) {
  latency_sum_us_ = SaturatingAdd(latency_sum_us_, latency_us);
  if (++latency_reads_ < kLatencyAverageReads)
    return;
  average_latency_us_ = latency_sum_us_ / kLatencyAverageReads;
  latency_sum_us_ = 0;
  latency_reads_ = 0;
}

// The mix buffer is rebuilt only when rate, channels or size change, and it is zeroed on every
// call. Each frame is added with saturation, and at most the request's length of each frame is
// used.
void RemoteAudioMixer::Mix(const FrameList& frames, int32_t sample_rate, int32_t channels,
                           size_t bytes) {
  if (!mix_frame_ || mix_frame_->sample_rate() != sample_rate ||
      mix_frame_->channels() != channels || mix_frame_->size() != bytes) {
    mix_frame_ = std::make_unique<AudioFrame>(bytes, sample_rate, channels);
    mix_frame_->Resize(bytes);
  }
  auto* mix = reinterpret_cast<int16_t*>(mix_frame_->data());
  std::memset(mix, 0, bytes);
  for (const auto& frame : frames) {
    AddSaturated(reinterpret_cast<const int16_t*>(frame->data()), std::min(frame->size(), bytes),
                 mix);
  }
}

RemoteAudioMixer::FrameList RemoteAudioMixer::SyncRead(int32_t sample_rate, int32_t channels,
                                                       size_t bytes, int32_t* max_buffered_ms) {
  // Stopping the async task clears its cache queue, so a later async read starts from a fresh
  // fill.
  StopAsyncTask();
  std::vector<std::shared_ptr<AudioTrack>> tracks;
  {
    std::lock_guard<base::TimedLock> lock(mutex_);
    // The list is copied and the lock released before reading, because ReadTracks takes mutex_
    // again in AdjustRemoteFrame.
    tracks = tracks_;
  }
  for (const auto& track : tracks)
    *max_buffered_ms = std::max(*max_buffered_ms, track->GetCachedDurationMs());
  int64_t read_us = 0;
  return ReadTracks(tracks, sample_rate, channels, DurationMs(bytes, sample_rate, channels),
                    &read_us);
}

// Reads one PCM16 frame of duration_ms from each track and adds each read's wall time into
// read_us. Both the synchronous path and the cache task use it.
RemoteAudioMixer::FrameList RemoteAudioMixer::ReadTracks(
    const std::vector<std::shared_ptr<AudioTrack>>& tracks, int32_t sample_rate,
    int32_t channels, int32_t duration_ms, int64_t* read_us) {
  FrameList frames;
  const AudioFormat format{sample_rate, channels, kAudioFormatPcm16};
  for (const auto& track : tracks) {
    const int64_t start_us = NowUs();
    std::shared_ptr<AudioFrame> frame = track->ReadFrame(format, duration_ms);
    *read_us = SaturatingAdd(*read_us, NowUs() - start_us);
    if (!CountsForMix(frame))
      continue;
    const int32_t type = track->GetType();
    // Only BGM and jitter-buffer tracks reach the observer, and only while the observer is alive.
    // With the observer gone, jitter-buffer frames also skip volume adjustment; frames of other
    // types are mixed unchanged.
    if (type == kBgmSourcePlayout || type == kRemoteAudioJitterBuffer) {
      if (const std::shared_ptr<RemoteAudioMixerObserver> observer = observer_.lock()) {
        const std::string id = track->GetId();
        if (type == kBgmSourcePlayout) {
          observer->OnSingleBgmPlayout(frame.get(), id);
        } else {
          // The before and after hooks bracket the volume step, so observers see the frame at both
          // stages.
          observer->OnRemoteStreamBeforeVolumeAdjust(frame.get(), id);
          AdjustRemoteFrame(*track, id, track->GetVolume(), frame.get());
          observer->OnRemoteStreamAfterVolumeAdjust(frame.get(), id);
        }
      }
    }
    frames.push_back(std::move(frame));
  }
  PrintReadFrameTimeCost(*read_us, duration_ms, tracks.size());
  return frames;
}

// Holds mutex_ because AddTrack and RemoveTrack change the first-frame set and the adjuster map.
void RemoteAudioMixer::AdjustRemoteFrame(AudioTrack& track, const std::string& id,
                                         int32_t volume, AudioFrame* frame) {
  std::lock_guard<base::TimedLock> lock(mutex_);
  // erase removes the id only the first time, so the line is logged once per id until the track is
  // added again.
  if (first_frame_pending_.erase(id) > 0) {
    MIXER_LOG("Read first frame from track: [%s], timestamp: %u, track type: %s, current cache "
              "size ms: %d",
              id.c_str(), frame->timestamp(), AudioTrackTypeToString(track.GetType()).c_str(),
              track.GetCachedDurationMs());
  }
  // Unity volume skips processing entirely, and a track with no adjuster is mixed at its read
  // level.
  if (volume == VolumeAdjuster::kUnityVolume)
    return;
  const auto adjuster = volume_adjusters_.find(id);
  if (adjuster == volume_adjusters_.end() || !adjuster->second)
    return;
  adjuster->second->SetVolume(volume);
  adjuster->second->ProcessFrame(frame);
}

void RemoteAudioMixer::PrintReadFrameTimeCost(int64_t read_us, int32_t duration_ms,
                                              size_t track_count) {
  const int32_t read_ms = static_cast<int32_t>(std::min<int64_t>(
      read_us / 1000, std::numeric_limits<int32_t>::max()));
  // Only reads that took at least the requested duration are logged. The value filter receives
  // read_ms along with the points 5, 10 and 20.
  if (read_ms < duration_ms || !ShouldCreateLogMessage(LOG_INFO))
    return;
  LogStream stream(__FILE__, __LINE__, "PrintReadFrameTimeCost", LOG_INFO, nullptr);
  stream.AddTag(kAudioIoLogTag).SetValueFilterEnabled(false);
  stream.AddFilter(std::make_shared<ValueRangeChangedFilterDescription<int32_t>>(
      read_ms, std::set<int32_t>{5, 10, 20}));
  stream << "Read frame from sync-buffer cost: " << read_ms << " request ms " << duration_ms
         << ", input track num: " << static_cast<int>(track_count)
         << " async task enabled:" << static_cast<int>(async_running_.load());
}

RemoteAudioMixer::FrameList RemoteAudioMixer::AsyncRead(int32_t sample_rate, int32_t channels,
                                                        size_t bytes, int32_t* max_buffered_ms) {
  // Serves the IO thread from the cache queue and never reads tracks itself.
  const int32_t duration_ms = DurationMs(bytes, sample_rate, channels);
  // Counted before the lock, so the time the IO thread asked for is tallied even when the lock
  // attempt fails.
  io_thread_read_data_size_in_ms_ += duration_ms;
  std::unique_lock<base::TimedLock> lock(mutex_, std::defer_lock);
  // The IO thread waits at most kIoLockWaitMs for the lock, and otherwise gives up on this buffer.
  if (!lock.try_lock_for(std::chrono::milliseconds(kIoLockWaitMs)))
    return {};
  // A new size, rate or channel count makes the queued lists and the jitter estimate invalid. This
  // call returns nothing, and the task fills the queue in the new format for later calls.
  if (static_cast<int64_t>(bytes) != format_bytes_ || sample_rate != format_sample_rate_ ||
      channels != format_channels_) {
    format_bytes_ = static_cast<int64_t>(bytes);
    format_sample_rate_ = sample_rate;
    format_channels_ = channels;
    jitter_.reset();
    cache_queue_.clear();
    TriggerTaskLocked();
    return {};
  }
  UpdateCacheQueueSizeLocked(duration_ms);
  for (const auto& track : tracks_)
    *max_buffered_ms = std::max(*max_buffered_ms, track->GetCachedDurationMs());
  *max_buffered_ms += static_cast<int32_t>(cache_queue_.size()) * duration_ms;
  CheckUnderrunLocked();
  FrameList frames;
  if (!cache_queue_.empty()) {
    io_thread_read_success_size_in_ms_ += duration_ms;
    frames = std::move(cache_queue_.front());
    cache_queue_.pop_front();
  }
  // Every read posts another fill, so the queue is topped up after each pop, including when it was
  // empty.
  TriggerTaskLocked();
  return frames;
}

// Adds one slot when reads ran slow, caps the result at kMaxCacheQueueSize and never goes below 1.
// Level 0 or 1 gives 1, level 2 gives 2, and level 2 with slow reads gives 3 if the cap allows.
int32_t RemoteAudioMixer::CacheQueueMaxSizeFor(int32_t level, bool slow_reads) {
  const int32_t size = std::min(level + (slow_reads ? 1 : 0), kMaxCacheQueueSize);
  return size < 2 ? 1 : size;
}

// The estimator is sized by the first duration seen after a reset and is fed the time of each IO
// read. Slow reads means the cache task had a read in the current window that took as long as the
// audio it produced.
void RemoteAudioMixer::UpdateCacheQueueSizeLocked(int32_t duration_ms) {
  if (!jitter_)
    jitter_ = std::make_unique<PlayoutJitterEstimator>(duration_ms);
  jitter_->Feed(NowUs());
  const int32_t level = jitter_->level();
  if (level != last_jitter_level_) {
    MIXER_LOG("Jitter change from %d to %d", last_jitter_level_, level);
    last_jitter_level_ = level;
  }
  const int32_t size = CacheQueueMaxSizeFor(level, async_thread_read_timeout_size_in_ms_ > 0);
  if (size != cache_queue_max_size_) {
    MIXER_LOG("Update cache queue max size from %d to %d", cache_queue_max_size_, size);
    cache_queue_max_size_ = size;
  }
}

// The IO thread and the cache task both call it under mutex_. The first call only opens a window;
// later calls act once kUnderrunWindowUs has passed.
void RemoteAudioMixer::CheckUnderrunLocked() {
  const int64_t now_us = NowUs();
  if (window_start_us_ == 0) {
    window_start_us_ = now_us;
    return;
  }
  if (now_us - window_start_us_ < kUnderrunWindowUs)
    return;
  const int64_t window_ms = (now_us - window_start_us_) / 1000;
  // With a 2000 ms window the threshold is 1900 ms, so the IO thread asking for 2000 ms while the
  // cache task produced 1500 ms counts as an underrun.
  const int64_t threshold = static_cast<int64_t>(static_cast<double>(window_ms) * 0.95);
  const int32_t io_read_ms = io_thread_read_data_size_in_ms_.load();
  if (io_read_ms >= threshold && async_thread_read_data_size_in_ms_ < threshold) {
    // Grows by 2 for each consecutive underrun window and returns to 0 after a window without one.
    underrun_duration_seconds_ += 2;
    const std::string text =
        "Player async read underrun, interval: " + std::to_string(window_ms) +
        " underrun duration seconds: " + std::to_string(underrun_duration_seconds_) +
        " io_thread_read_data_size_in_ms:" + std::to_string(io_read_ms) +
        " io_thread_read_success_size_in_ms:" + std::to_string(io_thread_read_success_size_in_ms_) +
        " async_thread_read_timeout_size_in_ms:" +
        std::to_string(async_thread_read_timeout_size_in_ms_) +
        " async_thread_read_data_size_in_ms:" + std::to_string(async_thread_read_data_size_in_ms_);
    // The numbers go to the filter as numbers, so each underrun is written.
    MIXER_LOG("Player async read underrun, interval: %lld underrun duration seconds: %d "
              "io_thread_read_data_size_in_ms:%d io_thread_read_success_size_in_ms:%d "
              "async_thread_read_timeout_size_in_ms:%d async_thread_read_data_size_in_ms:%d",
              static_cast<long long>(window_ms), underrun_duration_seconds_, io_read_ms,
              io_thread_read_success_size_in_ms_, async_thread_read_timeout_size_in_ms_,
              async_thread_read_data_size_in_ms_);
    // Publishing is throttled by the limiter and runs on the main queue, with the text captured by
    // value.
    if (underrun_report_limiter_.Check()) {
      RunOrPostOnMainQueue(FROM_HERE, base::BindOnce([text] {
                             ListenerRegistry::Get(kAudioListeners)
                                 ->Publish(kUnderrunEventId, std::string(), text);
                           }));
    }
  } else {
    underrun_duration_seconds_ = 0;
  }
  // Every window counter restarts with the new window, whichever branch ran.
  io_thread_read_data_size_in_ms_ = 0;
  io_thread_read_success_size_in_ms_ = 0;
  async_thread_read_timeout_size_in_ms_ = 0;
  async_thread_read_data_size_in_ms_ = 0;
  window_start_us_ = now_us;
}

// The posted loop holds a shared_ptr to the mixer until it returns. task_mutex_ is taken while
// mutex_ is held, which sets the lock order as mutex_ first, then task_mutex_.
void RemoteAudioMixer::TriggerTaskLocked() {
  StartTaskLocked();
  std::lock_guard<std::mutex> task_lock(task_mutex_);
  if (task_queue_) {
    task_queue_->PostTask(FROM_HERE,
                          base::BindOnce([self = shared_from_this()] { self->CacheLoop(); }));
  }
}

void RemoteAudioMixer::StartTaskLocked() {
  // If the task is already running there is nothing to do. A queue left behind by a stop that
  // timed out is reused instead of making another.
  if (async_running_.exchange(true))
    return;
  std::lock_guard<std::mutex> task_lock(task_mutex_);
  if (task_queue_) {
    MIXER_LOG("Previous task is living, reuse it");
    return;
  }
  base::Thread::Options options;
  options.priority = base::ThreadPriority::REALTIME_AUDIO;
  task_queue_ = ThreadManager::CreateDispatchQueue(kCacheTaskBizId, kCacheTaskName,
                                                   std::move(options));
  MIXER_LOG("Start player async task");
}

// Fills the cache until it is stopped, the format is unset or the queue holds more entries than
// cache_queue_max_size_. With a maximum of 1, it stops after pushing the second entry.
void RemoteAudioMixer::CacheLoop() {
  while (async_running_.load()) {
    std::vector<std::shared_ptr<AudioTrack>> tracks;
    int64_t bytes = 0;
    int32_t sample_rate = 0;
    int32_t channels = 0;
    {
      std::lock_guard<base::TimedLock> lock(mutex_);
      if (format_sample_rate_ == 0 || format_channels_ == 0 || format_bytes_ == 0 ||
          static_cast<int32_t>(cache_queue_.size()) > cache_queue_max_size_) {
        return;
      }
      tracks = tracks_;
      bytes = format_bytes_;
      sample_rate = format_sample_rate_;
      channels = format_channels_;
    }
    const int32_t duration_ms = DurationMs(static_cast<size_t>(bytes), sample_rate, channels);
    int64_t read_us = 0;
    // Tracks are read without mutex_, so slow reads do not hold off the IO thread's timed lock.
    FrameList frames = ReadTracks(tracks, sample_rate, channels, duration_ms, &read_us);
    std::lock_guard<base::TimedLock> lock(mutex_);
    // A format change during the read turns the result into an empty entry, which AsyncRead hands
    // out as no data.
    if (bytes != format_bytes_ || sample_rate != format_sample_rate_ ||
        channels != format_channels_) {
      frames.clear();
    }
    cache_queue_.push_back(std::move(frames));
    async_thread_read_data_size_in_ms_ += duration_ms;
    // A read that took at least as long as the audio it produced counts as slow, and this makes
    // UpdateCacheQueueSizeLocked add a queue slot.
    if (read_us / 1000 >= duration_ms)
      async_thread_read_timeout_size_in_ms_ += duration_ms;
    CheckUnderrunLocked();
  }
}

void RemoteAudioMixer::StopAsyncTask() {
  // Clearing async_running_ first makes running loops end after their current pass. A marker task
  // is then posted and waited on for up to stop_wait_. The queue is released only if the marker
  // runs in time; otherwise it stays for StartTaskLocked to reuse. With no queue at all, the cache
  // is left as it is.
  if (!async_running_.exchange(false))
    return;
  {
    std::lock_guard<std::mutex> task_lock(task_mutex_);
    if (!task_queue_)
      return;
    stop_event_.Reset();
    task_queue_->PostTask(FROM_HERE, base::BindOnce([self = shared_from_this()] {
                            // Logged first, so the line precedes the stopper's.
                            MIXER_LOG("Stop cache data");
                            self->stop_event_.Signal();
                          }));
    if (stop_event_.TimedWait(stop_wait_)) {
      task_queue_.reset();
      MIXER_LOG("Stop player async task");
    } else {
      MIXER_LOG("Wait stop cache task timeout");
    }
  }
  // Taken only after task_mutex_ is released, which keeps the mutex_ then task_mutex_ order.
  std::lock_guard<base::TimedLock> lock(mutex_);
  cache_queue_.clear();
  underrun_duration_seconds_ = 0;
}

// Returns once a marker posted now has run, or false when no task queue exists.
bool RemoteAudioMixer::FlushCacheTaskForTesting() {
  std::shared_ptr<DispatchQueue> queue;
  {
    std::lock_guard<std::mutex> task_lock(task_mutex_);
    queue = task_queue_;
  }
  if (!queue)
    return false;
  base::WaitableEvent done;
  queue->PostTask(FROM_HERE, base::BindOnce([&done] { done.Signal(); }));
  done.Wait();
  return true;
}

bool RemoteAudioMixer::HasCacheTaskForTesting() {
  std::lock_guard<std::mutex> task_lock(task_mutex_);
  return task_queue_ != nullptr;
}

int32_t RemoteAudioMixer::CacheQueueLengthForTesting() {
  std::lock_guard<base::TimedLock> lock(mutex_);
  return static_cast<int32_t>(cache_queue_.size());
}

int32_t RemoteAudioMixer::CacheQueueMaxSizeForTesting() {
  std::lock_guard<base::TimedLock> lock(mutex_);
  return cache_queue_max_size_;
}

int32_t RemoteAudioMixer::JitterLevelForTesting() {
  std::lock_guard<base::TimedLock> lock(mutex_);
  return jitter_ ? jitter_->level() : 0;
}

int32_t RemoteAudioMixer::UnderrunDurationSecondsForTesting() {
  std::lock_guard<base::TimedLock> lock(mutex_);
  return underrun_duration_seconds_;
}

}  // namespace tamrel::audio
