// The capture preprocessor of the audio IO service. Captured frames and the
// playout mix (the echo reference) are written into two internal tracks; on
// its own queue the preprocessor reads them back 20 ms at a time, runs the
// record filters by position over each capture frame (the 3A stage at
// position 1, effects at 5 to 8), hands the result to its observer and to
// every capture output track, and runs the playout filters over each
// reference frame. It also keeps the device status the record filters see,
// the power-save step and the average processing time.
//
// Feeds come from the audio threads, output tracks may change on any thread;
// every other operation posts its body to the preprocess queue, where the
// filters and the observer are called, one frame at a time. Always owned by a
// std::shared_ptr: posted bodies keep it alive until they have run.
#ifndef AUDIO_ENGINE2_IO_SERVICE_PREPROCESSOR_AUDIO_PREPROCESSOR2_H_
#define AUDIO_ENGINE2_IO_SERVICE_PREPROCESSOR_AUDIO_PREPROCESSOR2_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine2/audio_dump_points.h"
#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_level_meter.h"
#include "audio/engine2/audio_records.h"
#include "audio/engine2/audio_track.h"
#include "audio/engine2/io_service/preprocessor/audio_filters.h"
#include "audio/engine2/io_service/preprocessor/audio_power_save_controller.h"
#include "audio/engine2/io_service/preprocessor/capture_format_normalizer.h"
#include "audio/engine2/statistics/audio_io_statistics.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "platform/base/location.h"
#include "platform/base/time/time.h"
#include "tamrel_base/config_center/config_observer.h"
#include "tamrel_base/dispatch_queue.h"

