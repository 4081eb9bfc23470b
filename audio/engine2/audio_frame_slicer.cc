/*
 * Cuts pushed PCM into frames of frame_ms_ milliseconds queued for Pop, holding the leftover tail
 * in partial_ until later pushes complete it. Each push is checked and its frame size derived from
 * its rate and channels. The partial frame is completed first, whole frames follow, and any
 * remaining bytes start a new partial frame. Metadata travels with the bytes: whole frames take
 * the pushed block's, while a growing partial frame merges it weighted by duration. A nonzero
 * pushed timestamp is used as it is; zero asks timestamps_ for one.
 */
#include "audio/engine2/audio_frame_slicer.h"

#include <cstring>
#include <utility>

namespace tamrel::audio {

namespace {

// Moves the frame's extra data out with the rest of its metadata.
AudioFrameSlicer::Metadata TakeMetadata(AudioFrame& frame) {
  // The pushed frame is left without extra data, which moves to the slicer's frames instead.
  AudioFrameSlicer::Metadata metadata;
  metadata.voice_probability = frame.GetVoiceProbability(nullptr);
  metadata.peak_level = static_cast<int16_t>(frame.peak_level());
  metadata.muted = frame.IsMuted();
  metadata.pts = frame.pts();
  metadata.music_detect_result = frame.music_detect_result();
  metadata.extra_data = std::move(*frame.mutable_extra_data());
  *frame.mutable_extra_data() = SharedBuffer();
  return metadata;
}

// A frame already muted is silenced again: bytes added since must not sound.
void Silence(AudioFrame& frame) {
  if (frame.IsMuted() && frame.size() > 0)
    std::memset(frame.data(), 0, frame.size());
  frame.Mute();
}

// Mute is only ever set, never lifted, and empty extra data keeps the frame's own.
void ApplyMetadata(const AudioFrameSlicer::Metadata& metadata, AudioFrame& frame) {
  frame.SetPeakLevel(metadata.peak_level);
  if (metadata.muted)
    Silence(frame);
  frame.SetVoiceProbability(metadata.voice_probability);
  frame.SetPts(metadata.pts);
  frame.SetMusicDetectResult(static_cast<MusicDetectResult>(metadata.music_detect_result));
  if (!metadata.extra_data.empty())
    frame.SetExtraData(metadata.extra_data);
}

// Whole instants only: 1920 bytes of stereo at 48000 Hz are 480 instants, 10 ms. Callers pass a
// rate and channel count already checked to be positive.
float DurationOf(int32_t bytes, int32_t sample_rate, int32_t channels) {
  return static_cast<float>(bytes / channels / 2) * 1000.0f / static_cast<float>(sample_rate);
}

}  // namespace

std::shared_ptr<AudioFrameSlicer> AudioFrameSlicer::Create(int32_t frame_ms) {
  return std::make_shared<AudioFrameSlicer>(frame_ms);
}

AudioFrameSlicer::AudioFrameSlicer(int32_t frame_ms)
    : frame_ms_(frame_ms), timestamps_(AudioTimestampCorrectionTool::kModeCorrected) {}

AudioFrameSlicer::~AudioFrameSlicer() = default;

void AudioFrameSlicer::Push(const void* data, int32_t bytes, int32_t sample_rate,
                            int32_t channels, uint32_t timestamp) {
  PushWithMetadata(static_cast<const uint8_t*>(data), bytes, sample_rate, channels, timestamp,
                   Metadata());
}

void AudioFrameSlicer::Push(const std::shared_ptr<AudioFrame>& frame) {
  if (!frame)
    return;
  // The metadata, extra data included, is taken before the bytes are read; the caller's frame
  // keeps its samples.
  const Metadata metadata = TakeMetadata(*frame);
  PushWithMetadata(frame->data(), static_cast<int32_t>(frame->size()), frame->sample_rate(),
                   frame->channels(), frame->timestamp(), metadata);
}

void AudioFrameSlicer::PushWithMetadata(const uint8_t* data, int32_t bytes, int32_t sample_rate,
                                        int32_t channels, uint32_t timestamp,
                                        const Metadata& metadata) {
  if (!data || bytes <= 0 || sample_rate <= 0 || channels <= 0)
    return;
  // At 10 ms, 48000 Hz and 2 channels, 10 * 48000 / 1000 gives 480 instants; times 2 channels and
  // 2 bytes, that is 1920 bytes.
  const int32_t frame_bytes = frame_ms_ * sample_rate / 1000 * channels * 2;
  if (frame_bytes <= 0)
    return;  // below one sample per frame: not a format the system uses
  // Every push passes its format and frame size to timestamps_ before any timestamp is requested.
  timestamps_.SetFormat(sample_rate, channels, frame_bytes);

  int32_t offset = 0;
  if (partial_ && partial_->size() > 0 && partial_->sample_rate() == sample_rate &&
      partial_->channels() == channels) {
    const auto held = static_cast<int32_t>(partial_->size());
    // Still short of a frame: the bytes join the partial frame, which takes this push's timestamp.
    if (held + bytes < frame_bytes) {
      ExtendPartial(data, bytes, metadata);
      partial_->SetTimestamp(timestamp);
      return;
    }
    // offset is the number of bytes that completes the partial frame. With 1920-byte frames, 1000
    // held and 3000 pushed, 920 bytes complete it, one whole frame of 1920 follows, and 160 bytes
    // start a new partial frame.
    offset = frame_bytes - held;
    partial_->SetTimestamp(StampFor(timestamp, frame_bytes));
    ExtendPartial(data, offset, metadata);
    frames_.push_back(std::move(partial_));
  }
  // A partial frame of another format, or without bytes, is dropped.
  partial_.reset();
  // Every whole frame cut from one push gets the same nonzero timestamp, or a generated one each
  // when that timestamp is zero.
  for (; bytes - offset >= frame_bytes; offset += frame_bytes)
    QueueWholeFrame(data + offset, frame_bytes, sample_rate, channels, timestamp, metadata);
  if (offset < bytes) {
    // Room for a whole frame is reserved so ExtendPartial can copy later bytes in place; Resize
    // then sets the size to the bytes held.
    partial_ = std::make_shared<AudioFrame>(static_cast<size_t>(frame_bytes), sample_rate,
                                            channels);
    std::memcpy(partial_->data(), data + offset, static_cast<size_t>(bytes - offset));
    partial_->Resize(static_cast<size_t>(bytes - offset));
    ApplyMetadata(metadata, *partial_);
  }
}

void AudioFrameSlicer::QueueWholeFrame(const uint8_t* data, int32_t frame_bytes,
                                       int32_t sample_rate, int32_t channels, uint32_t timestamp,
                                       const Metadata& metadata) {
  auto frame = std::make_shared<AudioFrame>(static_cast<size_t>(frame_bytes), sample_rate,
                                            channels, kAudioFormatPcm16);
  frame->SetTimestamp(StampFor(timestamp, frame_bytes));
  std::memcpy(frame->data(), data, static_cast<size_t>(frame_bytes));
  frame->Resize(static_cast<size_t>(frame_bytes));
  ApplyMetadata(metadata, *frame);
  frames_.push_back(std::move(frame));
}

// Zero marks a missing timestamp; timestamps_ then gives one for a frame of frame_bytes.
uint32_t AudioFrameSlicer::StampFor(uint32_t timestamp, int32_t frame_bytes) {
  return timestamp != 0 ? timestamp : timestamps_.GetTimestamp(frame_bytes);
}

void AudioFrameSlicer::ExtendPartial(const uint8_t* data, int32_t bytes,
                                     const Metadata& metadata) {
  AudioFrame& partial = *partial_;
  const auto held = static_cast<int32_t>(partial.size());
  const float old_ms = DurationOf(held, partial.sample_rate(), partial.channels());
  const float added_ms = DurationOf(bytes, partial.sample_rate(), partial.channels());
  const float total_ms = old_ms + added_ms;
  // The room for a whole frame was reserved when the partial frame was made.
  std::memcpy(partial.data() + held, data, static_cast<size_t>(bytes));
  partial.Resize(static_cast<size_t>(held + bytes));

  // Peak and voice probability are weighted by duration: 10 ms at peak 1000 plus 10 ms at peak
  // 3000 gives 2000. With no whole instant in either part, both stay at Metadata's defaults. Mute
  // is kept once either part is muted.
  Metadata merged;
  if (total_ms > 0.0f) {
    bool unused = false;
    merged.peak_level = static_cast<int16_t>(
        static_cast<float>(partial.peak_level()) * old_ms / total_ms +
        static_cast<float>(metadata.peak_level) * added_ms / total_ms);
    merged.voice_probability = partial.GetVoiceProbability(&unused) * old_ms / total_ms +
                               metadata.voice_probability * added_ms / total_ms;
  }
  merged.muted = partial.IsMuted() || metadata.muted;
  ApplyMetadata(merged, partial);
}

std::shared_ptr<AudioFrame> AudioFrameSlicer::Pop() {
  if (frames_.empty())
    return nullptr;
  // Frames come out in the order they were completed.
  std::shared_ptr<AudioFrame> frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

int32_t AudioFrameSlicer::GetQueuedMs() const {
  // Whole frames count frame_ms_ each; the partial frame adds its own duration, truncated to whole
  // milliseconds.
  int32_t queued = frame_ms_ * static_cast<int32_t>(frames_.size());
  if (partial_ && partial_->size() > 0)
    queued += static_cast<int32_t>(partial_->DurationMs());
  return queued;
}

void AudioFrameSlicer::Clear() {
  // The partial frame goes whole: a mute it carried must not reach the next
  // block.
  partial_.reset();
  frames_.clear();
  timestamps_.Reset();
}

}  // namespace tamrel::audio
