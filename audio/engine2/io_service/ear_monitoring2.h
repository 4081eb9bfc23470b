// Ear monitoring: the user hears their own microphone in the headphones.
// Captured audio (raw from the device, or after the record chain, as the
// configuration says) is converted to the playout format and kept in a short
// byte ring; every playout request takes what the device asks for, runs it
// through the ear-monitoring filters and the volume stage and adds it, with
// saturation, into the playout block. A backlog above 200 ms is dropped whole
// so monitoring never lags far behind.
//
// One mutex serialises the recording thread, the preprocess queue, the
// playout thread and the control calls; only the mode is read without it.
// Filters and the observer are called with the mutex held, on the playout
// thread. Held by a shared pointer (it observes the configuration).
#ifndef AUDIO_ENGINE2_IO_SERVICE_EAR_MONITORING2_H_
#define AUDIO_ENGINE2_IO_SERVICE_EAR_MONITORING2_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_resample_interface.h"
#include "audio/engine2/io_service/preprocessor/audio_filters.h"
#include "audio/engine2/io_service/preprocessor/capture_format_normalizer.h"
#include "audio/engine2/volume_adjuster.h"
#include "tamrel_base/config_center/config_observer.h"
#include "tamrel_base/core/byte_ring_buffer.h"
#include "tamrel_base/logger/interval_limiter.h"

namespace tamrel::audio {

class AudioDumpPoints;

class EarMonitoringObserver {
 public:
  virtual ~EarMonitoringObserver() = default;
  // The monitored block before filters and volume; the mutex is held.
  virtual void OnEarMonitoringData(AudioFrame* frame) = 0;
};

class EarMonitoring2 : public ConfigObserver,
                       public std::enable_shared_from_this<EarMonitoring2> {
 public:
  static constexpr size_t kBufferBytes = 25600;
  static constexpr int32_t kMaxBufferedMs = 200;
  // Mode values: which capture feeds the buffer; any other value: none.
  static constexpr int32_t kModeRawCapture = 0;
  static constexpr int32_t kModeProcessedCapture = 1;
  static constexpr uint64_t kShortDurationKey = 11082;  // enabled below 31 s
  static constexpr uint64_t kLongDurationKey = 11083;

  // `dump_points` null: the process-wide dump points.
  explicit EarMonitoring2(std::weak_ptr<EarMonitoringObserver> observer,
                          AudioDumpPoints* dump_points = nullptr);
  ~EarMonitoring2() override;
  EarMonitoring2(const EarMonitoring2&) = delete;
  EarMonitoring2& operator=(const EarMonitoring2&) = delete;

  // The first call reads the mode and starts following its key.
  void SetEnabled(bool enabled);
  void Clear();
  void SetVolume(int32_t volume);
  // Replaces any filter at the position.
  void AddFilter(int32_t position, std::shared_ptr<AudioPlayoutFilter> filter);
  // Only the filter the position holds is taken off it.
  void RemoveFilter(int32_t position, const std::shared_ptr<AudioPlayoutFilter>& filter);

  // Recording thread; used in the raw-capture mode only.
  void WriteRawCapture(int32_t sample_rate, int32_t channels, size_t bytes, const int16_t* data);
  // Preprocess queue; used in the processed-capture mode only.
  void WriteProcessedCapture(AudioFrame* frame);
  // Playout thread: adds `bytes` of monitored audio into `out`, or leaves it
  // untouched (priming, too little data, a request above the buffer size).
  void ReadAndMix(int32_t sample_rate, int32_t channels, size_t bytes, int16_t* out);

  void OnConfigChanged(const std::string& key) override;

  int32_t mode() const { return mode_.load(std::memory_order_relaxed); }

 private:
  void ReadModeAndObserve();
  void WriteLocked(int32_t sample_rate, int32_t channels, size_t bytes, const uint8_t* data);
  void ClearLocked();
  // Whole milliseconds of audio in the buffer.
  uint32_t BufferedMsLocked() const;
  void RunFiltersLocked();
  void UpdateBufferStatisticLocked();

  AudioDumpPoints* const dump_points_;
  std::mutex mutex_;
  bool enabled_ = false;
  bool primed_ = false;
  std::shared_ptr<AudioFrame> scratch_;
  const std::unique_ptr<VolumeAdjuster> volume_;
  std::atomic<int32_t> mode_{kModeRawCapture};
  IntervalLimiter size_log_limiter_{5000};
  int32_t min_buffered_ms_ = INT32_MAX;
  int32_t max_buffered_ms_ = 0;
  int64_t sum_buffered_ms_ = 0;
  int64_t count_buffered_ = 0;
  bool config_read_ = false;
  const std::weak_ptr<EarMonitoringObserver> observer_;
  std::map<int32_t, std::shared_ptr<AudioPlayoutFilter>> filters_;
  int32_t input_rate_ = 48000;
  int32_t input_channels_ = 2;
  int32_t buffer_rate_ = 48000;
  int32_t buffer_channels_ = 2;
  ByteRingBuffer buffer_{kBufferBytes};
  std::unique_ptr<AudioResampleInterface> capture_resampler_;
  AudioFrame capture_source_;
  AudioFrame capture_converted_;
  CaptureFormatNormalizer filter_normalizer_;
  std::unique_ptr<AudioResampleInterface> back_resampler_;
  std::shared_ptr<AudioFrame> filter_frame_;
  int64_t enabled_since_us_ = 0;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_IO_SERVICE_EAR_MONITORING2_H_
