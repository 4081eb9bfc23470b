/*
 * Keeps one map from a 32-bit bgm id to a position in ms, guarded by a read-write lock.
 * GetCurrentPosition takes the lock shared, while SetCurrentPosition, AddBgm and RemoveBgm take it
 * exclusively. An id must be added before its position can be set. Misses on set and get are
 * logged through a throttled logger, while misses on remove and duplicate adds are logged each
 * time.
 */
#include "audio/engine2/bgm_service/audio_bgm_position_watcher_impl.h"

#include "audio/engine2/audio_log_tags.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {
namespace {

// Minimum gap between two logged misses of the same kind, passed to the throttled logger.
constexpr int kMissLogIntervalMs = 20000;

}  // namespace

AudioBgmPositionWatcherImpl* AudioBgmPositionWatcherImpl::GetInstance() {
  // A function-local static is initialized once even when threads race on the first call.
  static AudioBgmPositionWatcherImpl* const instance = new AudioBgmPositionWatcherImpl();
  return instance;
}

AudioBgmPositionWatcherImpl::AudioBgmPositionWatcherImpl() = default;

AudioBgmPositionWatcherImpl::~AudioBgmPositionWatcherImpl() = default;

void AudioBgmPositionWatcherImpl::SetCurrentPosition(int32_t bgm_id, int64_t position_ms) {
  base::subtle::AutoWriteLock lock(lock_);
  const auto found = positions_.find(bgm_id);
  // SetCurrentPosition never inserts, so only AddBgm creates entries.
  if (found == positions_.end()) {
    LogPrintTaggedThrottled(LOG_INFO, __FILE__, __LINE__, &kAudioBgmLogTag, kMissLogIntervalMs,
                            "%sFailed set current position, bgm_id:%d not find in map", "",
                            bgm_id);
    return;
  }
  found->second = position_ms;
}

int64_t AudioBgmPositionWatcherImpl::GetCurrentPosition(int32_t bgm_id) {
  base::subtle::AutoReadLock lock(lock_);
  const auto found = positions_.find(bgm_id);
  if (found == positions_.end()) {
    LogPrintTaggedThrottled(LOG_INFO, __FILE__, __LINE__, &kAudioBgmLogTag, kMissLogIntervalMs,
                            "%sFailed get current position, bgm_id:%d not find in map", "",
                            bgm_id);
    return 0;
  }
  return found->second;
}

void AudioBgmPositionWatcherImpl::AddBgm(int32_t bgm_id) {
  base::subtle::AutoWriteLock lock(lock_);
  const auto found = positions_.find(bgm_id);
  // A second AddBgm for a present id logs the old position, then restarts it at 0 instead of
  // adding a duplicate entry.
  if (found != positions_.end()) {
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioBgmLogTag,
                   "%sAlready exits bgm bgm_id:%d pos_ms:%lld", "", bgm_id,
                   static_cast<long long>(found->second));
    found->second = 0;
    return;
  }
  positions_.emplace(bgm_id, 0);
}

void AudioBgmPositionWatcherImpl::RemoveBgm(int32_t bgm_id) {
  base::subtle::AutoWriteLock lock(lock_);
  if (positions_.erase(bgm_id) == 0) {
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioBgmLogTag,
                   "%sFailed remove bgm bgm_id, bgm_id:%d not find in map", "", bgm_id);
  }
}

}  // namespace tamrel::audio
