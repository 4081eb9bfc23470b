/*
 * Accumulates per-frame speech, noise, music and level readings from the enhancement status record
 * and publishes them to the capture status set after every update. Levels go into counts and sums,
 * while frame levels and effective bandwidths go into fixed-bin histograms. Publish packs means,
 * percentages and a 95th percentile into one 64-bit value, one byte each.
 */
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_content_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace tamrel {

namespace {

constexpr float kLevelMargin = 1e-5f;

// Strictly inside (-90, 0) dB.
bool IsValidContentLevel(float level) {
  // For example, -90 and 0 are rejected and -45 is accepted.
  return level > -90.0f + kLevelMargin && level < -kLevelMargin;
}

bool IsFrameLevelRate(int sample_rate) {
  switch (sample_rate) {
    case 8000:
    case 16000:
    case 24000:
    case 32000:
    case 44100:
    case 48000:
      return true;
    default:
      return false;
  }
}

// The low byte of |value| truncated toward zero.
uint64_t MagnitudeByte(float value) {
  // For example, -37.8 gives 37, and 300 wraps to 44.
  return static_cast<uint64_t>(std::abs(static_cast<int64_t>(value))) & 0xFF;
}

uint64_t PercentByte(int32_t part, int32_t whole) {
  if (whole <= 0)
    return 0;
  return static_cast<uint64_t>(static_cast<int64_t>(part) * 100 / whole) & 0xFF;
}

// Toward zero; 0 for a value that is not a number.
int32_t TruncatedLevel(float level) {
  if (std::isnan(level))
    return 0;
  // The upper bound is the largest float below 2^31, so the clamped value stays within int32 when
  // cast.
  return static_cast<int32_t>(std::clamp(level, -2147483648.0f, 2147483520.0f));
}

float Mean(float sum, int32_t count) {
  return count > 0 ? sum / static_cast<float>(count) : 0.0f;
}

}  // namespace

// The width is the integer range per bin: 100 bins over -100..0 give 1 dB bins, and 16 bins over
// 0..16000 give 1000 Hz bins.
RuvoContentHistogram::RuvoContentHistogram(int32_t bin_count, int32_t lo, int32_t hi)
    : lo_(lo), hi_(hi), bin_width_((hi - lo) / bin_count), bins_(bin_count, 0) {}

void RuvoContentHistogram::Add(int32_t value) {
  const int32_t last = static_cast<int32_t>(bins_.size()) - 1;
  // Values are clamped into the range, and hi itself would index one past the end, so it is folded
  // into the last bin; for example, a level of 0 maps to bin 99.
  const int32_t bin = std::min(last, (std::clamp(value, lo_, hi_) - lo_) / bin_width_);
  ++bins_[bin];
  ++entries_;
}

int32_t RuvoContentHistogram::Percentile95() const {
  if (entries_ < 100)
    return 0;
  // With 100 entries the target is 95, and the result is the lower edge of the bin where the
  // running count reaches it.
  const int32_t target = static_cast<int32_t>(0.95 * entries_);
  int32_t running = 0;
  for (size_t i = 0; i < bins_.size(); ++i) {
    running += bins_[i];
    if (running >= target)
      return lo_ + static_cast<int32_t>(i) * bin_width_;
  }
  return 0;
}

RuvoContentStatistics::RuvoContentStatistics()
    : level_histogram_(100, -100, 0),
      voip_band_histogram_(16, 0, 16000),
      other_band_histogram_(16, 0, 16000) {}

float RuvoContentStatistics::FrameLevelDb(const audio::AudioFrame& frame) {
  const int channels = frame.channels();
  if (!IsFrameLevelRate(frame.sample_rate()) || (channels != 1 && channels != 2))
    return 0.0f;
  const int samples = frame.SamplesPerChannel();
  if (samples < 1)
    return 0.0f;
  const int16_t* pcm = reinterpret_cast<const int16_t*>(frame.data());
  double sum = 0.0;
  for (int i = 0; i < samples; ++i) {
    int32_t sample = pcm[i * channels];
    // For stereo, each sample takes the louder channel, and the right one on a tie.
    if (channels == 2) {
      const int32_t right = pcm[i * 2 + 1];
      if (std::abs(right) >= std::abs(sample))
        sample = right;
    }
    sum += static_cast<double>(sample) * sample;
  }
  const double rms = std::sqrt(sum / samples) / 32767.0;
  // A full-scale signal gives 0 dB; an RMS under 3e-5, about -90.5 dB, is reported as the -90
  // floor.
  return rms >= 3e-5 ? static_cast<float>(20.0 * std::log10(rms)) : -90.0f;
}

void RuvoContentStatistics::Update(const audio::AudioFrame& frame,
                                   const RuvoAudioEnhanceStatus& record,
                                   const audio::AudioDeviceStatus& status, int core_flag) {
  // A core flag of 1 reads the first slot of each per-core array; any other value reads the
  // second.
  const int core = core_flag == 1 ? 0 : 1;
  const float speech = record.dccrn_reading_b[core];
  const float suppressor = record.noise_level[core];
  const float noise = record.dccrn_reading_a[core];
  const float e = record.post_level_db[core];
  const int32_t band = record.effective_bandwidth_hz[core];
  const bool music = std::fabs(record.music_probability - 1.0f) <= kLevelMargin;
  const bool speech_valid = IsValidContentLevel(speech);
  const bool noise_valid = IsValidContentLevel(noise);

  if (music)
    ++music_frames_;
  // A noise-valid frame always counts toward noise_valid_frames_, but it adds to the noise mean
  // only when speech is invalid and the frame is not music.
  if (speech_valid) {
    ++speech_frames_;
    speech_sum_ += speech;
    if (noise_valid)
      ++noise_valid_frames_;
  } else if (noise_valid) {
    if (!music) {
      ++noise_frames_;
      noise_sum_ += noise;
    }
    ++noise_valid_frames_;
  }
  if (IsValidContentLevel(e)) {
    ++e_valid_frames_;
    e_sum_ += e;
  }
  ++total_frames_;
  // Only music or speech frames feed the histograms, and the bandwidth goes to the VOIP or the
  // other histogram by the device's VOIP mode.
  if (music || speech_valid) {
    level_histogram_.Add(static_cast<int32_t>(FrameLevelDb(frame)));
    (status.is_VOIP_mode ? voip_band_histogram_ : other_band_histogram_).Add(band);
  }
  if (std::shared_ptr<audio::CaptureStatusSet> set = Get())
    set->dsp_statistic_1.Set(TruncatedLevel(suppressor));
  Publish();
}

void RuvoContentStatistics::Publish() {
  if (total_frames_ == 0)
    return;
  // A frame counts twice here when both speech and noise are valid; for example, 50 speech frames,
  // 10 of them also noise-valid, plus 30 noise-only frames give 90.
  const int32_t talk_frames = speech_frames_ + noise_valid_frames_;
  // Byte 0 holds the level percentile and bytes 1 to 3 the mean e, noise and speech magnitudes;
  // byte 4 is the e-valid share of all frames, byte 5 the noise share of talk frames, byte 6 the
  // music share of all frames and byte 7 the speech share of talk frames.
  const uint64_t packed =
      MagnitudeByte(static_cast<float>(level_histogram_.Percentile95())) |
      MagnitudeByte(Mean(e_sum_, e_valid_frames_)) << 8 |
      MagnitudeByte(Mean(noise_sum_, noise_frames_)) << 16 |
      MagnitudeByte(Mean(speech_sum_, speech_frames_)) << 24 |
      PercentByte(e_valid_frames_, total_frames_) << 32 |
      PercentByte(noise_frames_, talk_frames) << 40 |
      PercentByte(music_frames_, total_frames_) << 48 |
      PercentByte(speech_frames_, talk_frames) << 56;
  std::shared_ptr<audio::CaptureStatusSet> set = Get();
  if (!set)
    return;
  set->dsp_packed_statistics.Set(static_cast<int64_t>(packed));
  set->dsp_statistic_2.Set(static_cast<uint32_t>(voip_band_histogram_.Percentile95()));
  set->dsp_statistic_3.Set(static_cast<uint32_t>(other_band_histogram_.Percentile95()));
}

}  // namespace tamrel
