#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_linux.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "audio/engine2/bgm_service/music_resource_decoder/http_range_source.h"
#include "audio/engine2/bgm_service/music_resource_decoder/local_file_source.h"
#include "audio/engine2/bgm_service/music_resource_decoder/source_for_log.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {
namespace {

constexpr char kFilePrefix[] = "file://";
// Matched without regard to case; rtmp and rtsp count as streams, so they are refused rather than
// tried as local files.
constexpr const char* kStreamPrefixes[] = {"http://", "https://", "rtmp://", "rtsp://"};
// The streams we read: the others count as streams but open nowhere.
constexpr const char* kHttpPrefixes[] = {"http://", "https://"};
// A reading run that ends this early, this far from the end, is read again.
constexpr int64_t kEarlyEndMs = 299;
constexpr int64_t kRemainingMs = 1500;
// Counted per Open; Seek does not reset the count.
constexpr int kMaxRestarts = 3;

bool HasPrefixIgnoringCase(const std::string& text, const char* prefix) {
  const size_t length = strlen(prefix);
  // Compares only the prefix's length; a text shorter than the prefix never matches.
  return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

}  // namespace

bool MusicResourceDecoderLinux::IsNetStream(const std::string& path) {
  return std::any_of(std::begin(kStreamPrefixes), std::end(kStreamPrefixes),
                     [&](const char* prefix) { return HasPrefixIgnoringCase(path, prefix); });
}

MusicResourceDecoderLinux::MusicResourceDecoderLinux() = default;

MusicResourceDecoderLinux::~MusicResourceDecoderLinux() = default;

std::unique_ptr<FfmpegAudioReader> MusicResourceDecoderLinux::OpenReader(
    const std::string& path, std::string* error) {
  if (IsNetStream(path)) {
    if (std::none_of(std::begin(kHttpPrefixes), std::end(kHttpPrefixes),
                     [&](const char* prefix) { return HasPrefixIgnoringCase(path, prefix); })) {
      *error = "stream protocol not supported";
      return nullptr;
    }
    std::unique_ptr<HttpRangeSource> source = HttpRangeSource::Open(path, error);
    return source ? FfmpegAudioReader::Open(std::move(source), error) : nullptr;
  }
  // Any other path is taken as a local file; FfmpegAudioReader::Open may still fail and set
  // *error.
  if (auto source = LocalFileSource::Open(path))
    return FfmpegAudioReader::Open(std::move(source), error);
  *error = "not a readable file";
  return nullptr;
}

int32_t MusicResourceDecoderLinux::Open(const std::string& path) {
  Close();
  path_ = path;
  if (HasPrefixIgnoringCase(path_, kFilePrefix))
    path_.erase(0, strlen(kFilePrefix));
  retry_count_ = 0;
  run_start_ms_ = 0;
  std::string error;
  reader_ = OpenReader(path_, &error);
  if (!reader_) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "AudioEngine: music decoder cannot open %s: %s",
             SourceForLog(path).c_str(), error.c_str());
    return -1;
  }
  // The run starts wherever the freshly opened reader stands.
  run_start_frame_ = reader_->position();
  ResetResampler();
  return 0;
}

void MusicResourceDecoderLinux::Close() {
  reader_.reset();
}

bool MusicResourceDecoderLinux::Seek(int64_t position_ms) {
  // Positions past the reader's duration are refused, but a position equal to the duration is
  // accepted.
  if (!reader_ || position_ms < 0 || position_ms > reader_->duration_ms())
    return false;
  // For example, 7000 ms at 44100 Hz gives frame 308700.
  const int64_t frame = position_ms * reader_->sample_rate() / 1000;
  if (!reader_->Seek(frame))
    return false;
  run_start_ms_ = position_ms;
  // The reader's own position after the seek, not `frame`, starts the run, so early ends are
  // measured from where the reader landed.
  run_start_frame_ = reader_->position();
  ResetResampler();
  return true;
}

bool MusicResourceDecoderLinux::EndedAtItsBeginning() const {
  // Guards the division below.
  if (reader_->sample_rate() <= 0)
    return false;
  // A run from 0 that read 4800 frames at 48 kHz gives 100 ms; with a 60000 ms duration, 100 + 0 +
  // 1500 < 60000, so it counts as an early end.
  const int64_t read_ms = (reader_->position() - run_start_frame_) * 1000 / reader_->sample_rate();
  return read_ms <= kEarlyEndMs && read_ms + run_start_ms_ + kRemainingMs < reader_->duration_ms();
}

bool MusicResourceDecoderLinux::RestartRun() {
  // Each call uses up one of the three restarts, so the fourth early end fails.
  if (retry_count_ >= kMaxRestarts)
    return false;
  LogPrint(LOG_WARNING, __FILE__, __LINE__, "reader status is not completed, retry %ld",
           static_cast<long>(retry_count_));
  ++retry_count_;
  std::string error;
  reader_ = OpenReader(path_, &error);
  if (!reader_)
    return false;
  // Seeks back to the run's start in milliseconds; run_start_ms_ stays unchanged, so a repeated
  // break is measured from the same start.
  if (run_start_ms_ > 0 && !reader_->Seek(run_start_ms_ * reader_->sample_rate() / 1000))
    return false;
  run_start_frame_ = reader_->position();
  ResetResampler();
  return true;
}

void MusicResourceDecoderLinux::SetOutputFormat(int32_t sample_rate, int32_t channels) {
  // Non-positive values are ignored and the previous format is kept.
  if (sample_rate <= 0 || channels <= 0)
    return;
  sample_rate_ = sample_rate;
  channels_ = channels;
  // Without a reader, the resampler is built later by Open.
  if (reader_)
    ResetResampler();
}

void MusicResourceDecoderLinux::ResetResampler() {
  resampler_ = CreateAudioResampler();
  // Needs an open reader_.
  resampler_->Configure(reader_->sample_rate(), reader_->channels(), sample_rate_, channels_);
}

int MusicResourceDecoderLinux::MaxChunkFrames() const {
  const int64_t in_rate = reader_->sample_rate();
  // About 100 ms of the source, and the converter writes at most
  // out_rate x frames / in_rate + 1 frames.
  const int64_t out_frames = static_cast<int64_t>(kMaxChunkBytes) / (2 * channels_) - 1;
  const int64_t limit = out_frames * in_rate / sample_rate_;
  // With 44100 Hz in and 48000 Hz out, 100 ms is 4410 frames, and the converter then writes at
  // most 48000 x 4410 / 44100 + 1 = 4801 frames. `limit` keeps that output within kMaxChunkBytes,
  // and the result is never below 1.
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
  // Any status other than kData is the end, an error or an early break.
  const FfmpegAudioReader::Status status = reader_->Read(MaxChunkFrames(), &samples_, &error);
  if (status != FfmpegAudioReader::Status::kData) {
    // A run that stopped right after it started, far from the end, is read
    // again from the same start (a network source that broke off).
    if (EndedAtItsBeginning()) {
      // Decode calls itself once per restart, so what the caller receives comes from the reopened
      // reader. The depth is bounded by kMaxRestarts.
      if (RestartRun()) {
        Decode();
        return;
      }
      callback_->OnError(-1, "decode error");
      return;
    }
    // Outside the early window, kEnd completes the decode and any other status reports the
    // reader's error text.
    if (status == FfmpegAudioReader::Status::kEnd)
      callback_->OnComplete();
    else
      callback_->OnError(-1, error);
    return;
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
  // When the formats match, the resampler is skipped and input_frame_ itself is delivered.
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
