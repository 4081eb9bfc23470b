/*
 * Runs captured audio and echo-reference audio through position-ordered filters on one dispatch
 * queue. Device threads write frames into the capture and reference tracks; each write calls
 * OnTrackDataWritten, which posts a task that reads at most one kFrameMs frame. Every public
 * setter likewise posts a Do… body, so filters, device status and the power-save controller are
 * touched only on the queue, in posting order. A capture frame is normalized, run through the 3A
 * and other filters, handed to the observer, run through the effects, and sent to every output
 * track. The output list and the reference track are shared with other threads, each under its own
 * mutex.
 */
#include "audio/engine2/io_service/preprocessor/audio_preprocessor2.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <utility>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_frame_operations.h"
#include "audio/engine2/audio_log_tags.h"
#include "audio/engine2/io_service/audio_3a_sampling_inspector.h"
#include "platform/base/bind.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/statistics/status_center.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel::audio {

namespace {

constexpr uint32_t kPreprocessBizId = 101;
// A DSP version key that is missing or holds this value selects version 2; any other value selects
// 1.
constexpr int64_t kDspVersionDefault = 2;
// The effects run after the 3A stage in this order.
constexpr int32_t kEffectPositions[] = {5, 8, 6, 7};
// Positions from 5 to 8 are held back from the main pass and run only in the order of
// kEffectPositions.
constexpr int32_t kFirstEffectPosition = 5;
constexpr int32_t kLastEffectPosition = 8;

// The features each record-filter position hears about.
const std::vector<PowerSaveFeature>& FeaturesOfPosition(int32_t position) {
  // Allocated once and never freed, so the returned references remain valid for the whole process.
  // Position 1 hears four features, positions 4 and 7 one each, and every other position none.
  static const auto* dsp = new std::vector<PowerSaveFeature>{
      PowerSaveFeature::kDspAiec, PowerSaveFeature::kDspAins, PowerSaveFeature::kMusicDetect,
      PowerSaveFeature::kSceneDetect};
  static const auto* howling = new std::vector<PowerSaveFeature>{PowerSaveFeature::kHowlingProcess};
  static const auto* voice_beauty = new std::vector<PowerSaveFeature>{PowerSaveFeature::kVoiceBeauty};
  static const auto* none = new std::vector<PowerSaveFeature>();
  switch (position) {
    case AudioPowerSaveController::kDspFilterPosition:
      return *dsp;
    case AudioPowerSaveController::kHowlingFilterPosition:
      return *howling;
    case AudioPowerSaveController::kVoiceBeautyFilterPosition:
      return *voice_beauty;
    default:
      return *none;
  }
}

const std::string& DspVersionKey() {
  return AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kDspVersion];
}

// Adds microseconds and clamps on overflow. An overflow only happens when both values have the
// same sign, so b's sign picks the limit; e.g. max plus 1 µs stays at max.
base::TimeDelta SaturatedAdd(base::TimeDelta a, base::TimeDelta b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a.InMicroseconds(), b.InMicroseconds(), &sum)) {
    sum = b.is_negative() ? std::numeric_limits<int64_t>::min()
                          : std::numeric_limits<int64_t>::max();
  }
  return base::TimeDelta::FromMicroseconds(sum);
}

// Replaces whatever filter the position held.
template <typename Filter>
void StoreFilter(std::map<int32_t, std::shared_ptr<Filter>>* filters, const char* kind,
                 int32_t position, std::shared_ptr<Filter> filter) {
  // The log line is written before the map takes ownership, so it shows the new filter's pointer.
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioIoLogTag,
                 "%sAdd %s filter position: %d, filter: %p", "", kind, position,
                 static_cast<void*>(filter.get()));
  (*filters)[position] = std::move(filter);
}

