// Watches one track's cache: starved reads, frames dropped for overflow, and
// reads of frames that waited too long, with totals and maxima for the life
// of the track. Reports at info level at most once per 10 s while something
// is wrong. Not thread-safe: the track calls it under its lock.
#ifndef AUDIO_ENGINE2_AUDIO_TRACK_HEALTH_MONITOR_H_
#define AUDIO_ENGINE2_AUDIO_TRACK_HEALTH_MONITOR_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "audio/engine2/audio_frame.h"
#include "tamrel_base/logger/interval_limiter.h"

namespace tamrel::audio {

class AudioTrackHealthMonitor {
 public:
  enum State : int32_t {
    kStarving = 0,
    kNormal = 1,
    kOverflowing = 2,
  };

  static constexpr int kReportIntervalMs = 10000;
  // A frame read later than the min cache plus this is counted abnormal.
  static constexpr int32_t kAbnormalDelayMarginMs = 60;

  AudioTrackHealthMonitor(int32_t type, std::string track_id);

  void OnFrameWritten(const std::shared_ptr<AudioFrame>& frame);
  // `frame` null: a starved read.
  void OnFrameRead(const std::shared_ptr<AudioFrame>& frame, int32_t ms);
  void SetMaxCacheMs(int32_t ms) { max_cache_ms_ = ms; }
  void SetMinCacheMs(int32_t ms) { min_cache_ms_ = ms; }
  // Forgets the cached frames and returns to normal; totals stay.
  void Reset();

  State state() const { return state_; }
  int32_t health() const { return health_; }
  int32_t cache_ms() const { return static_cast<int32_t>(cache_ms_); }
  int32_t abnormal_reads() const { return abnormal_reads_; }

 private:
  struct Record {
    float duration_ms;
    int64_t written_ms;
  };

  void ReturnToNormal();
  void Check();

  const int32_t type_;
  const std::string track_id_;
  State state_ = kNormal;
  int32_t health_ = 0;
  int32_t max_cache_ms_ = 2000;
  int32_t min_cache_ms_ = 0;
  float cache_ms_ = 0.0f;
  int32_t abnormal_reads_ = 0;
  int32_t run_ms_ = 0;
  int64_t total_work_ms_ = 0;
  int64_t total_starving_ms_ = 0;
  int32_t max_starving_ms_ = 0;
  int64_t total_overflow_ms_ = 0;
  int32_t max_overflow_ms_ = 0;
  int64_t max_read_delay_ms_ = 0;
  IntervalLimiter report_limiter_{kReportIntervalMs};
  std::deque<Record> records_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_TRACK_HEALTH_MONITOR_H_
