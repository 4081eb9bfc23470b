// The process-wide table of the current play position of every background
// music id. Sources add and remove their ids; data providers write positions
// as they hand out audio; anyone reads them. Callers pass the low 32 bits of
// the 64-bit bgm id, so two ids that share them share one entry. Any thread:
// reads share the lock, everything else takes it alone.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_POSITION_WATCHER_IMPL_H_
#define AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_POSITION_WATCHER_IMPL_H_

#include <cstdint>
#include <map>

#include "platform/base/synchronization/lock.h"

namespace tamrel::audio {

class AudioBgmPositionWatcherImpl {
 public:
  // Made on first use and never destroyed.
  static AudioBgmPositionWatcherImpl* GetInstance();

  AudioBgmPositionWatcherImpl();
  virtual ~AudioBgmPositionWatcherImpl();
  AudioBgmPositionWatcherImpl(const AudioBgmPositionWatcherImpl&) = delete;
  AudioBgmPositionWatcherImpl& operator=(const AudioBgmPositionWatcherImpl&) = delete;

  // An absent id stores nothing (the miss is logged at most every 20 s).
  virtual void SetCurrentPosition(int32_t bgm_id, int64_t position_ms);
  // 0 for an absent id (logged at most every 20 s).
  virtual int64_t GetCurrentPosition(int32_t bgm_id);
  // A present id is logged and its position reset to 0.
  virtual void AddBgm(int32_t bgm_id);
  virtual void RemoveBgm(int32_t bgm_id);

 private:
  base::subtle::ReadWriteLock lock_;
  std::map<int32_t, int64_t> positions_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_POSITION_WATCHER_IMPL_H_