// Only the filter the position holds can be taken off it.
template <typename Filter>
void EraseFilter(std::map<int32_t, std::shared_ptr<Filter>>* filters, const char* kind,
                 int32_t position, const std::shared_ptr<Filter>& filter) {
  const auto it = filters->find(position);
  // A removal that names a filter no longer stored at the position, e.g. one already replaced
  // there, is ignored.
  if (it == filters->end() || it->second != filter)
    return;
  filters->erase(it);
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioIoLogTag,
                 "%sRemove %s filter position: %d, filter: %p", "", kind, position,
                 static_cast<void*>(filter.get()));
}

}  // namespace

// A null queue means the shared dispatch queue for this id, and null dump points mean the global
// instance. The capture and reference tracks are created here; the object becomes their sink only
// in Init.
AudioPreprocessor2::AudioPreprocessor2(std::weak_ptr<AudioPreprocessorObserver> observer,
                                       std::shared_ptr<AudioIOStatistics> statistics,
                                       std::shared_ptr<DispatchQueue> queue,
                                       AudioDumpPoints* dump_points)
    : observer_(std::move(observer)),
      statistics_(std::move(statistics)),
      queue_(queue ? std::move(queue) : ThreadManager::GetDispatchQueue(kPreprocessBizId, -1)),
      dump_points_(dump_points ? dump_points : AudioDumpPoints::Get()),
      capture_track_(CreateAudioTrack(kVoicePublish, kCaptureTrackId)),
      reference_track_(CreateAudioTrack(kAecReference, kPlayoutTrackId)) {
  level_meter_.Reset();
}

AudioPreprocessor2::~AudioPreprocessor2() = default;

// Binding shared_from_this keeps the preprocessor alive until each posted body has run. It also
// requires the object to be owned by a shared_ptr before anything is posted.
template <typename... Params, typename... Args>
void AudioPreprocessor2::PostBody(const base::Location& from_here,
                                  void (AudioPreprocessor2::*body)(Params...), Args&&... args) {
  queue_->PostTask(from_here,
                   base::BindOnce(body, shared_from_this(), std::forward<Args>(args)...));
}

void AudioPreprocessor2::Init() {
  // Init must follow construction into a shared_ptr, or the weak reference is empty and no track
  // reports to the object.
  const std::weak_ptr<AudioPreprocessor2> self = weak_from_this();
  capture_track_->SetSink(self);
  {
    std::lock_guard<std::mutex> lock(reference_mutex_);
    // The reference track is set under the same mutex that DoReplaceAecReferenceTrack holds while
    // swapping it.
    reference_track_->SetSink(self);
  }
  ConfigCenter::GetInstance()->AddObserver(DspVersionKey(), self);
  // Fills in the DSP version status once, without waiting for a config change.
  PostBody(FROM_HERE, &AudioPreprocessor2::UpdateDspVersionStatus);
}

void AudioPreprocessor2::FeedCaptureFrame(const std::shared_ptr<AudioFrame>& frame) {
  // Called on the capture device's thread; the processing happens later on the queue.
  capture_track_->AsTrackWriter()->WriteFrame(frame);
}

void AudioPreprocessor2::FeedPlayoutFrame(const std::shared_ptr<AudioFrame>& frame) {
  // Written under the lock, so that a replacement never finds a frame
  // arriving in the track it just cleared.
  std::lock_guard<std::mutex> lock(reference_mutex_);
  // While an external reference track is installed, playout frames from the device are dropped and
  // the external track feeds the filters.
  if (external_reference_)
    return;
  reference_track_->AsTrackWriter()->WriteFrame(frame);
}

void AudioPreprocessor2::AddOutputTrack(const std::shared_ptr<AudioTrackWriter>& track) {
  std::lock_guard<std::mutex> lock(output_mutex_);
  // Adding a track twice has no effect, so a track never receives the same frame twice.
  if (std::find(output_tracks_.begin(), output_tracks_.end(), track) == output_tracks_.end())
    output_tracks_.push_back(track);
}

void AudioPreprocessor2::RemoveOutputTrack(const std::shared_ptr<AudioTrackWriter>& track) {
  std::lock_guard<std::mutex> lock(output_mutex_);
  const auto it = std::find(output_tracks_.begin(), output_tracks_.end(), track);
  if (it != output_tracks_.end())
    output_tracks_.erase(it);
}

