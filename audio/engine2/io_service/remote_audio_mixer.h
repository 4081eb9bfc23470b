// The playout-side mixer of the audio IO service: sums one block of every
// registered input track into the device's buffer.
//
// Reads happen either on the device's IO thread itself (sync) or ahead of
// time on a private "CacheAudioData" thread at real-time priority (async, the
// default), which keeps a short queue of frame sets sized by the measured
// jitter of the IO thread's requests; underruns of that thread are logged and
// published as audio event 34.
//
// Threads: ReadMixedData is for one IO thread at a time; AddTrack,
// RemoveTrack and the getters for any thread. The mixer lock (a timed mutex)
// guards the track list and the shared state; tracks are read and the
// observer is called outside it, on snapshots of the list, so tracks and the
// observer may call back into the mixer. The IO thread waits at most 10 ms for
// the lock in async mode. A stop of the reading thread waits at most 2 s for
// it to acknowledge. Always owned by a std::shared_ptr; the closures it posts
// hold it.
#ifndef AUDIO_ENGINE2_IO_SERVICE_REMOTE_AUDIO_MIXER_H_
#define AUDIO_ENGINE2_IO_SERVICE_REMOTE_AUDIO_MIXER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_track.h"
#include "audio/engine2/io_service/playout_jitter_estimator.h"
#include "audio/engine2/volume_adjuster.h"
#include "platform/base/synchronization/timed_lock.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/time/time.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/logger/interval_limiter.h"

namespace tamrel::audio {

// Implemented by the IO service: the frames of single streams on their way
// into the mix, for its interceptors. Called on the thread that reads the
// tracks (the IO thread or the reading thread), never with the mixer lock.
class RemoteAudioMixerObserver {
 public:
  virtual ~RemoteAudioMixerObserver() = default;
  virtual void OnRemoteStreamBeforeVolumeAdjust(AudioFrame* frame, const std::string& track_id) = 0;
  virtual void OnRemoteStreamAfterVolumeAdjust(AudioFrame* frame, const std::string& track_id) = 0;
  virtual void OnSingleBgmPlayout(AudioFrame* frame, const std::string& track_id) = 0;
};

class RemoteAudioMixer : public std::enable_shared_from_this<RemoteAudioMixer> {
 public:
  static constexpr uint32_t kCacheTaskBizId = 106;
  static constexpr char kCacheTaskName[] = "CacheAudioData";
  static constexpr uint32_t kUnderrunEventId = 34;
  static constexpr int32_t kInitialCacheQueueMaxSize = 3;
  static constexpr int32_t kMaxCacheQueueSize = 15;
  static constexpr int64_t kIoLockWaitMs = 10;
  static constexpr int64_t kUnderrunWindowUs = 2000000;
  static constexpr int kUnderrunReportIntervalMs = 10000;
  static constexpr int32_t kLatencyAverageReads = 100;
  static constexpr base::TimeDelta kStopWait = base::TimeDelta::FromSeconds(2);

  using FrameList = std::vector<std::shared_ptr<AudioFrame>>;

  explicit RemoteAudioMixer(std::weak_ptr<RemoteAudioMixerObserver> observer);
  ~RemoteAudioMixer();
  RemoteAudioMixer(const RemoteAudioMixer&) = delete;
  RemoteAudioMixer& operator=(const RemoteAudioMixer&) = delete;

  // A track already registered is not added again.
  void AddTrack(const std::shared_ptr<AudioTrack>& track);
  // Stops the reading thread when no track is left.
  void RemoveTrack(const std::shared_ptr<AudioTrack>& track);
  int32_t GetTrackCount();
  int32_t GetTrackCountOfType(int32_t type);
  // Request-to-sound latency over the last 100 reads: the time a read took
  // plus the largest buffered duration it saw.
  int32_t GetAverageLatencyMs() const;

  // Fills `out` with `bytes` bytes (interleaved PCM16 at the rate and
  // channels) of the mix of all tracks; true when at least one frame was
  // mixed. False leaves `out` untouched: no track delivered, the async queue
  // is still filling, or the request is not a valid format.
  bool ReadMixedData(int32_t sample_rate, int32_t channels, void* out, size_t bytes,
                     bool async_allowed);

