// The bytes of one music resource, as the decoder's demuxer reads them: a
// local file, or (later) a network resource read in bounded ranges.
// One thread at a time.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_SOURCE_H_
#define AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_SOURCE_H_

#include <cstdint>

namespace tamrel::audio {

class MusicSource {
 public:
  virtual ~MusicSource() = default;
  // Reads up to `size` bytes at the current position: the count read, 0 at
  // the end, -1 on an error.
  virtual int64_t Read(uint8_t* buffer, int64_t size) = 0;
  // Moves to the absolute byte `offset`; false when that is impossible.
  virtual bool Seek(int64_t offset) = 0;
  // The total size in bytes, -1 when unknown.
  virtual int64_t Size() const = 0;
  // Whether reading the whole resource is cheap (a local file).
  virtual bool IsLocal() const = 0;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_SOURCE_H_
