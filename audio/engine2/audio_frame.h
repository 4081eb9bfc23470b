// AudioFrame: one block of audio with its format, rate, channels, timestamps
// and the analysis results that travel with it; the unit of all audio
// exchange in the engine.
//
// A frame is not thread-safe: one thread writes it at a time, and frames cross
// threads by handing over their owning pointer. A copy gets its own data bytes
// and shares the side buffers (extra, aux and keyed records), whose reference
// count is atomic, so a copy may be written while its source is read
// elsewhere. Storage comes from the memory pool and is not zero-filled.
#ifndef AUDIO_ENGINE2_AUDIO_FRAME_H_
#define AUDIO_ENGINE2_AUDIO_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/engine2/audio_common_types.h"
#include "tamrel_base/core/shared_buffer.h"

namespace tamrel::audio {

class AudioFrame {
 public:
  // A side buffer under a key; no part of the engine reads its bytes.
  struct SideRecord {
    uint32_t key = 0;
    SharedBuffer bytes;
  };

  AudioFrame();
  // Reserves `capacity` data bytes; the size stays 0.
  explicit AudioFrame(size_t capacity);
  AudioFrame(size_t capacity, int sample_rate, int channels);
  AudioFrame(size_t capacity, int sample_rate, int channels, int format);
  // Copies the metadata and exactly `size` data bytes into storage of its
  // own; shares the extra and aux buffers and each record's buffer.
  AudioFrame(const AudioFrame& other);
  // Takes the buffers and records; the source keeps its metadata only.
  AudioFrame(AudioFrame&& other) noexcept;
  AudioFrame& operator=(const AudioFrame& other);
  AudioFrame& operator=(AudioFrame&& other) noexcept;
  ~AudioFrame();

  // The first data byte, null when the frame never had storage; also reaches
  // reserved room beyond size().
  uint8_t* data() { return data_.MutableData(); }
  const uint8_t* data() const { return data_.data(); }
  size_t size() const { return data_.size(); }
  // Replaces the data with a copy of `count` bytes.
  void SetData(const uint8_t* bytes, size_t count);
  // Room for `count` bytes from the start; copies only when room is lacking.
  void Reserve(size_t count);
  // Growing keeps the bytes in view and those already written into reserved
  // room; new bytes are not initialised.
  void Resize(size_t count);
  // Empties the data, the extra data and the keyed records; the aux data and
  // every metadata field, muted included, stay.
  void Clear();

  int sample_rate() const { return sample_rate_; }
  void SetSampleRate(int sample_rate) { sample_rate_ = sample_rate; }
  int channels() const { return channels_; }
  void SetChannels(int channels) { channels_ = channels; }
  int format() const { return format_; }
  void SetFormat(int format) { format_ = format; }
  uint32_t timestamp() const { return timestamp_; }
  void SetTimestamp(uint32_t timestamp) { timestamp_ = timestamp; }
  uint32_t pts() const { return pts_; }
  void SetPts(uint32_t pts) { pts_ = pts; }
  MusicDetectResult music_detect_result() const { return music_detect_result_; }
  void SetMusicDetectResult(MusicDetectResult result) { music_detect_result_ = result; }
  // For formats other than PCM.
  void SetDuration(float duration_ms) { duration_ms_ = duration_ms; }
  // 0 while muted; -1 marks a frame whose peak was not measured.
  int peak_level() const { return muted_ ? 0 : peak_level_; }
  void SetPeakLevel(int16_t peak_level) { peak_level_ = peak_level; }
  // is_voice: the probability is above 0.69999 (-1.0: not evaluated).
  float GetVoiceProbability(bool* is_voice) const;
  void SetVoiceProbability(float probability) { voice_probability_ = probability; }
  bool IsMuted() const { return muted_; }

  // PCM: samples per channel x 1000 / rate; other formats: the stored
  // duration. 0 for a PCM frame without channels or rate.
  float DurationMs() const;
  // size / channels / 2; 0 without channels.
  int SamplesPerChannel() const;

  // Once: zero-fills the data (never a buffer another holder sees), sets
  // muted, peak 0 and voice probability -1.0. Nothing unmutes a frame.
  void Mute();
  // Rate, channels, format, duration, timestamp, pts, peak, muted, voice
  // probability and music result; neither data nor side data.
  void CopyMetadataFrom(const AudioFrame& source);

  SharedBuffer* mutable_extra_data() { return &extra_data_; }
  const SharedBuffer& extra_data() const { return extra_data_; }
  size_t extra_data_size() const { return extra_data_.size(); }
  void SetExtraData(const uint8_t* bytes, size_t count);
  void SetExtraData(const SharedBuffer& buffer);
  SharedBuffer aux_data() const { return aux_data_; }
  void SetAuxData(const SharedBuffer& buffer);
  // Replaces the record of `key`, or adds one.
  void SetSideRecord(uint32_t key, const SharedBuffer& bytes);
  // Null when the frame has no record of `key`.
  const SharedBuffer* FindSideRecord(uint32_t key) const;
  const std::vector<SideRecord>& side_records() const { return side_records_; }

 private:
  // Released in reverse order: records, aux, extra, data.
  SharedBuffer data_;
  SharedBuffer extra_data_;
  SharedBuffer aux_data_;
  std::vector<SideRecord> side_records_;
  bool muted_ = false;
  int format_ = kAudioFormatPcm16;
  int16_t peak_level_ = 0;
  int sample_rate_ = 0;
  int channels_ = 0;
  float duration_ms_ = 0.0f;
  uint32_t timestamp_ = 0;
  uint32_t pts_ = 0;
  float voice_probability_ = -1.0f;
  MusicDetectResult music_detect_result_ = kUndetermined;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_FRAME_H_
