// Content statistics of the captured audio while adaptive noise suppression
// by content is on: per processed frame it counts music, speech and noise
// frames from the processor's status record, sums their levels, bins frame
// levels and bandwidths, and publishes into the capture status set the
// suppressor's output level, one packed 64-bit summary and the 95th
// percentile of the bandwidth inside and outside VOIP mode.
//
// Made by the DSP extension filter when content detection is switched on and
// dropped when it is switched off; used on the capture thread only. The
// status set takes its own locks.
#ifndef SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_CONTENT_STATISTICS_H_
#define SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_CONTENT_STATISTICS_H_

#include <cstdint>
#include <vector>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_records.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "src/ruvo_audio_enhance.h"

namespace tamrel {

// `bin_count` integer bins over [lo, hi]; a value is clamped into the range
// and binned with integer arithmetic.
class RuvoContentHistogram {
 public:
  RuvoContentHistogram(int32_t bin_count, int32_t lo, int32_t hi);

  void Add(int32_t value);
  // The lower edge of the first bin at which the running count reaches 95 %
  // of the entries; 0 with fewer than 100 entries.
  int32_t Percentile95() const;
  int32_t entries() const { return entries_; }

 private:
  const int32_t lo_;
  const int32_t hi_;
  const int32_t bin_width_;
  std::vector<int32_t> bins_;
  int32_t entries_ = 0;
};

class RuvoContentStatistics : public audio::CaptureStatusSetHolder {
 public:
  RuvoContentStatistics();
  RuvoContentStatistics(const RuvoContentStatistics&) = delete;
  RuvoContentStatistics& operator=(const RuvoContentStatistics&) = delete;

  // Counts one processed capture frame from the fields of the record's core
  // 0 (core_flag 1) or core 1 (any other flag), writes the suppressor's
  // output level, then publishes.
  void Update(const audio::AudioFrame& frame, const RuvoAudioEnhanceStatus& record,
              const audio::AudioDeviceStatus& status, int core_flag);
  // Writes the packed summary and the two bandwidth percentiles; nothing
  // before the first frame.
  void Publish();

  // The frame's level in dBFS (-90.0 for near silence); 0.0 for a rate other
  // than 8, 16, 24, 32, 44.1 or 48 kHz, another channel count than 1 or 2, or
  // an empty frame. Stereo takes the louder sample of each pair, the right
  // one on a tie.
  static float FrameLevelDb(const audio::AudioFrame& frame);

 private:
  int32_t music_frames_ = 0;
  int32_t speech_frames_ = 0;
  int32_t noise_frames_ = 0;
  int32_t noise_valid_frames_ = 0;
  int32_t e_valid_frames_ = 0;
  int32_t total_frames_ = 0;
  float speech_sum_ = 0.0f;
  float noise_sum_ = 0.0f;
  float e_sum_ = 0.0f;
  RuvoContentHistogram level_histogram_;
  RuvoContentHistogram voip_band_histogram_;
  RuvoContentHistogram other_band_histogram_;
};

}  // namespace tamrel

#endif  // SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_CONTENT_STATISTICS_H_
