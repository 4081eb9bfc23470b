// The factory's first choice, a stub in this system: opening always fails, so
// the factory falls back to the platform decoder.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_RESOURCE_DECODER_FFMPEG_DUMMY_H_
#define AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_RESOURCE_DECODER_FFMPEG_DUMMY_H_

#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder.h"

namespace tamrel::audio {

class MusicResourceDecoderFfmpegDummy final : public MusicResourceDecoder {
 public:
  // Logs (at most once a second) and returns -1.
  int32_t Open(const std::string& path) override;
  void Close() override {}
  bool Seek(int64_t) override { return false; }
  void SetOutputFormat(int32_t, int32_t) override {}
  void SetOption(int32_t) override {}
  void SetCallback(MusicResourceDecodeCallback*) override {}
  bool SetMusicTrack(int32_t) override { return false; }
  void Decode() override {}
  int64_t GetDuration() override { return 0; }
  int32_t GetMusicTrack() override { return 0; }
  std::string GetTrackInfo() override { return std::string(); }
  std::pair<int64_t, int64_t> GetDecodeStats() override { return {0, 0}; }
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_RESOURCE_DECODER_FFMPEG_DUMMY_H_