int32_t AudioPreprocessor2::GetOutputTrackCount() {
  std::lock_guard<std::mutex> lock(output_mutex_);
  return static_cast<int32_t>(output_tracks_.size());
}

int64_t AudioPreprocessor2::GetAverageProcessTimeMs() const {
  return average_process_time_us_.load(std::memory_order_relaxed) /
         base::kMicrosecondsPerMillisecond;
}

void AudioPreprocessor2::OnTrackDataWritten(const std::string& track_id, int32_t /*list_ms*/,
                                            bool /*first*/) {
  // Any track id other than the capture id is treated as the reference, including an external
  // reference track that took this object as its sink. Each write posts one task, and each task
  // handles at most one frame.
  if (track_id == kCaptureTrackId)
    PostBody(FROM_HERE, &AudioPreprocessor2::DoProcessCapture);
  else
    PostBody(FROM_HERE, &AudioPreprocessor2::DoProcessPlayout);
}

void AudioPreprocessor2::OnConfigChanged(const std::string& /*key*/) {
  // Only the DSP version key is observed, so the key is not checked.
  PostBody(FROM_HERE, &AudioPreprocessor2::UpdateDspVersionStatus);
}

void AudioPreprocessor2::Reset() {
  PostBody(FROM_HERE, &AudioPreprocessor2::DoReset);
}

void AudioPreprocessor2::AddRecordFilter(int32_t position,
                                         std::shared_ptr<AudioRecordFilter> filter) {
  PostBody(FROM_HERE, &AudioPreprocessor2::DoAddRecordFilter, position, std::move(filter));
}

void AudioPreprocessor2::RemoveRecordFilter(int32_t position,
                                            std::shared_ptr<AudioRecordFilter> filter) {
  PostBody(FROM_HERE, &AudioPreprocessor2::DoRemoveRecordFilter, position, std::move(filter));
}

void AudioPreprocessor2::AddPlayoutFilter(int32_t position,
                                          std::shared_ptr<AudioPlayoutFilter> filter) {
  PostBody(FROM_HERE, &AudioPreprocessor2::DoAddPlayoutFilter, position, std::move(filter));
}

void AudioPreprocessor2::RemovePlayoutFilter(int32_t position,
                                             std::shared_ptr<AudioPlayoutFilter> filter) {
  PostBody(FROM_HERE, &AudioPreprocessor2::DoRemovePlayoutFilter, position, std::move(filter));
}

void AudioPreprocessor2::SetAudioQuality(int32_t /*quality*/) {
  // Nothing here depends on the quality.
}

void AudioPreprocessor2::SetCustom3A(Custom3AProcessorCreator processor_creator,
                                     Custom3AProcessorDestroyer /*processor_destroyer*/,
                                     Custom3AStrategyCreator /*strategy_creator*/,
                                     Custom3AStrategyDestroyer /*strategy_destroyer*/) {
  // The queue only records whether a creator was supplied.
  PostBody(FROM_HERE, &AudioPreprocessor2::DoSetCustom3A, processor_creator != nullptr);
}

void AudioPreprocessor2::SetIoDuration(int32_t duration_ms) {
  PostBody(FROM_HERE, &AudioPreprocessor2::DoSetIoDuration, duration_ms);
}

void AudioPreprocessor2::SetSystemVolumeType(int32_t type) {
  PostBody(FROM_HERE, &AudioPreprocessor2::DoSetSystemVolumeType, type);
}

void AudioPreprocessor2::SetBgmPlaying(bool playing) {
  PostBody(FROM_HERE, &AudioPreprocessor2::DoSetBgmPlaying, playing);
}

void AudioPreprocessor2::SetPlayRoute(int32_t route) {
  PostBody(FROM_HERE, &AudioPreprocessor2::DoSetPlayRoute, route);
}

void AudioPreprocessor2::OnDeviceStarted(const AudioIODeviceInfo& info) {
  PostBody(FROM_HERE, &AudioPreprocessor2::DoOnDeviceStarted, info);
}

