/*
 * Plays PCM that is already held in a shared buffer by reading it through a ring whose read
 * position moves forward or back. Init takes the buffer and derives the duration from its byte
 * size. Preload clamps and stores the play range against that duration and seeks to the start.
 * ReadFrame, ReadFrameBackward, IsEnd and GetPositionMs then work from the ring's read position.
 * Every seek also writes the position, in whole ms, to the process-wide position watcher under the
 * low 32 bits of the id, so Init must succeed before Preload.
 */
#include "audio/engine2/bgm_service/audio_bgm_data_provider_by_lru_cache.h"

#include "audio/engine2/audio_log_tags.h"
#include "audio/engine2/bgm_service/audio_bgm_position_watcher_impl.h"
#include "audio/engine2/bgm_service/pcm_ring_frames.h"
#include "platform/base/bind.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"

namespace tamrel::audio {

AudioBgmDataProviderByLruCache::AudioBgmDataProviderByLruCache(int64_t bgm_id) : bgm_id_(bgm_id) {}

AudioBgmDataProviderByLruCache::~AudioBgmDataProviderByLruCache() = default;

bool AudioBgmDataProviderByLruCache::Init(const SharedBuffer& buffer) {
  if (buffer.empty()) {
    LogPrintTagged(LOG_WARNING, __FILE__, __LINE__, &kAudioBgmLogTag,
                   "%sLru cache data provider  get invalid buffer", "");
    return false;
  }
  // Integer division drops a trailing partial millisecond: a buffer holding 3000 ms of bytes plus
  // one byte still gives a duration of 3000.
  duration_ms_.store(static_cast<int64_t>(buffer.size()) / kPcmBytesPerMs);
  ring_.SetBuffer(buffer);
  return true;
}

void AudioBgmDataProviderByLruCache::Preload(const std::string& path,
                                             int64_t start_ms,
                                             int64_t end_ms,
                                             bool /*enable_seek_precisely*/,
                                             PreloadCompletion completion) {
  path_ = path;
  // An end of 0 means the end of the PCM, a negative start becomes 0, and an end past the PCM
  // becomes the duration: on 3000 ms, 0..0 and -100..5000 both give 0..3000.
  const auto [start, end] = ClampPlayRange(start_ms, end_ms, duration_ms_.load(), 1);
  int32_t code = 0;
  std::string message;
  // On an invalid range, such as 2000..1000, the stored range and the read position are left as
  // they were and the completion gets -1.
  if (start >= end) {
    code = -1;
    message = "The play range is invalid";
  } else {
    range_start_ms_.store(start);
    range_end_ms_.store(end);
    Seek(start_ms, 0);
  }
  if (completion)
    RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(std::move(completion), path, code, message));
}

void AudioBgmDataProviderByLruCache::Seek(int64_t position_ms, int64_t /*request_time_ms*/) {
  // A nonzero result is the byte distance outside the cached data: seeking to 4000 ms in 3000 ms
  // gives 1000 ms of bytes, and the position still moves there.
  const int64_t outside = ring_.Seek(position_ms * kPcmBytesPerMs);
  if (outside != 0) {
    LogPrintTagged(LOG_WARNING, __FILE__, __LINE__, &kAudioBgmLogTag,
                   "%sLru cache data provider  seek out of cache range, ret:%d", "",
                   static_cast<int>(outside));
  }
  // Published even after an out-of-range seek, so the watcher can hold a position past the
  // duration.
  AudioBgmPositionWatcherImpl::GetInstance()->SetCurrentPosition(
      static_cast<int32_t>(bgm_id_), ring_.read_position() / kPcmBytesPerMs);
}

// The flag is true only when the range runs to the end of the PCM. The model test expects a short
// tail to come back zero-padded then, and null otherwise.
std::shared_ptr<AudioFrame> AudioBgmDataProviderByLruCache::ReadFrame(int64_t duration_ms) {
  // The cached file is whole.
  return ReadPcmFrameForward(ring_, duration_ms,
                             range_end_ms_.load() >= duration_ms_.load());
}

std::shared_ptr<AudioFrame> AudioBgmDataProviderByLruCache::ReadFrameBackward(int64_t duration_ms) {
  return ReadPcmFrame(ring_, duration_ms, /*backward=*/true);
}

int64_t AudioBgmDataProviderByLruCache::GetPositionMs() {
  // Truncates to whole ms.
  return ring_.read_position() / kPcmBytesPerMs;
}

bool AudioBgmDataProviderByLruCache::IsEnd() {
  return IsPcmRangeEnd(ring_, range_end_ms_.load(), duration_ms_.load());
}

void AudioBgmDataProviderByLruCache::SetMusicTrack(int32_t /*index*/) {
  LogPrintTagged(LOG_WARNING, __FILE__, __LINE__, &kAudioBgmLogTag,
                 "%sLru cache data provider  not support SetTrackIndex", "");
}

}  // namespace tamrel::audio
