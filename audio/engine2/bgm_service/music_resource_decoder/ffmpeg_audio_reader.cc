/*
 * Decodes a MusicSource into 16-bit interleaved PCM through the dynamically loaded FFmpeg library.
 * Open builds the reader and OpenStream wires the source in as custom I/O through ReadPacket and
 * SeekSource, then opens the best audio stream. Read serves frames from pending_, a 32-bit buffer
 * that DecodeMore fills through Append's resampler, at the stream's opened rate and channel count.
 * position_ counts the sample frames handed out. Seek repositions the demuxer, and the first
 * decoded frame afterwards realigns position_ and drops the samples that come before seek_target_.
 */
#include "audio/engine2/bgm_service/music_resource_decoder/ffmpeg_audio_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "audio/engine2/bgm_service/music_resource_decoder/ffmpeg_library.h"

namespace tamrel::audio {
namespace {

// The size of the I/O buffer handed to avio_alloc_context; the library may replace it, so the
// destructor frees io_->buffer rather than this allocation.
constexpr int kIoBufferSize = 32 * 1024;
// The demuxers of the formats a music player reads; a text or image file
// that some other demuxer would accept is refused.
constexpr char kFormatWhitelist[] = "wav,flac,ogg,mp3,aac,mov";
// A damaged stream is read on past bad packets, but not forever.
constexpr int kMaxBadPacketsInARow = 64;

bool IsMusicCodec(AVCodecID id) {
  // Every id from AV_CODEC_ID_PCM_S16LE up to, but not including, AV_CODEC_ID_ADPCM_IMA_QT is
  // accepted; this is the library's PCM block.
  if (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT)
    return true;
  switch (id) {
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_OPUS:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
      return true;
    default:
      return false;
  }
}

std::string ErrorText(const FfmpegLibrary& ff, const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ff.av_strerror(code, text, sizeof(text));
  return std::string(what) + ": " + text;
}

// Rounds half up like a plain 16-bit requantiser; deeper sources round once.
int16_t RoundToS16(int32_t value) {
  // Example: 0x12348000 becomes 0x1235. Values from 0x7FFF8000 upwards would reach 32768 and are
  // clamped to 32767. The lowest input gives -32768, so only the top end needs a clamp.
  const int64_t rounded = (static_cast<int64_t>(value) + 0x8000) >> 16;
  return static_cast<int16_t>(std::min<int64_t>(rounded, std::numeric_limits<int16_t>::max()));
}

}  // namespace

// Returns null with `*error` set when the library cannot be loaded or the stream does not open. A
// reader that fails half-way is freed by its destructor, which also releases whatever was already
// allocated.
std::unique_ptr<FfmpegAudioReader> FfmpegAudioReader::Open(std::unique_ptr<MusicSource> source,
                                                           std::string* error) {
  const FfmpegLibrary* ff = FfmpegLibrary::Get(error);
  if (!ff)
    return nullptr;
  std::unique_ptr<FfmpegAudioReader> reader(new FfmpegAudioReader(ff, std::move(source)));
  if (!reader->OpenStream(error))
    return nullptr;
  return reader;
}

FfmpegAudioReader::FfmpegAudioReader(const FfmpegLibrary* ff, std::unique_ptr<MusicSource> source)
    : ff_(ff), source_(std::move(source)) {}

// The format context goes before the I/O context because it points at it; with
// AVFMT_FLAG_CUSTOM_IO, closing the input does not free pb, so the I/O context and its buffer are
// freed here.
FfmpegAudioReader::~FfmpegAudioReader() {
  ff_->av_frame_free(&frame_);
  ff_->av_packet_free(&packet_);
  ff_->swr_free(&swr_);
  ff_->avcodec_free_context(&codec_);
  ff_->avformat_close_input(&format_);
  if (io_) {
    ff_->av_freep(&io_->buffer);
    ff_->avio_context_free(&io_);
  }
}

// A negative read is reported as an I/O error and 0 as end of file. source_position_ follows every
// successful read so that SEEK_CUR can be resolved.
int FfmpegAudioReader::ReadPacket(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<FfmpegAudioReader*>(opaque);
  const int64_t read = self->source_->Read(buffer, size);
  if (read < 0)
    return AVERROR(EIO);
  if (read == 0)
    return AVERROR_EOF;
  self->source_position_ += read;
  return static_cast<int>(read);
}

int64_t FfmpegAudioReader::SeekSource(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<FfmpegAudioReader*>(opaque);
  const int64_t size = self->source_->Size();
  int64_t target;
  // AVSEEK_FORCE is masked off so that a forced seek is handled like a plain one.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      // AVSEEK_SIZE asks only for the size and does not move; a source with unknown size answers
      // ENOSYS here and for SEEK_END.
      return size >= 0 ? size : AVERROR(ENOSYS);
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      target = self->source_position_ + offset;
      break;
    case SEEK_END:
      if (size < 0)
        return AVERROR(ENOSYS);
      target = size + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // A negative target or a failed source seek leaves source_position_ unchanged.
  if (target < 0 || !self->source_->Seek(target))
    return AVERROR(EIO);
  self->source_position_ = target;
  return target;
}

bool FfmpegAudioReader::OpenStream(std::string* error) {
  auto* buffer = static_cast<unsigned char*>(ff_->av_malloc(kIoBufferSize));
  // If av_malloc fails, io_ stays null and the av_free below is given null.
  if (buffer)
    io_ = ff_->avio_alloc_context(buffer, kIoBufferSize, 0, this, &ReadPacket, nullptr,
                                  &SeekSource);
  if (!io_) {
    ff_->av_free(buffer);
    *error = "out of memory";
    return false;
  }
  format_ = ff_->avformat_alloc_context();
  if (!format_) {
    *error = "out of memory";
    return false;
  }
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* options = nullptr;
  ff_->av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
  // No file name: the format is found from the content alone.
  int result = ff_->avformat_open_input(&format_, nullptr, nullptr, &options);
  // This frees any options the library did not use.
  ff_->av_dict_free(&options);
  if (result < 0) {
    *error = ErrorText(*ff_, "unknown format", result);
    return false;
  }
  result = ff_->avformat_find_stream_info(format_, nullptr);
  if (result < 0) {
    *error = ErrorText(*ff_, "no stream information", result);
    return false;
  }
  const AVCodec* decoder = nullptr;
  stream_index_ = ff_->av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream_index_ < 0 || !decoder) {
    *error = "no audio stream";
    return false;
  }
  const AVStream* stream = format_->streams[stream_index_];
  if (!IsMusicCodec(stream->codecpar->codec_id)) {
    *error = std::string("unsupported codec ") + ff_->avcodec_get_name(stream->codecpar->codec_id);
    return false;
  }
  codec_ = ff_->avcodec_alloc_context3(decoder);
  if (!codec_ || ff_->avcodec_parameters_to_context(codec_, stream->codecpar) < 0) {
    *error = "codec parameters";
    return false;
  }
  codec_->pkt_timebase = stream->time_base;
  // Decoding runs on the caller's thread only.
  codec_->thread_count = 1;
  result = ff_->avcodec_open2(codec_, decoder, nullptr);
  if (result < 0) {
    *error = ErrorText(*ff_, "codec", result);
    return false;
  }
  sample_rate_ = codec_->sample_rate;
  channels_ = codec_->ch_layout.nb_channels;
  // Rejects a stream whose rate is at most 0 or above 768000 Hz, or whose channel count is at most
  // 0 or above 64, before any buffer is sized from these values.
  if (sample_rate_ <= 0 || sample_rate_ > 768000 || channels_ <= 0 || channels_ > 64) {
    *error = "invalid sample rate or channel count";
    return false;
  }
  packet_ = ff_->av_packet_alloc();
  frame_ = ff_->av_frame_alloc();
  if (!packet_ || !frame_) {
    *error = "out of memory";
    return false;
  }
  start_pts_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    // The stream duration is in the stream's time base. Example: 441000 ticks with a time base of
    // 1/44100 gives 441000 * 1000 / 44100 = 10000 ms.
    duration_ms_ = ff_->av_rescale_rnd(stream->duration, int64_t{stream->time_base.num} * 1000,
                                       stream->time_base.den, AV_ROUND_DOWN);
  } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
    // The container duration is in AV_TIME_BASE units, which are microseconds.
    duration_ms_ = format_->duration / (AV_TIME_BASE / 1000);
  }
  // For raw "aac" from a local source, the duration is counted by reading the whole file (see
  // CountDuration).
  if (std::strcmp(format_->iformat->name, "aac") == 0 && source_->IsLocal())
    CountDuration();
  return true;
}

