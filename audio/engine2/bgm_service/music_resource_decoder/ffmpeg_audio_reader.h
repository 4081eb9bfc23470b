// Demuxes and decodes one audio stream through FFmpeg's libraries, reading
// bytes only through a MusicSource (FFmpeg's own protocols are never used).
// The format is found from the content alone, among the formats a music
// player reads (WAV, FLAC, Ogg Vorbis and Opus, MP3, AAC as ADTS or in
// MP4/M4A); anything else fails to open, as does everything when FFmpeg's
// libraries cannot be loaded. Samples come out interleaved 16-bit
// at the stream's own rate and channel count. One thread at a time.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_FFMPEG_AUDIO_READER_H_
#define AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_FFMPEG_AUDIO_READER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine2/bgm_service/music_resource_decoder/music_source.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

namespace tamrel::audio {

struct FfmpegLibrary;

class FfmpegAudioReader {
 public:
  enum class Status { kData, kEnd, kError };

  // Null when the source holds no audio stream of a format we read or
  // FFmpeg's libraries cannot be loaded; the cause goes to *error.
  static std::unique_ptr<FfmpegAudioReader> Open(std::unique_ptr<MusicSource> source,
                                                 std::string* error);
  ~FfmpegAudioReader();
  FfmpegAudioReader(const FfmpegAudioReader&) = delete;
  FfmpegAudioReader& operator=(const FfmpegAudioReader&) = delete;

  int sample_rate() const { return sample_rate_; }
  int channels() const { return channels_; }
  // Truncated to whole milliseconds; 0 when unknown.
  int64_t duration_ms() const { return duration_ms_; }
  // The stream frame (sample per channel) that the next Read starts at.
  int64_t position() const { return position_; }

  // Replaces *samples with up to `max_frames` frames (interleaved). kData
  // with at least one frame, kEnd when the stream is over, kError (the cause
  // in *error) when it cannot be read on.
  Status Read(int max_frames, std::vector<int16_t>* samples, std::string* error);
  // The next Read starts at stream frame `frame` (or as near as the format
  // allows; position() tells). False when the demuxer cannot seek there.
  bool Seek(int64_t frame);

 private:
  FfmpegAudioReader(const FfmpegLibrary* ff, std::unique_ptr<MusicSource> source);

  bool OpenStream(std::string* error);
  // Raw ADTS carries no length: count its frames once.
  void CountDuration();
  // Decodes until samples are pending or the stream ends or fails.
  Status DecodeMore(std::string* error);
  // Converts `frame` into pending samples, dropping those before the target
  // of a seek.
  bool Append(const AVFrame* frame, std::string* error);

  static int ReadPacket(void* opaque, uint8_t* buffer, int size);
  static int64_t SeekSource(void* opaque, int64_t offset, int whence);

  const FfmpegLibrary* const ff_;
  std::unique_ptr<MusicSource> source_;
  int64_t source_position_ = 0;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_index_ = -1;
  int sample_rate_ = 0;
  int channels_ = 0;
  int64_t duration_ms_ = 0;
  int64_t start_pts_ = 0;
  // The input format the converter was made for.
  int swr_format_ = -1;
  int swr_rate_ = 0;
  int swr_channels_ = 0;

  int64_t position_ = 0;
  // Set by Seek: the first decoded frame places the position by its time
  // stamp and samples before the target are dropped.
  bool align_to_target_ = false;
  int64_t seek_target_ = 0;
  bool draining_ = false;
  bool ended_ = false;
  int bad_packets_ = 0;
  // Decoded samples not read yet, 32-bit so that deeper sources round once.
  std::vector<int32_t> pending_;
  size_t pending_offset_ = 0;  // in frames
  std::vector<int32_t> convert_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_FFMPEG_AUDIO_READER_H_
