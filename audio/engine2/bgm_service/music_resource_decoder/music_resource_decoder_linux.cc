#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_linux.h"

#include <strings.h>

#include <algorithm>
#include <utility>

#include "audio/engine2/bgm_service/music_resource_decoder/local_file_source.h"
#include "audio/engine2/bgm_service/music_resource_decoder/source_for_log.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {
namespace {

constexpr char kFilePrefix[] = "file://";
constexpr const char* kStreamPrefixes[] = {"http://", "https://", "rtmp://", "rtsp://"};

bool HasPrefixIgnoringCase(const std::string& text, const char* prefix) {
  const size_t length = strlen(prefix);
  return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

}  // namespace

bool MusicResourceDecoderLinux::IsNetStream(const std::string& path) {
  return std::any_of(std::begin(kStreamPrefixes), std::end(kStreamPrefixes),
                     [&](const char* prefix) { return HasPrefixIgnoringCase(path, prefix); });
}

MusicResourceDecoderLinux::MusicResourceDecoderLinux() = default;

MusicResourceDecoderLinux::~MusicResourceDecoderLinux() = default;

int32_t MusicResourceDecoderLinux::Open(const std::string& path) {
  Close();
  std::string local = path;
  if (HasPrefixIgnoringCase(local, kFilePrefix))
    local.erase(0, strlen(kFilePrefix));
  std::string error;
  if (IsNetStream(local)) {
    error = "no network source";
  } else if (auto source = LocalFileSource::Open(local)) {
    reader_ = FfmpegAudioReader::Open(std::move(source), &error);
  } else {
    error = "not a readable file";
  }
  if (!reader_) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "AudioEngine: music decoder cannot open %s: %s",
             SourceForLog(path).c_str(), error.c_str());
    return -1;
  }
  ResetResampler();
  return 0;
}

void MusicResourceDecoderLinux::Close() {
  reader_.reset();
}

bool MusicResourceDecoderLinux::Seek(int64_t position_ms) {
  if (!reader_ || position_ms < 0 || position_ms > reader_->duration_ms())
    return false;
  const int64_t frame = position_ms * reader_->sample_rate() / 1000;
  if (!reader_->Seek(frame))
    return false;
  ResetResampler();
  return true;
}

void MusicResourceDecoderLinux::SetOutputFormat(int32_t sample_rate, int32_t channels) {
  if (sample_rate <= 0 || channels <= 0)
    return;
  sample_rate_ = sample_rate;
  channels_ = channels;
  if (reader_)
    ResetResampler();
}

void MusicResourceDecoderLinux::ResetResampler() {
  resampler_ = CreateAudioResampler();
  resampler_->Configure(reader_->sample_rate(), reader_->channels(), sample_rate_, channels_);
}

int MusicResourceDecoderLinux::MaxChunkFrames() const {
  const int64_t in_rate = reader_->sample_rate();
  // About 100 ms of the source, and the converter writes at most
  // out_rate x frames / in_rate + 1 frames.
  const int64_t out_frames = static_cast<int64_t>(kMaxChunkBytes) / (2 * channels_) - 1;
  const int64_t limit = out_frames * in_rate / sample_rate_;
  return static_cast<int>(std::max<int64_t>(1, std::min(in_rate / 10, limit)));
}

void MusicResourceDecoderLinux::Decode() {
  if (!callback_)
    return;
  if (!reader_) {
    callback_->OnError(-1, "decode error. decoder is not open");
    return;
  }
  std::string error;
  switch (reader_->Read(MaxChunkFrames(), &samples_, &error)) {
    case FfmpegAudioReader::Status::kEnd:
      callback_->OnComplete();
      return;
    case FfmpegAudioReader::Status::kError:
      callback_->OnError(-1, error);
      return;
    case FfmpegAudioReader::Status::kData:
      break;
  }
  input_frame_.SetData(reinterpret_cast<const uint8_t*>(samples_.data()),
                       samples_.size() * sizeof(int16_t));
  input_frame_.SetSampleRate(reader_->sample_rate());
  input_frame_.SetChannels(reader_->channels());
  // After a seek the decoded stream places the chunk, so read the position
  // back rather than before.
  const int64_t start = reader_->position() -
                        static_cast<int64_t>(samples_.size()) / reader_->channels();
  input_frame_.SetTimestamp(static_cast<uint32_t>(start * 1000 / reader_->sample_rate()));
  if (reader_->sample_rate() == sample_rate_ && reader_->channels() == channels_) {
    callback_->OnAudioData(&input_frame_);
    return;
  }
  resampler_->Process(input_frame_, &output_frame_);
  callback_->OnAudioData(&output_frame_);
}

int64_t MusicResourceDecoderLinux::GetDuration() {
  return reader_ ? reader_->duration_ms() : 0;
}

}  // namespace tamrel::audio