void AudioPreprocessor2::OnDeviceStopped(int32_t source_type) {
  PostBody(FROM_HERE, &AudioPreprocessor2::DoOnDeviceStopped, source_type);
}

void AudioPreprocessor2::Enable3ASampling(bool enable, const std::string& path) {
  PostBody(FROM_HERE, &AudioPreprocessor2::DoEnable3ASampling, enable, path);
}

void AudioPreprocessor2::ReplaceAecReferenceTrack(std::shared_ptr<AudioTrack> track) {
  PostBody(FROM_HERE, &AudioPreprocessor2::DoReplaceAecReferenceTrack, std::move(track));
}

void AudioPreprocessor2::SetMicToDspDelay(int32_t delay_ms) {
  PostBody(FROM_HERE, &AudioPreprocessor2::DoSetMicToDspDelay, delay_ms);
}

void AudioPreprocessor2::DoProcessCapture() {
  const base::TimeTicks start = base::TimeTicks::Now();
  // The power-save step sees the backlog before this task reads, and it runs on every task, even
  // one without a whole frame.
  const int32_t backlog_ms = capture_track_->GetCachedDurationMs();
  RunPowerSaveStep(backlog_ms);
  if (backlog_ms < kFrameMs)
    return;
  std::shared_ptr<AudioFrame> frame = capture_track_->ReadFrame(kFrameMs);
  if (!frame)
    return;
  // Nobody consumes capture: the frame is dropped unprocessed.
  if (GetOutputTrackCount() == 0)
    return;
  normalizer_.Normalize(frame.get());
  // Set before the chain so that OnAudioDeviceStatus passes it to every record filter with this
  // frame.
  device_status_.music_detect_result = frame->music_detect_result();
  RunRecordChain(frame);
  DeliverCaptureFrame(frame);
  // Only frames that reach the outputs are timed; tasks that return early add no sample.
  AddTimingSample(base::TimeTicks::Now() - start);
}

void AudioPreprocessor2::AddTimingSample(base::TimeDelta elapsed) {
  timing_sum_ = SaturatedAdd(timing_sum_, elapsed);
  // The average is published once per kTimingSteps samples, through a relaxed atomic that
  // GetAverageProcessTimeMs reads on any thread. The sum is then reset.
  if (++timing_steps_ < kTimingSteps)
    return;
  average_process_time_us_.store((timing_sum_ / kTimingSteps).InMicroseconds(),
                                 std::memory_order_relaxed);
  timing_steps_ = 0;
  timing_sum_ = base::TimeDelta();
}

void AudioPreprocessor2::RunPowerSaveStep(int32_t backlog_ms) {
  std::vector<int32_t> positions;
  positions.reserve(record_filters_.size());
  // The map keeps positions in ascending order, e.g. {1, 4, 7}.
  for (const auto& [position, filter] : record_filters_)
    positions.push_back(position);
  // Made at the first step after construction or reset: its warm-up counts
  // from here.
  if (!power_save_)
    power_save_ = std::make_unique<AudioPowerSaveController>();
  std::vector<PowerSaveFeature> features = power_save_->Evaluate(backlog_ms, positions);
  // The overflow total grows by one frame's duration per capture task whose backlog is at least
  // kOverflowBacklogMs, even when that task processes no frame.
  if (backlog_ms >= kOverflowBacklogMs)
    overflow_ms_ += kFrameMs;
  // Filters hear about features only when the list changes, including the first time it becomes
  // non-empty.
  if (features == power_save_features_)
    return;
  // Each filter hears about every feature of its position, true or false, so a restoration arrives
  // as false. For example, when {kHowlingProcess} becomes {kHowlingProcess, kDspAiec}, position 1
  // hears kDspAiec true and kDspAins, kMusicDetect and kSceneDetect false, while position 4 hears
  // kHowlingProcess true again.
  for (const auto& [position, filter] : record_filters_) {
    for (PowerSaveFeature feature : FeaturesOfPosition(position)) {
      const bool downgraded =
          std::find(features.begin(), features.end(), feature) != features.end();
      filter->OnPowerSaveModeChanged(feature, downgraded);
    }
  }
  power_save_features_ = std::move(features);
}