// Reads every packet and sums the audio stream's packet durations. If no packet carries a
// duration, each audio packet is counted as 1024 sample frames, so 4700 packets at 48000 Hz give
// 4700 * 1024 * 1000 / 48000 = 100266 ms. A count of 0 keeps the earlier duration.
void FfmpegAudioReader::CountDuration() {
  const AVStream* stream = format_->streams[stream_index_];
  int64_t total = 0;
  int64_t packets = 0;
  while (ff_->av_read_frame(format_, packet_) >= 0) {
    if (packet_->stream_index == stream_index_) {
      total += packet_->duration;
      ++packets;
    }
    ff_->av_packet_unref(packet_);
  }
  int64_t duration_ms = 0;
  if (total > 0) {
    duration_ms = ff_->av_rescale_rnd(total, int64_t{stream->time_base.num} * 1000,
                                      stream->time_base.den, AV_ROUND_DOWN);
  } else if (packets > 0) {
    duration_ms = packets * 1024 * 1000 / sample_rate_;
  }
  if (duration_ms > 0)
    duration_ms_ = duration_ms;
  // Rewinds to the stream start so reading begins at the first packet, falling back to byte 0, and
  // then flushes the demuxer's read state.
  if (ff_->av_seek_frame(format_, stream_index_, start_pts_, AVSEEK_FLAG_BACKWARD) < 0)
    ff_->av_seek_frame(format_, -1, 0, AVSEEK_FLAG_BYTE);
  ff_->avformat_flush(format_);
}