  // Ends the reading thread, waiting at most kStopWait for it; a thread that
  // does not answer in time is kept for the next start.
  void StopAsyncTask();

  // size = level, +1 when the reading thread was slow in this window, within
  // 1..kMaxCacheQueueSize (below 2 becomes 1).
  static int32_t CacheQueueMaxSizeFor(int32_t level, bool slow_reads);

  // For tests.
  void SetStopWaitForTesting(base::TimeDelta wait) { stop_wait_ = wait; }
  // Runs everything posted to the reading thread so far; false without one.
  bool FlushCacheTaskForTesting();
  bool HasCacheTaskForTesting();
  bool IsAsyncRunningForTesting() const { return async_running_.load(); }
  int32_t CacheQueueLengthForTesting();
  int32_t CacheQueueMaxSizeForTesting();
  int32_t JitterLevelForTesting();
  int32_t UnderrunDurationSecondsForTesting();

 private:
  // The duration of a request of `bytes`, in whole ms.
  static int32_t DurationMs(size_t bytes, int32_t sample_rate, int32_t channels);

  FrameList SyncRead(int32_t sample_rate, int32_t channels, size_t bytes,
                     int32_t* max_buffered_ms);
  FrameList AsyncRead(int32_t sample_rate, int32_t channels, size_t bytes,
                      int32_t* max_buffered_ms);
  // Reads `duration_ms` from each track of `tracks` and passes the frames to
  // the observer; adds the reading time to `read_us`.
  FrameList ReadTracks(const std::vector<std::shared_ptr<AudioTrack>>& tracks,
                       int32_t sample_rate, int32_t channels, int32_t duration_ms,
                       int64_t* read_us);
  // The remote stream's first-frame line and volume step, under the lock.
  void AdjustRemoteFrame(AudioTrack& track, const std::string& id, int32_t volume,
                         AudioFrame* frame);
  void Mix(const FrameList& frames, int32_t sample_rate, int32_t channels, size_t bytes);
  void AddLatency(int64_t latency_us);
  void PrintReadFrameTimeCost(int64_t read_us, int32_t duration_ms, size_t track_count);

  void UpdateCacheQueueSizeLocked(int32_t duration_ms);
  void CheckUnderrunLocked();
  void TriggerTaskLocked();
  void StartTaskLocked();
  // The reading thread's loop: fills the queue to one above its maximum.
  void CacheLoop();

  const std::weak_ptr<RemoteAudioMixerObserver> observer_;

  base::TimedLock mutex_;
  std::vector<std::shared_ptr<AudioTrack>> tracks_;
  std::set<std::string> first_frame_pending_;
  std::map<std::string, std::unique_ptr<VolumeAdjuster>> volume_adjusters_;
  std::deque<FrameList> cache_queue_;
  int64_t format_bytes_ = 0;
  int32_t format_sample_rate_ = 0;
  int32_t format_channels_ = 0;
  int32_t cache_queue_max_size_ = kInitialCacheQueueMaxSize;
  int32_t last_jitter_level_ = 0;
  int32_t underrun_duration_seconds_ = 0;
  std::unique_ptr<PlayoutJitterEstimator> jitter_;
  int32_t io_thread_read_success_size_in_ms_ = 0;
  int32_t async_thread_read_timeout_size_in_ms_ = 0;
  int32_t async_thread_read_data_size_in_ms_ = 0;
  int64_t window_start_us_ = 0;
  IntervalLimiter underrun_report_limiter_{kUnderrunReportIntervalMs};

  // Added to by the IO thread before it owns the lock.
  std::atomic<int32_t> io_thread_read_data_size_in_ms_{0};
  // Read by the reading thread at every pass of its loop.
  std::atomic<bool> async_running_{false};

  std::mutex task_mutex_;
  std::shared_ptr<DispatchQueue> task_queue_;
  base::WaitableEvent stop_event_;
  base::TimeDelta stop_wait_ = kStopWait;

  // The IO thread's alone.
  std::unique_ptr<AudioFrame> mix_frame_;
  int64_t latency_sum_us_ = 0;
  int32_t latency_reads_ = 0;
  std::atomic<int64_t> average_latency_us_{0};
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_IO_SERVICE_REMOTE_AUDIO_MIXER_H_