void AudioPreprocessor2::RunRecordChain(const std::shared_ptr<AudioFrame>& frame) {
  dump_points_->WriteFrame("audio_before_dsp_processed", *frame);
  MeasureCaptureLevel(frame.get());

  // Every filter gets the pre-process call and the current device status before any filter
  // processes the frame.
  for (const auto& [position, filter] : record_filters_) {
    filter->OnPreProcess(frame);
    filter->OnAudioDeviceStatus(device_status_);
  }
  for (const auto& [position, filter] : record_filters_) {
    // Positions below 5 or above 8 run here in ascending order; the 3A stage is at position 1.
    if (position < kFirstEffectPosition || position > kLastEffectPosition)
      filter->Process(frame);
  }

  // The peak after the filters goes on the frame and into the status set's post-DSP level.
  frame->SetPeakLevel(level_meter_.Update(frame->data(), frame->size()));
  if (std::shared_ptr<CaptureStatusSet> status = Get())
    status->level_after_dsp.Set(static_cast<uint32_t>(frame->peak_level()));
  dump_points_->WriteFrame("audio_dsp_processed", *frame);

  if (std::shared_ptr<AudioPreprocessorObserver> observer = observer_.lock())
    observer->OnAfter3A(frame);

  if (record_filters_.empty())
    return;
  bool effects_ran = false;
  // Effects run in the order 5, 8, 6, 7, not in map order; an empty position is skipped.
  for (int32_t position : kEffectPositions) {
    const auto it = record_filters_.find(position);
    if (it == record_filters_.end())
      continue;
    it->second->Process(frame);
    effects_ran = true;
  }
  if (effects_ran)
    dump_points_->WriteFrame("audio_effects_processed", *frame);
}

void AudioPreprocessor2::MeasureCaptureLevel(AudioFrame* frame) {
  // The frame's peak is set from the meter first. For mono, the pre-DSP level is read back from
  // that peak.
  const int16_t peak = level_meter_.Update(frame->data(), frame->size());
  frame->SetPeakLevel(peak);
  int16_t level_before = static_cast<int16_t>(frame->peak_level());
  // For example, a 10 ms stereo frame at 48 kHz yields a 480-sample mono frame of 960 bytes, and
  // the level is taken from that.
  if (frame->channels() == 2) {
    // The level of a stereo capture is that of its mono downmix.
    const size_t mono_bytes =
        static_cast<size_t>(static_cast<int64_t>(frame->sample_rate() * frame->DurationMs()) /
                            1000) *
        2;
    AudioFrame mono(mono_bytes, frame->sample_rate(), 1);
    StereoToMono(*frame, &mono, nullptr);
    level_before = level_meter_.Update(mono.data(), mono.size());
  }
  if (std::shared_ptr<CaptureStatusSet> status = Get())
    status->level_before_dsp.Set(static_cast<uint32_t>(std::max<int16_t>(level_before, 0)));
}

void AudioPreprocessor2::DeliverCaptureFrame(const std::shared_ptr<AudioFrame>& frame) {
  // The observer sees the frame before any output track does.
  if (std::shared_ptr<AudioPreprocessorObserver> observer = observer_.lock())
    observer->OnCaptureProcessed(frame);
  std::vector<std::shared_ptr<AudioTrackWriter>> tracks;
  {
    std::lock_guard<std::mutex> lock(output_mutex_);
    // The list is copied so that writes happen without holding the mutex while tracks are added or
    // removed.
    tracks = output_tracks_;
  }
  if (tracks.empty())
    return;
  // Only the tracks after the first need copies; the first takes the frame.
  for (size_t i = 1; i < tracks.size(); ++i)
    tracks[i]->WriteFrame(std::make_shared<AudioFrame>(*frame));
  // The first track receives the frame object the observer saw; later tracks get copies made
  // before it, so their contents match.
  tracks.front()->WriteFrame(frame);
}