FfmpegAudioReader::Status FfmpegAudioReader::Read(int max_frames, std::vector<int16_t>* samples,
                                                   std::string* error) {
  // `samples` is cleared on every call, so kEnd and kError always come with an empty vector.
  samples->clear();
  if (max_frames <= 0)
    return Status::kError;
  // Decodes until pending_ holds unread sample frames; pending_offset_ counts the sample frames
  // already handed out.
  while (pending_.size() / channels_ <= pending_offset_) {
    if (ended_)
      return Status::kEnd;
    const Status status = DecodeMore(error);
    if (status != Status::kData)
      return status;
  }
  // Hands out at most max_frames sample frames, so a caller may get fewer than it asked for even
  // before the end.
  const size_t available = pending_.size() / channels_ - pending_offset_;
  const size_t frames = std::min<size_t>(available, static_cast<size_t>(max_frames));
  const int32_t* from = pending_.data() + pending_offset_ * channels_;
  samples->resize(frames * channels_);
  for (size_t i = 0; i < samples->size(); ++i)
    (*samples)[i] = RoundToS16(from[i]);
  pending_offset_ += frames;
  position_ += static_cast<int64_t>(frames);
  return Status::kData;
}

FfmpegAudioReader::Status FfmpegAudioReader::DecodeMore(std::string* error) {
  for (;;) {
    // Drains decoded frames first; a new packet is read only when the decoder returns EAGAIN.
    int result = ff_->avcodec_receive_frame(codec_, frame_);
    if (result == 0) {
      const bool appended = Append(frame_, error);
      ff_->av_frame_unref(frame_);
      if (!appended)
        return Status::kError;
      // A frame can add nothing (an empty frame, or one dropped entirely after a seek), and then
      // decoding goes on.
      if (pending_.size() / channels_ > pending_offset_)
        return Status::kData;
      continue;
    }
    // After the flush packet, EAGAIN also means that nothing more will come out.
    if (result == AVERROR_EOF || (result == AVERROR(EAGAIN) && draining_)) {
      ended_ = true;
      return Status::kEnd;
    }
    if (result != AVERROR(EAGAIN)) {
      *error = ErrorText(*ff_, "decode error", result);
      return Status::kError;
    }
    result = ff_->av_read_frame(format_, packet_);
    if (result == AVERROR_EOF) {
      draining_ = true;
      // A null packet puts the decoder into draining, so the frames it still holds come out before
      // AVERROR_EOF.
      ff_->avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (result < 0) {
      *error = ErrorText(*ff_, "read error", result);
      return Status::kError;
    }
    if (packet_->stream_index != stream_index_) {
      ff_->av_packet_unref(packet_);
      continue;
    }
    result = ff_->avcodec_send_packet(codec_, packet_);
    ff_->av_packet_unref(packet_);
    if (result < 0 && result != AVERROR(EAGAIN)) {
      // Packets that fail to send are passed over; only more than 64 failures in a row, so the
      // 65th, end decoding with an error. A successful send resets the count.
      if (++bad_packets_ > kMaxBadPacketsInARow) {
        *error = ErrorText(*ff_, "decode error", result);
        return Status::kError;
      }
    } else {
      bad_packets_ = 0;
    }
  }
}

bool FfmpegAudioReader::Append(const AVFrame* frame, std::string* error) {
  const int frame_channels = frame->ch_layout.nb_channels;
  // A frame with no samples, channels or rate is skipped without an error.
  if (frame->nb_samples <= 0 || frame_channels <= 0 || frame->sample_rate <= 0)
    return true;
  // The resampler is rebuilt whenever the decoded format, rate or channel count changes, and it
  // always outputs S32 at the stream's opened rate and channel count.
  if (!swr_ || swr_format_ != frame->format || swr_rate_ != frame->sample_rate ||
      swr_channels_ != frame_channels) {
    ff_->swr_free(&swr_);
    AVChannelLayout in_layout{};
    AVChannelLayout out_layout{};
    // A layout with unspecified order is replaced by the default layout for that many channels so
    // the resampler can accept it.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      ff_->av_channel_layout_default(&in_layout, frame_channels);
    else
      ff_->av_channel_layout_copy(&in_layout, &frame->ch_layout);
    // The same layout in and out: no remixing, the file's channel order.
    if (frame_channels == channels_)
      ff_->av_channel_layout_copy(&out_layout, &in_layout);
    else
      ff_->av_channel_layout_default(&out_layout, channels_);
    int result = ff_->swr_alloc_set_opts2(&swr_, &out_layout, AV_SAMPLE_FMT_S32, sample_rate_,
                                          &in_layout, static_cast<AVSampleFormat>(frame->format),
                                          frame->sample_rate, 0, nullptr);
    ff_->av_channel_layout_uninit(&in_layout);
    ff_->av_channel_layout_uninit(&out_layout);
    if (result >= 0)
      result = ff_->swr_init(swr_);
    if (result < 0) {
      ff_->swr_free(&swr_);
      *error = ErrorText(*ff_, "sample conversion", result);
      return false;
    }
    swr_format_ = frame->format;
    swr_rate_ = frame->sample_rate;
    swr_channels_ = frame_channels;
  }
  // This is an upper bound on the output for this input, including samples the resampler still
  // holds; 0 means there is nothing to collect yet.
  const int room = ff_->swr_get_out_samples(swr_, frame->nb_samples);
  if (room <= 0)
    return true;
  convert_.resize(static_cast<size_t>(room) * channels_);
  uint8_t* out[] = {reinterpret_cast<uint8_t*>(convert_.data())};
  const int converted = ff_->swr_convert(
      swr_, out, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (converted < 0) {
    *error = ErrorText(*ff_, "sample conversion", converted);
    return false;
  }
  int64_t skip = 0;
  // Only the first frame after a seek is used for alignment: its timestamp, converted to sample
  // frames at sample_rate_, replaces the position the demuxer seek could only approximate. Without
  // a timestamp, position_ stays at the seek target.
  if (align_to_target_) {
    align_to_target_ = false;
    const int64_t pts = frame->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE) {
      position_ = ff_->av_rescale_q(pts - start_pts_, format_->streams[stream_index_]->time_base,
                                    AVRational{1, sample_rate_});
    }
  }
  const size_t held = pending_.size() / channels_ - pending_offset_;
  // Samples before the target are dropped only while nothing is held. Example: a seek to frame
  // 48000 lands at 45000 and each frame gives 1024; the first frame is dropped whole (skip 1024,
  // position 46024), and later frames are dropped until the frame that crosses 48000 is cut at
  // that point.
  if (held == 0 && position_ < seek_target_)
    skip = std::min<int64_t>(converted, seek_target_ - position_);
  position_ += skip;
  // Frames that were already read are removed before appending, so pending_ does not grow with the
  // whole stream.
  if (pending_offset_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + pending_offset_ * channels_);
    pending_offset_ = 0;
  }
  pending_.insert(pending_.end(), convert_.begin() + skip * channels_,
                  convert_.begin() + static_cast<size_t>(converted) * channels_);
  return true;
}