namespace tamrel::audio {

// Implemented by the audio IO service; called on the preprocess queue.
class AudioPreprocessorObserver {
 public:
  // After the 3A stage, before the effects.
  virtual void OnAfter3A(const std::shared_ptr<AudioFrame>& frame) = 0;
  // The fully processed frame, before it reaches the output tracks.
  virtual void OnCaptureProcessed(const std::shared_ptr<AudioFrame>& frame) = 0;
  virtual ~AudioPreprocessorObserver() = default;
};

class AudioPreprocessor2 final : public AudioTrackSink,
                                 public ConfigObserver,
                                 public CaptureStatusSetHolder,
                                 public std::enable_shared_from_this<AudioPreprocessor2> {
 public:
  static constexpr char kCaptureTrackId[] = "kCaptureTrackId";
  static constexpr char kPlayoutTrackId[] = "kPlayoutTrackId";
  static constexpr int32_t kFrameMs = 20;
  // Timing samples per average.
  static constexpr int32_t kTimingSteps = 100;
  // A backlog from here counts towards the overflow duration.
  static constexpr int32_t kOverflowBacklogMs = 1801;
  // The overflow duration from which the reset summary names it.
  static constexpr int32_t kOverflowSummaryMs = 5000;
  // The audio listener event that receives the power-save summary at reset.
  static constexpr uint32_t kPowerSaveSummaryEvent = 38;
  // Status-center marks of the DSP version in use.
  static constexpr uint64_t kCustom3AMark = 11918;
  static constexpr uint64_t kDspVersion1Mark = 11919;
  static constexpr uint64_t kDspVersion2Mark = 11920;

  // `queue` and `dump_points` are for tests; null means the preprocess queue
  // (business id 101) and the process's dump points.
  AudioPreprocessor2(std::weak_ptr<AudioPreprocessorObserver> observer,
                     std::shared_ptr<AudioIOStatistics> statistics,
                     std::shared_ptr<DispatchQueue> queue = nullptr,
                     AudioDumpPoints* dump_points = nullptr);
  ~AudioPreprocessor2() override;
  AudioPreprocessor2(const AudioPreprocessor2&) = delete;
  AudioPreprocessor2& operator=(const AudioPreprocessor2&) = delete;

  // Once, after construction: listens to both internal tracks and to the
  // DSP version key.
  void Init();

  // On the recording thread.
  void FeedCaptureFrame(const std::shared_ptr<AudioFrame>& frame);
  // On the playout thread; nothing while an external reference track is set.
  void FeedPlayoutFrame(const std::shared_ptr<AudioFrame>& frame);

  // Any thread. The same writer is added once.
  void AddOutputTrack(const std::shared_ptr<AudioTrackWriter>& track);
  void RemoveOutputTrack(const std::shared_ptr<AudioTrackWriter>& track);
  int32_t GetOutputTrackCount();
  // Any thread: the average time of the last 100 processed capture steps.
  int64_t GetAverageProcessTimeMs() const;

  // AudioTrackSink: each write into an internal track schedules one step.
  void OnTrackDataWritten(const std::string& track_id, int32_t list_ms, bool first) override;
  // ConfigObserver: the DSP version key.
  void OnConfigChanged(const std::string& key) override;

  // The rest post to the preprocess queue.
  // Sends the power-save summary and starts a new power-save controller.
  void Reset();
  // A filter at an occupied position replaces the one there; removing takes
  // effect only with the filter stored at the position.
  void AddRecordFilter(int32_t position, std::shared_ptr<AudioRecordFilter> filter);
  void RemoveRecordFilter(int32_t position, std::shared_ptr<AudioRecordFilter> filter);
  void AddPlayoutFilter(int32_t position, std::shared_ptr<AudioPlayoutFilter> filter);
  void RemovePlayoutFilter(int32_t position, std::shared_ptr<AudioPlayoutFilter> filter);
  void SetAudioQuality(int32_t quality);
  void SetCustom3A(Custom3AProcessorCreator processor_creator,
                   Custom3AProcessorDestroyer processor_destroyer,
                   Custom3AStrategyCreator strategy_creator,
                   Custom3AStrategyDestroyer strategy_destroyer);
  // 10 ms IO marks chorus mode.
  void SetIoDuration(int32_t duration_ms);
  // Type 2 (VOIP) marks VOIP mode.
  void SetSystemVolumeType(int32_t type);
  void SetBgmPlaying(bool playing);
  void SetPlayRoute(int32_t route);
  void OnDeviceStarted(const AudioIODeviceInfo& info);
  void OnDeviceStopped(int32_t source_type);
  void Enable3ASampling(bool enable, const std::string& path);
  // A track of the caller's as the echo reference instead of the fed
  // playout; null returns to a fresh internal track.
  void ReplaceAecReferenceTrack(std::shared_ptr<AudioTrack> track);
  // Keeps `delay_ms` of capture unread, so processing runs that far behind
  // the microphone.
  void SetMicToDspDelay(int32_t delay_ms);

 private:
  using RecordFilters = std::map<int32_t, std::shared_ptr<AudioRecordFilter>>;

  // Posts `body` with a strong reference to this object.
  template <typename... Params, typename... Args>
  void PostBody(const base::Location& from_here, void (AudioPreprocessor2::*body)(Params...),
                Args&&... args);

  void DoProcessCapture();
  void DoProcessPlayout();
  void DoReset();
  void DoAddRecordFilter(int32_t position, std::shared_ptr<AudioRecordFilter> filter);
  void DoRemoveRecordFilter(int32_t position, std::shared_ptr<AudioRecordFilter> filter);
  void DoAddPlayoutFilter(int32_t position, std::shared_ptr<AudioPlayoutFilter> filter);
  void DoRemovePlayoutFilter(int32_t position, std::shared_ptr<AudioPlayoutFilter> filter);
  void DoSetCustom3A(bool installed);
  void DoSetIoDuration(int32_t duration_ms);
  void DoSetSystemVolumeType(int32_t type);
  void DoSetBgmPlaying(bool playing);
  void DoSetPlayRoute(int32_t route);
  void DoOnDeviceStarted(AudioIODeviceInfo info);
  void DoOnDeviceStopped(int32_t source_type);
  void DoEnable3ASampling(bool enable, std::string path);
  void DoReplaceAecReferenceTrack(std::shared_ptr<AudioTrack> track);
  void DoSetMicToDspDelay(int32_t delay_ms);
  void RunPowerSaveStep(int32_t backlog_ms);
  void RunRecordChain(const std::shared_ptr<AudioFrame>& frame);
  void MeasureCaptureLevel(AudioFrame* frame);
  void DeliverCaptureFrame(const std::shared_ptr<AudioFrame>& frame);
  void AddTimingSample(base::TimeDelta elapsed);
  void NotifyDeviceStatus();
  void UpdateDspVersionStatus();

  // Set once at construction.
  const std::weak_ptr<AudioPreprocessorObserver> observer_;
  const std::shared_ptr<AudioIOStatistics> statistics_;  // kept for the service
  const std::shared_ptr<DispatchQueue> queue_;
  AudioDumpPoints* const dump_points_;
  const std::shared_ptr<AudioTrack> capture_track_;

  // On the preprocess queue only.
  std::string sampling_path_;
  bool sampling_enabled_ = false;
  RecordFilters record_filters_;
  std::map<int32_t, std::shared_ptr<AudioPlayoutFilter>> playout_filters_;
  AudioDeviceStatus device_status_;
  AudioLevelMeter level_meter_;
  CaptureFormatNormalizer normalizer_;
  int32_t timing_steps_ = 0;
  base::TimeDelta timing_sum_;
  bool custom_3a_ = false;
  std::unique_ptr<AudioPowerSaveController> power_save_;
  std::vector<PowerSaveFeature> power_save_features_;
  int32_t overflow_ms_ = 0;

  std::mutex output_mutex_;
  std::vector<std::shared_ptr<AudioTrackWriter>> output_tracks_;  // guarded

  // The pointer is replaced on the preprocess queue under the mutex, and read
  // there without it.
  std::mutex reference_mutex_;
  std::shared_ptr<AudioTrack> reference_track_;
  bool external_reference_ = false;  // guarded

  // Read by the IO service's report on another thread.
  std::atomic<int64_t> average_process_time_us_{0};
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_IO_SERVICE_PREPROCESSOR_AUDIO_PREPROCESSOR2_H_