void AudioPreprocessor2::DoProcessPlayout() {
  // Playout is handled only in whole kFrameMs frames; a shorter remainder waits for more data.
  if (reference_track_->GetCachedDurationMs() < kFrameMs)
    return;
  std::shared_ptr<AudioFrame> frame = reference_track_->ReadFrame(kFrameMs);
  if (!frame)
    return;
  dump_points_->WriteFrame("audio_user_playout_processed", *frame);
  // Playout filters run in ascending position order and change the frame in place; nothing is
  // written onward.
  for (const auto& [position, filter] : playout_filters_)
    filter->Process(frame);
}

void AudioPreprocessor2::DoReset() {
  if (std::shared_ptr<CaptureStatusSet> status = Get()) {
    status->level_before_dsp.Clear();
    status->level_after_dsp.Clear();
  }
  // The summary reads, for example, "All power save
  // features:kHowlingProcess|kDspAiec|TotalOverflowDuration:3000". Each part is included only when
  // it applies, and nothing is logged or published when both are empty.
  std::ostringstream summary;
  if (!power_save_features_.empty()) {
    summary << "All power save features:";
    for (PowerSaveFeature feature : power_save_features_)
      PowerSaveFeatureToStream(summary, feature) << "|";
  }
  if (overflow_ms_ >= kOverflowSummaryMs)
    summary << "TotalOverflowDuration:" << overflow_ms_;
  std::string text = summary.str();
  if (!text.empty()) {
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioIoLogTag, "%s%s", "", text.c_str());
    // Listeners are notified on the main queue, not the preprocess queue.
    RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(
                                        [](const std::string& text) {
                                          ListenerRegistry::Get(kAudioListeners)
                                              ->Publish(kPowerSaveSummaryEvent, std::string(),
                                                        text);
                                        },
                                        std::move(text)));
  }
  // The next capture step starts a new controller and a new warm-up.
  power_save_.reset();
  power_save_features_.clear();
  // The overflow total restarts with the controller.
  overflow_ms_ = 0;
}

void AudioPreprocessor2::DoAddRecordFilter(int32_t position,
                                           std::shared_ptr<AudioRecordFilter> filter) {
  StoreFilter(&record_filters_, "record", position, std::move(filter));
}

void AudioPreprocessor2::DoRemoveRecordFilter(int32_t position,
                                              std::shared_ptr<AudioRecordFilter> filter) {
  EraseFilter(&record_filters_, "record", position, filter);
}

void AudioPreprocessor2::DoAddPlayoutFilter(int32_t position,
                                            std::shared_ptr<AudioPlayoutFilter> filter) {
  StoreFilter(&playout_filters_, "playout", position, std::move(filter));
}

void AudioPreprocessor2::DoRemovePlayoutFilter(int32_t position,
                                               std::shared_ptr<AudioPlayoutFilter> filter) {
  EraseFilter(&playout_filters_, "playout", position, filter);
}

void AudioPreprocessor2::DoSetCustom3A(bool installed) {
  custom_3a_ = installed;
}

void AudioPreprocessor2::DoSetIoDuration(int32_t duration_ms) {
  // Only a 10 ms duration sets chorus mode; any other value clears it. Like the volume type and
  // BGM state, filters see this with the next capture frame, not at once.
  device_status_.is_chorus_mode_enabled = duration_ms == 10;
}

void AudioPreprocessor2::DoSetSystemVolumeType(int32_t type) {
  device_status_.is_VOIP_mode = type == static_cast<int32_t>(SystemVolumeType::kVoip);
}

void AudioPreprocessor2::DoSetBgmPlaying(bool playing) {
  device_status_.is_bgm_playing = playing;
}

void AudioPreprocessor2::DoSetPlayRoute(int32_t route) {
  device_status_.play_route = route;
  // A route change reaches the filters at once as well as with the next frame.
  NotifyDeviceStatus();
}

