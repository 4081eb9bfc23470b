/*
 * Keeps the running fill level of one track's cache and logs its health. Each written frame adds
 * its duration to cache_ms_ and queues a Record with its write time. Each read subtracts the frame
 * and pops the oldest Record to measure how long that audio waited. Writes that push the level
 * over max_cache_ms_ discard the oldest Records as overflow, and a null read counts as starving.
 * state_, run_ms_ and health_ describe the current abnormal run: health_ counts up for overflow
 * drops and down for starved reads. Every event ends in Check.
 */
#include "audio/engine2/audio_track_health_monitor.h"

#include <algorithm>
#include <utility>

#include "audio/engine2/audio_track.h"
#include "platform/base/time/time.h"
#include "audio/engine2/audio_log_tags.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

int64_t NowMs() {
  return base::TimeTicks::NowInMilliseconds();
}

}  // namespace

AudioTrackHealthMonitor::AudioTrackHealthMonitor(int32_t type, std::string track_id)
    : type_(type), track_id_(std::move(track_id)) {}

void AudioTrackHealthMonitor::OnFrameWritten(const std::shared_ptr<AudioFrame>& frame) {
  if (!frame)
    return;
  // The Record is queued before the overflow loop, so the new frame's own Record can be discarded
  // if it alone exceeds max_cache_ms_.
  records_.push_back({frame->DurationMs(), NowMs()});
  cache_ms_ += frame->DurationMs();
  bool dropped = false;
  // For example, with max 2000 and cache 1990, a 20 ms write gives 2010, so the oldest 20 ms
  // Record is popped and the cache returns to 1990.
  while (cache_ms_ > static_cast<float>(max_cache_ms_) && !records_.empty()) {
    const auto duration = static_cast<int32_t>(records_.front().duration_ms);
    records_.pop_front();
    dropped = true;
    total_work_ms_ += duration;
    cache_ms_ -= static_cast<float>(duration);
    total_overflow_ms_ += duration;
    // The first drop of a run restarts run_ms_ and health_, so max_overflow_ms_ measures one
    // continuous run.
    if (state_ != kOverflowing) {
      state_ = kOverflowing;
      run_ms_ = duration;
      health_ = 0;
    } else {
      run_ms_ += duration;
    }
    ++health_;
    max_overflow_ms_ = std::max(max_overflow_ms_, run_ms_);
  }
  // A write that fit ends any starving or overflowing run.
  if (!dropped && state_ != kNormal)
    ReturnToNormal();
  Check();
}

void AudioTrackHealthMonitor::OnFrameRead(const std::shared_ptr<AudioFrame>& frame, int32_t ms) {
  total_work_ms_ += ms;
  if (frame) {
    cache_ms_ -= frame->DurationMs();
    if (state_ != kNormal)
      ReturnToNormal();
    if (!records_.empty()) {
      // The delay is taken from the oldest Record, which assumes frames are read in write order.
      // For example, with min 100 ms and the 60 ms margin, a delay of 160 ms or more counts as
      // abnormal.
      const int64_t delay = NowMs() - records_.front().written_ms;
      if (delay >= min_cache_ms_ + kAbnormalDelayMarginMs)
        ++abnormal_reads_;
      max_read_delay_ms_ = std::max(max_read_delay_ms_, delay);
      records_.pop_front();
    }
  } else {
    total_starving_ms_ += ms;
    if (state_ != kStarving) {
      state_ = kStarving;
      run_ms_ = ms;
      health_ = 0;
    } else {
      run_ms_ += ms;
    }
    // Starved reads drive health_ negative, and overflow drops drive it positive.
    --health_;
    max_starving_ms_ = std::max(max_starving_ms_, run_ms_);
  }
  Check();
}

void AudioTrackHealthMonitor::Reset() {
  records_.clear();
  cache_ms_ = 0.0f;
  ReturnToNormal();
}

void AudioTrackHealthMonitor::ReturnToNormal() {
  state_ = kNormal;
  health_ = 0;
  run_ms_ = 0;
}

void AudioTrackHealthMonitor::Check() {
  // abnormal_reads_ is never cleared, so after the first abnormal read every later event reaches
  // the limiter, even in the normal state.
  if (state_ == kNormal && abnormal_reads_ == 0)
    return;
  if (!report_limiter_.Check())
    return;
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioTrackLogTag,
                 "AudioTrack(%s) track id(%s) track health:%d, total work duration(ms):%lld, "
                 "total hunger duration(ms):%lld, max hunger duration(ms):%d, total overflow "
                 "duration(ms):%lld, max overflow duration(ms):%d, max cache size(ms):%d, max "
                 "frame read delay(ms):%lld, current cache size(ms):%d, abnormal frame read delay "
                 "counts:%d",
                 AudioTrackTypeToString(type_).c_str(), track_id_.c_str(), health_,
                 static_cast<long long>(total_work_ms_), static_cast<long long>(total_starving_ms_),
                 max_starving_ms_, static_cast<long long>(total_overflow_ms_), max_overflow_ms_,
                 max_cache_ms_, static_cast<long long>(max_read_delay_ms_),
                 static_cast<int32_t>(cache_ms_), abnormal_reads_);
}

}  // namespace tamrel::audio
