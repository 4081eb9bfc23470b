// The system's music decoder on Linux, over FFmpeg's libraries: local files
// (a leading "file://" in any case is removed) whose format is found from
// their content, whatever their extension. Samples are converted to the
// output format (48000 Hz stereo until SetOutputFormat) by the engine's
// resampler, reset at every open and seek. Each Decode delivers one chunk of
// at most kMaxChunkBytes, timestamped with its position in milliseconds.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_RESOURCE_DECODER_LINUX_H_
#define AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_RESOURCE_DECODER_LINUX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_resample_interface.h"
#include "audio/engine2/bgm_service/music_resource_decoder/ffmpeg_audio_reader.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder.h"

namespace tamrel::audio {

class MusicResourceDecoderLinux final : public MusicResourceDecoder {
 public:
  // The largest chunk Decode delivers (240 ms of 48 kHz stereo).
  static constexpr size_t kMaxChunkBytes = 46080;

  // Whether `path` names a stream: http, https, rtmp or rtsp in any case.
  static bool IsNetStream(const std::string& path);

  MusicResourceDecoderLinux();
  ~MusicResourceDecoderLinux() override;

  int32_t Open(const std::string& path) override;
  void Close() override;
  bool Seek(int64_t position_ms) override;
  void SetOutputFormat(int32_t sample_rate, int32_t channels) override;
  void SetOption(int32_t) override {}
  void SetCallback(MusicResourceDecodeCallback* callback) override { callback_ = callback; }
  bool SetMusicTrack(int32_t) override { return true; }
  void Decode() override;
  int64_t GetDuration() override;
  int32_t GetMusicTrack() override { return 0; }
  std::string GetTrackInfo() override { return std::string(); }
  std::pair<int64_t, int64_t> GetDecodeStats() override { return {0, 0}; }

 private:
  void ResetResampler();
  // Source frames per chunk, so that no converted chunk exceeds the limit.
  int MaxChunkFrames() const;
  // The reader of `path` (a network URL or a local file); null with the
  // cause in *error.
  static std::unique_ptr<FfmpegAudioReader> OpenReader(const std::string& path,
                                                       std::string* error);
  // Whether the reading run (since Open, a Seek or a restart) ended within
  // 300 ms of where it started while more than 1.5 s remain.
  bool EndedAtItsBeginning() const;
  // Reads the run again from its start; false after three restarts since
  // Open, or when the resource cannot be read again.
  bool RestartRun();

  MusicResourceDecodeCallback* callback_ = nullptr;
  std::unique_ptr<FfmpegAudioReader> reader_;
  std::string path_;  // without "file://"
  int64_t run_start_ms_ = 0;
  int64_t run_start_frame_ = 0;
  int retry_count_ = 0;
  std::unique_ptr<AudioResampleInterface> resampler_;
  int32_t sample_rate_ = 48000;
  int32_t channels_ = 2;
  std::vector<int16_t> samples_;
  AudioFrame input_frame_;
  AudioFrame output_frame_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_RESOURCE_DECODER_LINUX_H_