void AudioPreprocessor2::DoOnDeviceStarted(AudioIODeviceInfo info) {
  // Any source other than the recorder counts as playout.
  if (info.source != kAudioIOSourceRecorder) {
    device_status_.is_playing = true;
    device_status_.playout_device_type = info.device.type;
    device_status_.playout_api_type = info.last_reserved;
  } else {
    // A new capture device starts new dump files.
    dump_points_->RestartAll();
    device_status_.SetCaptureDeviceId(info.device.id);
    device_status_.is_capturing = true;
    device_status_.capture_device_type = info.device.type;
    device_status_.capture_api_type = info.last_reserved;
    // A capture device start rechecks the DSP version in use.
    UpdateDspVersionStatus();
  }
  NotifyDeviceStatus();
}

void AudioPreprocessor2::DoOnDeviceStopped(int32_t source_type) {
  if (source_type == kAudioIOSourceRecorder)
    device_status_.is_capturing = false;
  else
    device_status_.is_playing = false;
  NotifyDeviceStatus();
}

void AudioPreprocessor2::NotifyDeviceStatus() {
  for (const auto& [position, filter] : record_filters_)
    filter->OnAudioDeviceStatus(device_status_);
}

void AudioPreprocessor2::DoEnable3ASampling(bool enable, std::string path) {
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioIoLogTag,
                 "%sEnable: %s 3A sampling with path: %s", "", enable ? "true" : "false",
                 path.c_str());
  sampling_enabled_ = enable;
  sampling_path_ = std::move(path);
  // One inspector for the process: every DSP command recorder writes its
  // lines to it while sampling is on.
  if (!sampling_enabled_) {
    Audio3ASamplingInspector::Publish(nullptr);
    return;
  }
  const base::FilePath directory(sampling_path_);
  const std::shared_ptr<Audio3ASamplingInspector> current = Audio3ASamplingInspector::Published();
  // An inspector already published for the same directory is kept, so re-enabling with an
  // unchanged path does not create a new one.
  if (!current || current->directory() != directory)
    Audio3ASamplingInspector::Publish(Audio3ASamplingInspector::Create(directory));
}

void AudioPreprocessor2::DoReplaceAecReferenceTrack(std::shared_ptr<AudioTrack> track) {
  std::lock_guard<std::mutex> lock(reference_mutex_);
  // Replacing the track with itself changes nothing, and the reference mode stays as it was.
  if (track == reference_track_)
    return;
  reference_track_->SetSink(std::weak_ptr<AudioTrackSink>());
  // The old track is detached from this sink and emptied under the mutex, so FeedPlayoutFrame
  // cannot write into it in between.
  reference_track_->AsTrackWriter()->Clear();
  if (track) {
    reference_track_ = std::move(track);
    external_reference_ = true;
  } else {
    // A null track goes back to a fresh internal track that device playout frames feed again.
    reference_track_ = CreateAudioTrack(kAecReference, kPlayoutTrackId);
    external_reference_ = false;
  }
  reference_track_->SetSink(weak_from_this());
}

void AudioPreprocessor2::DoSetMicToDspDelay(int32_t delay_ms) {
  // Capture audio already queued is discarded before the track starts holding the new minimum
  // delay.
  capture_track_->AsTrackWriter()->Clear();
  capture_track_->SetMinCacheMs(delay_ms);
}

void AudioPreprocessor2::UpdateDspVersionStatus() {
  std::shared_ptr<CaptureStatusSet> status = Get();
  uint32_t version = 0;
  // With a custom 3A installed, the version recorded is 0.
  if (custom_3a_) {
    StatusCenter::Mark(kCustom3AMark);
  } else {
    const ConfigValue<int64_t> value =
        ConfigCenter::GetInstance()->GetInt(DspVersionKey(), true, kDspVersionDefault);
    // A missing value or the default value selects version 2; any other value selects 1.
    if (!value.value || *value.value == kDspVersionDefault) {
      version = 2;
      StatusCenter::Mark(kDspVersion2Mark);
    } else {
      version = 1;
      StatusCenter::Mark(kDspVersion1Mark);
    }
  }
  if (status)
    status->dsp_version_in_use.Set(version);
}

}  // namespace tamrel::audio
