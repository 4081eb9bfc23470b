// Where a background-music source gets its PCM: 48000 Hz stereo 16-bit
// frames of any duration, a play range within the resource, seeks, load
// progress and errors. Implemented by the provider that decodes and by the
// one that replays cached PCM.
//
// Threads: ReadFrame, ReadFrameBackward, GetPositionMs, IsEnd, GetPcmBuffer
// and the getters run on the caller's thread (the playout thread for the
// first four); the other operations only queue work and return at once.
// Preload completions and observer calls arrive on the SDK main queue; the
// observer is held weakly.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_DATA_PROVIDER_H_
#define AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_DATA_PROVIDER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "audio/engine2/audio_frame.h"
#include "platform/base/callback.h"
#include "tamrel_base/core/shared_buffer.h"

namespace tamrel::audio {

class AudioBgmDataProviderObserver {
 public:
  virtual ~AudioBgmDataProviderObserver() = default;
  // `current_ms`: how far the resource is loaded.
  virtual void OnLoadProgress(const std::string& path,
                              int64_t current_ms,
                              int64_t range_start_ms,
                              int64_t range_end_ms) = 0;
  virtual void OnError(const std::string& path, int32_t code, const std::string& message) = 0;
};

class AudioBgmDataProvider {
 public:
  // (path, code, message): code 0 and an empty message on success.
  using PreloadCompletion =
      base::OnceCallback<void(const std::string&, int32_t, const std::string&)>;

  virtual ~AudioBgmDataProvider() = default;

  // PCM to play; false when the provider cannot use it.
  virtual bool Init(const SharedBuffer& buffer) = 0;
  // The decoded bytes from position 0, for caching; whole only when
  // IsFullyBuffered().
  virtual SharedBuffer GetPcmBuffer() = 0;
  // Opens `path` with the play range [start_ms, end_ms) (end 0: to the end).
  virtual void Preload(const std::string& path,
                       int64_t start_ms,
                       int64_t end_ms,
                       bool enable_seek_precisely,
                       PreloadCompletion completion) = 0;
  virtual void SetObserver(std::weak_ptr<AudioBgmDataProviderObserver> observer) = 0;
  virtual void Start(int32_t decode_interval_ms) = 0;
  virtual void Stop() = 0;
  // `request_time_ms`: when the user asked (monotonic ms), 0 for none.
  virtual void Seek(int64_t position_ms, int64_t request_time_ms) = 0;
  // Null unless `duration_ms` of audio is ready, or the end of a range that
  // runs to the end of the file is: the last frame comes padded with
  // silence.
  virtual std::shared_ptr<AudioFrame> ReadFrame(int64_t duration_ms) = 0;
  // The `duration_ms` just played, again; the read position moves back.
  virtual std::shared_ptr<AudioFrame> ReadFrameBackward(int64_t duration_ms) = 0;
  virtual int64_t GetPositionMs() = 0;
  // A range to the end of the file ends once all of it was read.
  virtual bool IsEnd() = 0;
  virtual std::string GetTrackInfo() = 0;
  virtual int64_t GetDurationMs() = 0;
  virtual int64_t GetRangeStartMs() = 0;
  virtual int64_t GetRangeEndMs() = 0;
  virtual int32_t GetRetryCount() = 0;
  virtual bool IsFullyBuffered() = 0;
  virtual std::pair<int64_t, int64_t> GetDecodeStats() = 0;
  virtual void SetMusicTrack(int32_t index) = 0;
  virtual int32_t GetMusicTrack() = 0;
  virtual void Release() = 0;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_DATA_PROVIDER_H_
