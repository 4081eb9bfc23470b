// A MusicSource over a regular local file (FIFOs and devices are refused, so
// opening cannot hang).
#ifndef AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_LOCAL_FILE_SOURCE_H_
#define AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_LOCAL_FILE_SOURCE_H_

#include <memory>
#include <string>

#include "audio/engine2/bgm_service/music_resource_decoder/music_source.h"
#include "platform/base/files/file.h"

namespace tamrel::audio {

class LocalFileSource final : public MusicSource {
 public:
  // Null when `path` is not a readable regular file.
  static std::unique_ptr<LocalFileSource> Open(const std::string& path);

  int64_t Read(uint8_t* buffer, int64_t size) override;
  bool Seek(int64_t offset) override;
  int64_t Size() const override { return size_; }
  bool IsLocal() const override { return true; }

 private:
  LocalFileSource(base::File file, int64_t size);

  base::File file_;
  int64_t size_;
  int64_t position_ = 0;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_LOCAL_FILE_SOURCE_H_
