// A music resource decoder turns a local file or a network URL into chunks of
// 16-bit interleaved PCM in the format its user asks for.
//
// One thread at a time uses a decoder (the decode provider's worker, or the
// caller of a duration query). Decode delivers exactly one chunk, the end or
// an error through the callback before it returns, on the calling thread.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_RESOURCE_DECODER_H_
#define AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_RESOURCE_DECODER_H_

#include <cstdint>
#include <string>
#include <utility>

#include "audio/engine2/audio_frame.h"

namespace tamrel::audio {

// Implemented by the decoder's user; not owned by the decoder.
class MusicResourceDecodeCallback {
 public:
  virtual ~MusicResourceDecodeCallback() = default;
  // `chunk` is valid only during the call.
  virtual void OnAudioData(AudioFrame* chunk) = 0;
  virtual void OnError(int32_t code, const std::string& message) = 0;
  virtual void OnComplete() = 0;
};

class MusicResourceDecoder {
 public:
  virtual ~MusicResourceDecoder() = default;

  // 0 when the resource is open and decoding can start; any other value is an
  // error code.
  virtual int32_t Open(const std::string& path) = 0;
  virtual void Close() = 0;
  // Whether decoding now continues from `position_ms`.
  virtual bool Seek(int64_t position_ms) = 0;
  // The format of every delivered chunk.
  virtual void SetOutputFormat(int32_t sample_rate, int32_t channels) = 0;
  // Passed by the factory before opening.
  virtual void SetOption(int32_t value) = 0;
  virtual void SetCallback(MusicResourceDecodeCallback* callback) = 0;
  virtual void Reserved1() {}
  virtual bool SetMusicTrack(int32_t index) = 0;
  virtual void Decode() = 0;
  virtual int64_t GetDuration() = 0;
  virtual int64_t Reserved2() { return 0; }
  virtual int64_t Reserved3() { return 0; }
  virtual int32_t GetMusicTrack() = 0;
  virtual std::string GetTrackInfo() = 0;
  virtual std::pair<int64_t, int64_t> GetDecodeStats() = 0;
  virtual void Reserved4() {}
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_RESOURCE_DECODER_H_