bool FfmpegAudioReader::Seek(int64_t frame) {
  if (frame < 0)
    return false;
  const AVStream* stream = format_->streams[stream_index_];
  // The target sample frame is converted into the stream's time base, counted from the stream
  // start.
  const int64_t ts =
      ff_->av_rescale_q(frame, AVRational{1, sample_rate_}, stream->time_base) + start_pts_;
  // Without a seek table some demuxers cannot land near the end; an earlier
  // landing is decoded forward to the target.
  const int64_t step = ff_->av_rescale_q(5, AVRational{1, 1}, stream->time_base);
  bool landed = false;
  for (int64_t back = 0; !landed; back = back == 0 ? step : back * 4) {
    const int64_t at = std::max(ts - back, start_pts_);
    landed = ff_->av_seek_frame(format_, stream_index_, at, AVSEEK_FLAG_BACKWARD) >= 0;
    // A try at the stream start is the last one; if it also fails, Seek returns false with the
    // reader unchanged.
    if (at == start_pts_)
      break;
  }
  if (!landed)
    return false;
  // Everything decoded for the old position is discarded. The resampler is rebuilt on the next
  // frame, and align_to_target_ makes the next Append fix position_ and drop samples up to
  // `frame`.
  ff_->avcodec_flush_buffers(codec_);
  ff_->swr_free(&swr_);
  pending_.clear();
  pending_offset_ = 0;
  draining_ = false;
  ended_ = false;
  bad_packets_ = 0;
  align_to_target_ = true;
  seek_target_ = frame;
  position_ = frame;
  return true;
}

}  // namespace tamrel::audio
