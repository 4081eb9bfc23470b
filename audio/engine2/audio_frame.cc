/*
 * Implements AudioFrame's storage and metadata handling. The data bytes live in a SharedBuffer
 * that a copy duplicates, while the extra, aux and keyed side buffers are shared. Copy and move
 * both end in CopyMetadataFrom, so every metadata field goes with the frame, and a move also
 * empties the source's record list. For 16-bit PCM, duration and samples per channel are computed
 * from the data size, channels and rate.
 */
#include "audio/engine2/audio_frame.h"

#include <cstring>
#include <utility>

namespace tamrel::audio {

namespace {

// Strictly above: 0.69999 itself is not voice.
constexpr float kVoiceProbabilityThreshold = 0.69999f;

}  // namespace

AudioFrame::AudioFrame() = default;

AudioFrame::AudioFrame(size_t capacity) {
  data_.Reserve(capacity);
}

AudioFrame::AudioFrame(size_t capacity, int sample_rate, int channels)
    : AudioFrame(capacity, sample_rate, channels, kAudioFormatPcm16) {}

AudioFrame::AudioFrame(size_t capacity, int sample_rate, int channels, int format)
    : format_(format), sample_rate_(sample_rate), channels_(channels) {
  data_.Reserve(capacity);
}

// Sizes the new buffer to the source's size and copies only those bytes, so reserved room beyond
// size() is not carried over.
AudioFrame::AudioFrame(const AudioFrame& other)
    : data_(other.data_.size()),
      extra_data_(other.extra_data_),
      aux_data_(other.aux_data_),
      side_records_(other.side_records_) {
  if (!data_.empty())
    std::memcpy(data_.MutableData(), other.data_.data(), data_.size());
  CopyMetadataFrom(other);
}

AudioFrame::AudioFrame(AudioFrame&& other) noexcept
    : data_(std::move(other.data_)),
      extra_data_(std::move(other.extra_data_)),
      aux_data_(std::move(other.aux_data_)),
      side_records_(std::move(other.side_records_)) {
  // Empties the moved-from vector explicitly, so the source holds no records whatever the move
  // left in it.
  other.side_records_.clear();
  CopyMetadataFrom(other);
}

AudioFrame& AudioFrame::operator=(const AudioFrame& other) {
  // Builds a full copy and move-assigns it, so the data gets fresh storage exactly as in the copy
  // constructor.
  if (this != &other)
    *this = AudioFrame(other);
  return *this;
}

AudioFrame& AudioFrame::operator=(AudioFrame&& other) noexcept {
  if (this == &other)
    return *this;
  data_ = std::move(other.data_);
  extra_data_ = std::move(other.extra_data_);
  aux_data_ = std::move(other.aux_data_);
  side_records_ = std::move(other.side_records_);
  other.side_records_.clear();
  CopyMetadataFrom(other);
  return *this;
}

AudioFrame::~AudioFrame() = default;

void AudioFrame::SetData(const uint8_t* bytes, size_t count) {
  data_.Assign(bytes, count);
}

void AudioFrame::Reserve(size_t count) {
  data_.Reserve(count);
}

void AudioFrame::Resize(size_t count) {
  data_.SetSize(count);
}

void AudioFrame::Clear() {
  data_.Clear();
  extra_data_ = SharedBuffer();
  side_records_.clear();
}

// E.g. 0.7 counts as voice and 0.69999 does not; the -1.0 of an unevaluated or muted frame never
// does.
float AudioFrame::GetVoiceProbability(bool* is_voice) const {
  if (is_voice)
    *is_voice = voice_probability_ > kVoiceProbabilityThreshold;
  return voice_probability_;
}

float AudioFrame::DurationMs() const {
  if (format_ != kAudioFormatPcm16)
    return duration_ms_;
  if (sample_rate_ <= 0)
    return 0.0f;
  // E.g. 1920 bytes of stereo at 48000 Hz give 1920 / 2 / 2 = 480 samples, and 480 x 1000 / 48000
  // = 10 ms.
  return static_cast<float>(SamplesPerChannel()) * 1000.0f / static_cast<float>(sample_rate_);
}

int AudioFrame::SamplesPerChannel() const {
  if (channels_ <= 0)
    return 0;
  // Divides by 2 bytes per 16-bit sample; a trailing odd byte is dropped by the integer division.
  return static_cast<int>(data_.size() / static_cast<size_t>(channels_) / 2);
}

void AudioFrame::Mute() {
  // A frame already muted is left as it is, its data included.
  if (muted_)
    return;
  if (!data_.empty())
    std::memset(data_.MutableData(), 0, data_.size());
  muted_ = true;
  peak_level_ = 0;
  voice_probability_ = -1.0f;
}

void AudioFrame::CopyMetadataFrom(const AudioFrame& source) {
  sample_rate_ = source.sample_rate_;
  channels_ = source.channels_;
  format_ = source.format_;
  duration_ms_ = source.duration_ms_;
  timestamp_ = source.timestamp_;
  pts_ = source.pts_;
  peak_level_ = source.peak_level_;
  muted_ = source.muted_;
  voice_probability_ = source.voice_probability_;
  music_detect_result_ = source.music_detect_result_;
}

void AudioFrame::SetExtraData(const uint8_t* bytes, size_t count) {
  // A fresh buffer: holders of the old one keep their bytes.
  SharedBuffer fresh;
  fresh.Assign(bytes, count);
  extra_data_ = std::move(fresh);
}

void AudioFrame::SetExtraData(const SharedBuffer& buffer) {
  // Passing the frame's own buffer back does nothing.
  if (&buffer != &extra_data_)
    extra_data_ = buffer;
}

void AudioFrame::SetAuxData(const SharedBuffer& buffer) {
  if (&buffer != &aux_data_)
    aux_data_ = buffer;
}

void AudioFrame::SetSideRecord(uint32_t key, const SharedBuffer& bytes) {
  // Keys stay unique in the list because an existing key is overwritten rather than appended.
  for (SideRecord& record : side_records_) {
    if (record.key == key) {
      record.bytes = bytes;
      return;
    }
  }
  side_records_.push_back({key, bytes});
}

const SharedBuffer* AudioFrame::FindSideRecord(uint32_t key) const {
  for (const SideRecord& record : side_records_) {
    if (record.key == key)
      return &record.bytes;
  }
  return nullptr;
}

}  // namespace tamrel::audio
