/*
 * Runs a Ruvo processor on both audio paths of the audio IO service, sitting at position 1 of its
 * record and playout-effect chains. Playout frames are pushed to the processor as the far-end echo
 * reference, and record frames are processed in place. OnAudioDeviceStatus gets a config from the
 * decider and trims it for power save and missing models. It then applies only the parts that
 * changed to the processor, rebuilds the processor when the core rate or linear filter type
 * changes, and resets echo state on device changes. The paths, status updates, power-save changes
 * and deferred tasks all run on the preprocess queue, so that state has no lock; only the listener
 * list is guarded. Processor observer callbacks and library log events become status marks,
 * published capture status and listener calls posted to the notify queue or the main queue.
 */
#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_filter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/bind.h"
#include "platform/base/check.h"
#include "platform/base/location.h"
#include "ruvo_wrapper/ruvo_model_id.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_keys.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_log_tag.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/service_registry.h"
#include "tamrel_base/statistics/status_center.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel {
namespace {

// Marks set in the status center on each AIEC process-time report and each downgrade to classic
// AEC.
constexpr uint64_t kAiecProcessTimeMark = 67015;
constexpr uint64_t kAiecDowngradeMark = 67016;
// The level value that selects the AI path for AEC or ANS; power save lowers it to 60 for AEC and
// 80 for ANS.
constexpr int32_t kAiLevel = 120;
// Default for the stereo 3A key. Only bit 0 is read here, and 5 has it set, so by default stereo
// capture is downmixed and the stereo AIEC limit in ApplyPowerSaveLimits does not apply.
constexpr int64_t kDefaultStereo3aProcessing = 5;
// Library log events at these numbers.
constexpr int kJitterCountEvent = 1;
// Linear filter reset events are dropped without any log line.
constexpr int kLinearFilterResetEvent = 6;
// Plain-line events are logged throttled to one line per kPlainLineIntervalMs rather than through
// the on-change log.
constexpr int kPlainLineEvent = 7;
// Listener events go to the listeners of the filter that last created a processor, then are
// logged.
constexpr int kListenerEvent = 8;
// Jitter events are logged only on every 20th one, counted over all filters.
constexpr int kJitterLogEvery = 20;
constexpr int kPlainLineIntervalMs = 20000;
// Registry id used to find the service when no service callback is given in the options.
constexpr int32_t kAudioIOServiceId = 5;
// Dispatch queue id used when no preprocess queue is given in the options.
constexpr uint32_t kPreprocessQueueId = 101;
// The audio listener event on which OnDeviceResumed is called.
constexpr uint32_t kDeviceResumedEvent = 14;
// The same position is used in the record chain and in the playout-effect chain.
constexpr int32_t kFilterPosition = 1;
// A capture/playout difference of more than this many frames resets the echo
// canceller.
constexpr int32_t kMaxFrameDiff = 5;
// Far-end frames may lead capture by this many before the lead counts.
constexpr int32_t kMaxPlayoutLead = 3;
// Consecutive leading far-end frames from which each one is dropped.
constexpr int32_t kPlayoutLeadFramesToDrop = 3;
// Default for the feed patch strategy key; 6 has the kFeedPatchLeadCheck bit set, so the playout
// lead check runs unless the key clears it.
constexpr int64_t kDefaultFeedPatchStrategy = 6;
constexpr int64_t kFeedPatchLeadCheck = 2;
constexpr int kAudioPathLogIntervalMs = 20000;
// An echo delay estimate is published once it was seen on this many frames
// after the one that brought it, with the capture path's own delay added.
constexpr int32_t kEchoDelayRepeatsToPublish = 100;
// Added to the processor's estimate before it is published as the echo delay.
constexpr int32_t kEchoDelayPublishOffsetMs = 12;
constexpr int kEchoDelayLogIntervalMs = 100000;
// WatchFrameDifference logs the smallest capture/playout difference when capture_count_ is a
// multiple of this.
constexpr int32_t kFrameDiffWindow = 100;
// Room for 20 ms of 48 kHz mono.
constexpr size_t kMonoFrameCapacity = 3840;

// Maps a library event number to a name for the log; numbers outside the table get an empty name,
// as do the blank entries.
const char* InternalEventName(int event) {
  static const char* const kNames[] = {"aec delay estimate switch",
                                       "delay compensate jitter 20 count",
                                       "aec delay compensate switch",
                                       "",
                                       "aec data feed playout lack",
                                       "aec data feed playout lack recover",
                                       "aec linear filter reset",
                                       "",
                                       "",
                                       "agc gain switch",
                                       "agc gain lock"};
  if (event < 0 || event >= static_cast<int>(std::size(kNames)))
    return "";
  return kNames[event];
}

// Counted across all filters: the library reports jitter compensation often.
std::atomic<int>& JitterEventCount() {
  // Allocated once and never deleted, so calls during shutdown still find it.
  static auto* count = new std::atomic<int>(0);
  return *count;
}

// The filter whose processor the library's event lines belong to: the one
// that installed the bridge last (the wrapper's callback has no context).
struct InternalEventTarget {
  // Guards `filter`: CreateProcessor writes it on the preprocess queue, and OnInternalLog reads it
  // from wherever the library logs.
  std::mutex mutex;
  // Weak so that being the event target never keeps a filter alive.
  std::weak_ptr<AudioRuvoDspFilter> filter;
};

InternalEventTarget& EventTarget() {
  static auto* target = new InternalEventTarget;
  return *target;
}

// Uses the given manager, or a new one when none was given.
std::shared_ptr<RuvoAiModelPathManager> OrNewModelPaths(
    std::shared_ptr<RuvoAiModelPathManager> paths) {
  return paths ? std::move(paths) : RuvoAiModelPathManager::Create();
}

// Gets the service registered under kAudioIOServiceId, creating it in the registry when needed.
std::shared_ptr<AudioIOService> RegisteredAudioIOService() {
  std::shared_ptr<AudioIOService> service;
  ServiceRegistry::GetOrCreate<AudioIOService>(ServiceRegistry::GetInstance(), kAudioIOServiceId,
                                               service);
  return service;
}

std::string ApiTypeText(int32_t type) {
  return audio::AudioApiTypeToString(static_cast<audio::AudioApiType>(type));
}

std::string RouteText(int32_t route) {
  return audio::AudioRouteToString(static_cast<audio::AudioRoute>(route));
}

}  // namespace

// static
AudioRuvoDspFilter* AudioRuvoDspFilter::GetInstance() {
  // Held in a shared_ptr so weak_from_this works for the singleton as for any filter; it is never
  // deleted.
  static auto* const instance =
      new std::shared_ptr<AudioRuvoDspFilter>(std::make_shared<AudioRuvoDspFilter>());
  return instance->get();
}

AudioRuvoDspFilter::AudioRuvoDspFilter() : AudioRuvoDspFilter(Options()) {}

// Each option that is empty falls back to a process-wide default: the global config center, a new
// model path manager, the default creators, the registered service, the preprocess dispatch queue
// and a normal command recorder. notify_queue_ may stay empty, in which case Notify uses the main
// queue.
AudioRuvoDspFilter::AudioRuvoDspFilter(Options options)
    : config_center_(options.config_center ? options.config_center : ConfigCenter::GetInstance()),
      model_paths_(OrNewModelPaths(std::move(options.model_paths))),
      creators_(options.creators ? *options.creators : DefaultRuvoAiFilterCreators()),
      notify_queue_(std::move(options.notify_queue)),
      audio_io_service_(options.audio_io_service.is_null()
                            ? base::BindRepeating(&RegisteredAudioIOService)
                            : std::move(options.audio_io_service)),
      preprocess_queue_(options.preprocess_queue
                            ? std::move(options.preprocess_queue)
                            : ThreadManager::GetDispatchQueue(kPreprocessQueueId, -1)),
      command_recorder_(options.command_recorder
                            ? std::move(options.command_recorder)
                            : audio::CreateDspCommandRecorder(audio::DspCommandRecorder::kNormal)) {}

// The processor holds this filter as its observer, so the pointer is cleared before the filter
// goes.
AudioRuvoDspFilter::~AudioRuvoDspFilter() {
  if (processor_)
    processor_->SetObserver(nullptr);
}

// --- Lifecycle -------------------------------------------------------------

void AudioRuvoDspFilter::Initialize() {
  // A failed attempt is not repeated.
  if (initialized_.exchange(true))
    return;
  // A null service leaves the filter unregistered for good, since initialized_ is already set.
  const std::shared_ptr<AudioIOService> service = audio_io_service_.Run();
  if (!service)
    return;
  // The filter must be owned by a shared_ptr here; one that is not fails the CHECK.
  const std::shared_ptr<AudioRuvoDspFilter> self = weak_from_this().lock();
  CHECK(self);
  service->AddRecordFilter(kFilterPosition, self);
  service->AddPlayoutEffectFilter(kFilterPosition, self);
  // The callback holds the filter weakly, so the listener registration never keeps it alive.
  ListenerRegistry::Get(kAudioListeners)
      ->AddListener(kDeviceResumedEvent, "", self,
                    MakeListenerCallback(weak_from_this(), &AudioRuvoDspFilter::OnDeviceResumed));
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag, "initialize ruvo-dsp filter");
}

void AudioRuvoDspFilter::OnDeviceResumed(int32_t source,
                                         const audio::AudioDeviceEventMessage& /*message*/) {
  OnMicrophoneResumed(source);
}

void AudioRuvoDspFilter::OnMicrophoneResumed(int32_t source) {
  // Only the recorder's resume resets the echo canceller; other sources are ignored.
  if (source != audio::kAudioIOSourceRecorder)
    return;
  std::weak_ptr<AudioRuvoDspFilter> weak = weak_from_this();
  CHECK(!weak.expired());
  // Posted because the processor and counters belong to the preprocess queue. A filter freed
  // before the task runs, or one that has no processor yet, is skipped.
  preprocess_queue_->PostTask(
      FROM_HERE, base::BindOnce(
                     [](std::weak_ptr<AudioRuvoDspFilter> weak) {
                       const std::shared_ptr<AudioRuvoDspFilter> filter = weak.lock();
                       if (!filter || !filter->processor_)
                         return;
                       // Resetting the delay as well, since the capture timing after an
                       // interruption need not match the old estimate.
                       filter->ResetAecStatus(true);
                       LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                                      "microphone resumed from interruption.");
                     },
                     std::move(weak)));
}

void AudioRuvoDspFilter::CheckOnPreprocessQueue() const {
  // The audio IO service calls both paths, the device status and the
  // power-save changes on its preprocess queue, and the filter's own
  // deferred work runs there too: the state shared by capture and playout
  // has one thread and needs no lock.
  DCHECK(preprocess_queue_->RunsTasksInCurrentSequence());
}

void AudioRuvoDspFilter::CheckAecReset(const audio::AudioDeviceStatus& status,
                                       int32_t aec_level) {
  // Compares the new status with device_status_, which still holds the previous one, so this must
  // run before OnAudioDeviceStatus stores the new status. Only the first matching cause below
  // resets, and nothing happens unless both devices run, AEC is on and a processor exists.
  if (!processor_ || !status.is_capturing || !status.is_playing || aec_level == 0)
    return;
  const audio::AudioDeviceStatus& old = device_status_;
  // A VOIP mode change counts only if capture was already running before.
  if (status.is_VOIP_mode != old.is_VOIP_mode && old.is_capturing) {
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                   "voip mode changed from: %d to %d", old.is_VOIP_mode ? 1 : 0,
                   status.is_VOIP_mode ? 1 : 0);
    ResetAecStatus(true);
  } else if (status.capture_api_type != old.capture_api_type &&
             old.capture_api_type != audio::kAudioApiUnspecified) {
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                   "capture api changed from: %s to %s", ApiTypeText(old.capture_api_type).c_str(),
                   ApiTypeText(status.capture_api_type).c_str());
    ResetAecStatus(true);
  } else if (status.playout_api_type != old.playout_api_type &&
             old.playout_api_type != audio::kAudioApiUnspecified) {
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                   "playout api changed from: %s to %s", ApiTypeText(old.playout_api_type).c_str(),
                   ApiTypeText(status.playout_api_type).c_str());
    ResetAecStatus(true);
  } else if ((old.play_route == audio::kAudioRouteWiredHeadset ||
              old.play_route == audio::kAudioRouteBluetoothHeadset ||
              old.play_route == audio::kAudioRouteSoundCard) &&
             status.play_route == audio::kAudioRouteSpeakerPhone) {
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                   "audio route changed from: %s to %s", RouteText(old.play_route).c_str(),
                   RouteText(status.play_route).c_str());
    ResetAecStatus(true);
  } else if (!old.is_playing) {
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                   "playing status from: %d to %d", 0, 1);
    ResetAecStatus(false);
  } else if (old.is_capturing) {
    // With both devices already running, a reset needs a drift of more than kMaxFrameDiff frames.
    // For example, capture 20 and playout 13 differ by 7, which is more than 5, so the state is
    // reset. Bluetooth routes and a playout count of zero never reset here.
    if (std::abs(capture_count_ - playout_count_) > kMaxFrameDiff &&
        old.play_route != audio::kAudioRouteBluetoothHeadset && playout_count_ != 0) {
      LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                     "diff between capture and playout greater than %d, capture: %d playout: %d",
                     kMaxFrameDiff, capture_count_, playout_count_);
      ResetAecStatus(true);
    }
  } else {
    // Reached when playout was already running and capture has just started.
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                   "capture status from: %d to %d", 0, 1);
    ResetAecStatus(true);
  }
}

void AudioRuvoDspFilter::ResetAecStatus(bool reset_delay) {
  if (processor_)
    processor_->ResetAecAnsState(reset_delay);
  command_recorder_->Reset();
  capture_cache_.Clean();
  capture_count_ = 0;
  playout_count_ = 0;
  capture_sync_count_ = 0;
  playout_sync_count_ = 0;
  playout_lead_count_ = 0;
  // Max so that the next std::min in WatchFrameDifference takes the first real difference.
  min_frame_diff_ = std::numeric_limits<int32_t>::max();
  last_logged_frame_diff_ = std::numeric_limits<int32_t>::max();
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag, "Reset aec status, reset delay: %d",
                 reset_delay ? 1 : 0);
}

// --- Configuration ---------------------------------------------------------

void AudioRuvoDspFilter::OnAudioDeviceStatus(const audio::AudioDeviceStatus& status) {
  CheckOnPreprocessQueue();
  // The decider is created lazily on the first status and then kept, so its scene and detector
  // results carry across updates.
  if (!decider_)
    decider_ = std::make_unique<AudioRuvoDspConfigDecider>(config_center_);
  RuvoDspConfig next = decider_->Decide(status);
  // Power-save limits come before the model check, so a level lowered for power save does not
  // request an AI model.
  ApplyPowerSaveLimits(&next);
  // Each Apply below runs only when its part differs from config_, which still holds the previous
  // config at this point.
  if ((next.agc_level != config_.agc_level || next.agc_mode != config_.agc_mode) && processor_) {
    processor_->SetAgcLevel(next.agc_level);
    processor_->SetAgcMode(next.agc_mode);
  }
  // May downgrade `next` when a needed model file is not ready yet, and requests the missing
  // files.
  EnsureModelsReady(&next);
  if (next.asd_mode != config_.asd_mode)
    ApplyAsdMode(next.asd_mode);
  if (next.kws_model_id != config_.kws_model_id)
    ApplyKwsModel(next.kws_model_id);
  if (next.aec_level != config_.aec_level || next.adaptive_aec_mode != config_.adaptive_aec_mode ||
      next.enable_aec_beginning_mute != config_.enable_aec_beginning_mute ||
      next.model_id != config_.model_id) {
    ApplyAecConfig(next.aec_level, next.adaptive_aec_mode, next.enable_aec_beginning_mute,
                   next.model_id);
  }
  if (next.ans_level != config_.ans_level || next.ains_style != config_.ains_style ||
      next.enable_ains_weak_suppress != config_.enable_ains_weak_suppress ||
      next.enable_audio_content_detect != config_.enable_audio_content_detect ||
      std::fabs(next.far_field_threshold - config_.far_field_threshold) > 1e-5f) {
    ApplyAnsConfig(next.ans_level, next.ains_style, next.enable_ains_weak_suppress,
                   next.enable_audio_content_detect, next.far_field_threshold);
  }
  // The stereo detector restarts on a route change, but not on the first change away from an
  // unknown route.
  if (status.play_route != device_status_.play_route &&
      device_status_.play_route != audio::kAudioRouteUnknown && stereo_detector_) {
    stereo_detector_->Reset();
  }
  // RebuildProcessor creates a new processor and reapplies the whole of `next`, so the Apply calls
  // above only matter when the processor is kept.
  if (next.use_32k_process != config_.use_32k_process ||
      next.linear_filter_type != config_.linear_filter_type) {
    RebuildProcessor(next);
  }
  // AEC was just turned off: the published echo delay drops to 0 and the next estimate counts as a
  // change.
  if (config_.aec_level != 0 && next.aec_level == 0) {
    if (std::shared_ptr<audio::CaptureStatusSet> set = Get())
      set->echo_delay.Set(0);
    last_echo_delay_ = 0;
  }
  CheckAecReset(status, next.aec_level);
  // Status-set levels are written only when the config actually changed.
  if (next != config_)
    ReportConfig(next, true);
  config_ = next;
  device_status_ = status;
  // Runs after device_status_ and config_ are updated, so its checks see the new status.
  WatchFrameDifference(status);
  // The content statistics object exists only while audio content detection is on; turning it off
  // drops the gathered state.
  if (!config_.enable_audio_content_detect)
    content_statistics_.reset();
  else if (!content_statistics_)
    content_statistics_ = std::make_unique<RuvoContentStatistics>();
}

// --- Audio paths -----------------------------------------------------------

void AudioRuvoDspFilter::RecordCommand(const audio::AudioFrame& frame, int32_t direction) {
  audio::DspCommandSettings settings;
  settings.aec_level = config_.aec_level;
  settings.ans_level = config_.ans_level;
  settings.agc_level = config_.agc_level;
  // These three settings are fixed values and do not come from config_.
  settings.aec_stereo_reference_pcm_strategy = 0;
  settings.enable_dsp_dc_suppress = true;
  settings.agc_mode = 1;
  // The processor's last delay is recorded as text, or an empty string when there is no processor
  // yet.
  const std::string delay = processor_ ? std::to_string(processor_->GetLastDelay()) : std::string();
  command_recorder_->RecordProcess(frame, settings, direction, delay);
}

void AudioRuvoDspFilter::ProcessRecordData(const std::shared_ptr<audio::AudioFrame>& frame) {
  CheckOnPreprocessQueue();
  if (!frame)
    return;
  // Every non-null frame is recorded, even when all three levels are 0 and the frame is not
  // processed.
  RecordCommand(*frame, audio::DspCommandRecorder::kRecord);
  // Stereo detection runs only on a wired headset outside VOIP mode or on custom IO capture, and
  // feeds its result to the decider for later config decisions.
  if ((device_status_.play_route == audio::kAudioRouteWiredHeadset &&
       !device_status_.is_VOIP_mode) ||
      device_status_.capture_device_type == audio::kAudioDeviceTypeCustomIo) {
    if (!stereo_detector_)
      stereo_detector_ = std::make_unique<RuvoStereoDetector>();
    stereo_detector_->Feed(*frame);
    if (decider_)
      decider_->SetStereoStatus(stereo_detector_->IsStereo());
  }
  // Empty frames, and frames arriving while AEC, ANS and AGC are all off, pass through unchanged.
  if (frame->size() == 0 ||
      (config_.aec_level == 0 && config_.ans_level == 0 && config_.agc_level == 0)) {
    return;
  }
  // A new rate or channel count rebuilds the processor before this frame reaches it.
  OnRecordFormatChanged(*frame);
  DownmixToMono(*frame);
  ProcessCaptureFrame(*frame, 1);
  if (config_.aec_level != 0) {
    // Capture counts only while AEC is on. capture_sync_count_ stays at 0 until a playout frame
    // has been counted, so both sync counts start together.
    capture_sync_count_ = playout_count_ == 0 ? 0 : capture_sync_count_ + 1;
    ++capture_count_;
  }
}

void AudioRuvoDspFilter::OnRecordFormatChanged(const audio::AudioFrame& frame) {
  if (frame.sample_rate() == record_sample_rate_ && frame.channels() == record_channels_)
    return;
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                 "record format changed from [%d, %d] to [%d, %d].", record_sample_rate_,
                 record_channels_, frame.sample_rate(), frame.channels());
  record_sample_rate_ = frame.sample_rate();
  record_channels_ = frame.channels();
  // The processor is rebuilt with the current config, then the KWS model is reloaded, cached
  // capture frames are dropped and the config is logged without updating the status set.
  RebuildProcessor(config_);
  ApplyKwsModel(config_.kws_model_id);
  capture_cache_.Clean();
  ReportConfig(config_, false);
}

void AudioRuvoDspFilter::DownmixToMono(audio::AudioFrame& frame) {
  // Downmixing happens only for multi-channel frames with adaptive AEC disabled, and only while
  // bit 0 of the stereo 3A key is set.
  if (frame.channels() <= 1 || config_.adaptive_aec_mode != RuvoAdaptiveAecModeDisabled)
    return;
  const int64_t stereo_3a =
      ReadRuvoDspKey(config_center_, audio::AudioConfigKeys::kDisableStereo3aProcessing,
                     kDefaultStereo3aProcessing);
  if ((stereo_3a & 1) == 0)
    return;
  // The downmixer and its mono buffer are created on first use and reused for every later frame.
  if (!downmixer_) {
    downmixer_ = audio::AudioResampleInterface::Create();
    mono_frame_ = std::make_unique<audio::AudioFrame>(kMonoFrameCapacity);
  }
  downmixer_->Configure(frame.sample_rate(), frame.channels(), frame.sample_rate(), 1);
  downmixer_->Process(frame, mono_frame_.get());
  // The frame now carries the mono samples, so the processor and later filters in the chain see
  // one channel.
  frame.SetData(mono_frame_->data(), mono_frame_->size());
  frame.SetChannels(1);
}

void AudioRuvoDspFilter::ProcessCaptureFrame(audio::AudioFrame& frame, int core_flag) {
  if (!processor_)
    return;
  processor_->Process(reinterpret_cast<int16_t*>(frame.data()), frame.sample_rate(),
                      frame.channels(), frame.SamplesPerChannel(), core_flag);
  // The estimate is checked after every processed frame; UpdateEchoDelay decides when it is stable
  // enough to publish.
  UpdateEchoDelay(static_cast<int32_t>(processor_->GetLastDelay()));
  if (decider_) {
    decider_->SetMusicDetectResult(processor_->GetMusicDetectResult());
    frame.SetMusicDetectResult(
        static_cast<audio::MusicDetectResult>(decider_->GetMusicDetectResultForFrame()));
  }
  // The speech probability is copied onto the frame for later stages.
  const RuvoEnhanceStatus status = processor_->GetStatus();
  frame.SetVoiceProbability(status.speech_probability);
  if (content_statistics_)
    content_statistics_->Update(frame, status, device_status_, core_flag);
}

void AudioRuvoDspFilter::ProcessPlayoutData(const std::shared_ptr<audio::AudioFrame>& frame) {
  CheckOnPreprocessQueue();
  if (!frame)
    return;
  RecordCommand(*frame, audio::DspCommandRecorder::kPlayout);
  // Without a processor or with AEC off, playout frames are not used as a reference.
  if (!processor_ || config_.aec_level == 0)
    return;
  const int64_t feed_patch = ReadRuvoDspKey(
      config_center_, audio::AudioConfigKeys::kDspFeedPatchStrategy, kDefaultFeedPatchStrategy);
  if (feed_patch & kFeedPatchLeadCheck) {
    // Lead is how many far frames, counting this one, are ahead of the synced capture count. For
    // example, playout_sync_count_ 5 and capture_sync_count_ 1 give a lead of 5, which is more
    // than 3. The first two such frames in a row are still pushed, and from the third on each is
    // dropped while both devices run. A dropped frame does not advance playout_sync_count_, so
    // dropping stops once capture catches up.
    const int32_t lead = playout_sync_count_ + 1 - capture_sync_count_;
    if (lead <= kMaxPlayoutLead) {
      playout_lead_count_ = 0;
    } else if (++playout_lead_count_ >= kPlayoutLeadFramesToDrop && device_status_.is_playing &&
               device_status_.is_capturing) {
      LogPrintTaggedThrottled(LOG_WARNING, __FILE__, __LINE__, &kRuvoDspLogTag,
                              kAudioPathLogIntervalMs,
                              "playout count:%d too much than capture: %d , drop one playout "
                              "frame.",
                              playout_sync_count_ + 1, capture_sync_count_);
      return;
    }
  }
  processor_->PushFarend(reinterpret_cast<const int16_t*>(frame->data()), frame->sample_rate(),
                         frame->channels(), frame->SamplesPerChannel());
  // A cached capture frame is processed only after a far frame has been pushed; one frame per
  // playout frame, then kept as processed.
  if (!capture_cache_.IsEmpty()) {
    std::unique_ptr<audio::AudioFrame> cached = capture_cache_.Pop();
    ProcessCaptureFrame(*cached, 1);
    capture_cache_.PushProcessed(std::move(cached));
  }
  // Mirrors capture_sync_count_: it stays at 0 until a capture frame has been counted.
  playout_sync_count_ = capture_count_ == 0 ? 0 : playout_sync_count_ + 1;
  ++playout_count_;
}

void AudioRuvoDspFilter::UpdateEchoDelay(int32_t delay_ms) {
  if (config_.aec_level == 0)
    return;
  // A new value restarts the count and arms a single publish.
  if (delay_ms != last_echo_delay_) {
    last_echo_delay_ = delay_ms;
    echo_delay_repeat_count_ = 0;
    echo_delay_update_armed_ = true;
    return;
  }
  // Publishes on the 101st frame that repeats the value. For example, if the estimate turns to 60,
  // the 101st repeat publishes 72 and disarms, and nothing more is published until the value
  // changes again. An estimate of 0 is never published.
  const int32_t repeats = echo_delay_repeat_count_++;
  if (repeats < kEchoDelayRepeatsToPublish || delay_ms == 0 || !echo_delay_update_armed_)
    return;
  echo_delay_update_armed_ = false;
  const int32_t published = delay_ms + kEchoDelayPublishOffsetMs;
  if (std::shared_ptr<audio::CaptureStatusSet> set = Get())
    set->echo_delay.Set(static_cast<uint32_t>(published));
  LogPrintTaggedThrottled(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag, kEchoDelayLogIntervalMs,
                          "update echo delay: %d", published);
}

void AudioRuvoDspFilter::WatchFrameDifference(const audio::AudioDeviceStatus& status) {
  if (!status.is_playing || !status.is_capturing || config_.aec_level == 0)
    return;
  // Called once per status update rather than per frame, so the minimum is taken over the status
  // updates within each window.
  min_frame_diff_ = std::min(min_frame_diff_, std::abs(capture_count_ - playout_count_));
  if (capture_count_ % kFrameDiffWindow != 0)
    return;
  // A repeat of the last logged value is not logged again; either way the window starts over.
  if (min_frame_diff_ != last_logged_frame_diff_) {
    LogPrintTaggedThrottled(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                            kAudioPathLogIntervalMs,
                            "current diff between capture and playout is: %d, capture count is: "
                            "%d, playout count is: %d",
                            min_frame_diff_, capture_count_, playout_count_);
    last_logged_frame_diff_ = min_frame_diff_;
  }
  min_frame_diff_ = std::numeric_limits<int32_t>::max();
}

// --- Processor setup -------------------------------------------------------

void AudioRuvoDspFilter::CreateProcessor(bool use_32k, int32_t linear_filter_type) {
  {
    // The event target moves to this filter before the processor exists, so library events from
    // its creation already reach this filter's listeners.
    InternalEventTarget& target = EventTarget();
    std::lock_guard<std::mutex> lock(target.mutex);
    target.filter = weak_from_this();
  }
  SetRuvoWrapperLogCallback(&AudioRuvoDspFilter::OnInternalLog);
  // The engine factory comes from creators_, and a linear filter type other than 1 enables the
  // extra creation flag. The custom deleter destroys the instance through the library.
  std::shared_ptr<RuvoProcessor> processor(
      CreateRuvoProcessorInstance(use_32k, linear_filter_type, linear_filter_type != 1,
                                  creators_.engine_factory),
      &DestroyRuvoProcessorInstance);
  // The old processor stops calling back into this filter before it is released.
  if (processor_)
    processor_->SetObserver(nullptr);
  processor_ = std::move(processor);
  processor_->SetObserver(this);
}

void AudioRuvoDspFilter::RebuildProcessor(const RuvoDspConfig& config) {
  CreateProcessor(config.use_32k_process, config.linear_filter_type);
  // AGC is set first, then AEC, ANS and music detection; KWS is left to the caller.
  if (processor_) {
    processor_->SetAgcLevel(config.agc_level);
    processor_->SetAgcMode(config.agc_mode);
  }
  ApplyAecConfig(config.aec_level, config.adaptive_aec_mode, config.enable_aec_beginning_mute,
                 config.model_id);
  ApplyAnsConfig(config.ans_level, config.ains_style, config.enable_ains_weak_suppress,
                 config.enable_audio_content_detect, config.far_field_threshold);
  ApplyAsdMode(config.asd_mode);
}

void AudioRuvoDspFilter::SetModelFromFile(int32_t ruvo_model_id, int32_t model_file_id) {
  // Dereferences processor_ without a check; every caller checks it first.
  const RuvoModelPaths paths = model_paths_->GetModelPaths(model_file_id);
  processor_->SetModel(ruvo_model_id, paths.second.c_str(), paths.first.c_str());
}

void AudioRuvoDspFilter::ApplyAecConfig(int32_t level, int32_t adaptive_aec_mode,
                                        bool beginning_mute, int32_t ruvo_model_id) {
  if (!processor_)
    return;
  if (level == kAiLevel) {
    // A creator is registered only when one exists for the model id, but the model file is always
    // loaded for the AI level.
    if (RuvoAiFilterCreator creator = creators_.AiecCreatorOf(ruvo_model_id))
      processor_->SetAiecFilterCreator(ruvo_model_id, creator);
    SetModelFromFile(ruvo_model_id, RuvoAiModelPathManager::AiecModelFileId(ruvo_model_id));
  }
  processor_->SetAecLevel(level);
  processor_->SetSoundcardMode(adaptive_aec_mode);
  processor_->SetEnableAecBeginningMute(beginning_mute);
}

void AudioRuvoDspFilter::ApplyAnsConfig(int32_t level, int32_t ains_style, bool weak_suppress,
                                        bool content_detect, float far_field_threshold) {
  if (!processor_)
    return;
  // The AI suppressor creators and the model for ains_style are installed both for the AI level
  // and for content detection.
  if (level == kAiLevel || content_detect) {
    processor_->SetAinsDccrnFilterCreator(creators_.ains_dccrn);
    processor_->SetAinsDf2MeetingFilterCreator(creators_.ains_df2_meeting);
    processor_->SetAinsPercepnetFilterCreator(creators_.ains_percepnet);
    processor_->SetAinsDf2AsrFilterCreator(creators_.ains_df2_asr);
    const int32_t file_id = RuvoAiModelPathManager::AinsModelFileId(ains_style);
    SetModelFromFile(RuvoAiModelPathManager::AinsRuvoModelId(file_id), file_id);
  }
  processor_->SetAnsLevel(level);
  processor_->SetFarFieldThreshold(far_field_threshold);
  // Content detection turns adaptive ANS on with mode 0; otherwise -1 turns it off.
  processor_->SetAdaptiveAnsMode(content_detect ? 0 : -1);
  processor_->SetAinsWeakSuppress(weak_suppress);
}

void AudioRuvoDspFilter::ApplyAsdMode(int32_t mode) {
  if (!processor_)
    return;
  // -1 turns music detection off without loading its model.
  if (mode != -1) {
    processor_->SetMusicDetectFilterCreator(creators_.music_detect);
    SetModelFromFile(kRuvoModelAiMusicDetect, RuvoAiModelPathManager::MusicDetectModelFileId());
  }
  processor_->SetMusicDetectMode(mode);
}

void AudioRuvoDspFilter::ApplyKwsModel(int32_t ruvo_model_id) {
  if (!processor_)
    return;
  // -1 turns KWS off without loading a model; any other id loads that model before enabling KWS.
  if (ruvo_model_id == -1) {
    processor_->SetKwsMode(-1);
    return;
  }
  SetModelFromFile(ruvo_model_id, RuvoAiModelPathManager::KwsModelFileId(ruvo_model_id));
  processor_->SetKwsMode(0);
}

// --- Power save and model availability -------------------------------------

void AudioRuvoDspFilter::OnPowerSaveModeChanged(audio::PowerSaveFeature feature, bool active) {
  CheckOnPreprocessQueue();
  // One call site per feature: the on-change filter compares the numbers of
  // a call site's lines.
  const int mode = active;
  // Only the flags change here; they take effect at the next OnAudioDeviceStatus, through
  // ApplyPowerSaveLimits.
  switch (feature) {
    case audio::PowerSaveFeature::kDspAiec:
      if (std::exchange(aiec_power_save_, active) != active)
        LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                         "Power save mode changed, kDspAiec, mode: %d", mode);
      break;
    case audio::PowerSaveFeature::kSceneDetect:
      if (std::exchange(scene_detect_power_save_, active) != active)
        LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                         "Power save mode changed, kSceneDetect, mode: %d", mode);
      break;
    case audio::PowerSaveFeature::kMusicDetect:
      if (std::exchange(music_detect_power_save_, active) != active)
        LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                         "Power save mode changed, kMusicDetect, mode: %d", mode);
      break;
    case audio::PowerSaveFeature::kDspAins:
      if (std::exchange(ains_power_save_, active) != active)
        LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                         "Power save mode changed, kDspAins, mode: %d", mode);
      break;
    default:
      break;
  }
}

void AudioRuvoDspFilter::ApplyPowerSaveLimits(RuvoDspConfig* config) const {
  if (aiec_power_save_ && config->aec_level == kAiLevel)
    config->aec_level = 60;
  if (ains_power_save_ && config->ans_level == kAiLevel)
    config->ans_level = 80;
  if (scene_detect_power_save_)
    config->enable_audio_content_detect = false;
  if (music_detect_power_save_)
    config->asd_mode = -1;
  const int64_t stereo_3a =
      ReadRuvoDspKey(config_center_, audio::AudioConfigKeys::kDisableStereo3aProcessing,
                     kDefaultStereo3aProcessing);
  // With bit 0 clear, stereo capture is not downmixed, so AI echo cancellation on two channels is
  // lowered to level 60.
  if ((stereo_3a & 1) == 0 && record_channels_ == 2 && config->aec_level == kAiLevel)
    config->aec_level = 60;
}

void AudioRuvoDspFilter::EnsureModelsReady(RuvoDspConfig* config) {
  const bool ai_ans = config->ans_level == kAiLevel || config->enable_audio_content_detect;
  // Nothing to check when no AI feature is asked for.
  if (config->aec_level != kAiLevel && !ai_ans && config->asd_mode == -1 &&
      config->kws_model_id == -1) {
    return;
  }
  std::vector<int32_t> needed;
  if (config->aec_level == kAiLevel)
    needed.push_back(RuvoAiModelPathManager::AiecModelFileId(config->model_id));
  if (ai_ans)
    needed.push_back(RuvoAiModelPathManager::AinsModelFileId(config->ains_style));
  if (config->asd_mode != -1)
    needed.push_back(RuvoAiModelPathManager::MusicDetectModelFileId());
  if (config->kws_model_id != -1)
    needed.push_back(RuvoAiModelPathManager::KwsModelFileId(config->kws_model_id));
  bool missing = false;
  // Every missing file is requested, not only the first one, so all of them can be ready by a
  // later status update.
  for (int32_t id : needed) {
    if (model_paths_->IsModelReady(id))
      continue;
    model_paths_->RequestModel(id);
    missing = true;
  }
  if (!missing)
    return;
  // The scene decides the fallback levels. The decider is always present when this runs from
  // OnAudioDeviceStatus, so kDefault is only a guard.
  const Scene scene = decider_ ? decider_->GetScene() : Scene::kDefault;
  if (scene == Scene::kHifi || scene == Scene::kKtv) {
    config->aec_level = 60;
    config->ans_level = 80;
  } else if (scene == Scene::kAsr) {
    config->aec_level = 60;
    config->ans_level = 0;
  } else {
    config->ans_level = 100;
  }
  // Whatever the scene, the fallback also uses the 32 kHz core and turns off music detection,
  // content detection and KWS.
  config->use_32k_process = true;
  config->asd_mode = -1;
  config->enable_audio_content_detect = false;
  config->kws_model_id = -1;
}

// --- Processor events ------------------------------------------------------

void AudioRuvoDspFilter::OnAiecProcessTime(float /*ms*/) {
  CheckOnPreprocessQueue();
  StatusCenter::Mark(kAiecProcessTimeMark);
}

void AudioRuvoDspFilter::OnAiecDowngrade() {
  CheckOnPreprocessQueue();
  StatusCenter::Mark(kAiecDowngradeMark);
  // The downgrade text names the AIEC model file id from the current config.
  const std::string text =
      "aiec model: " + std::to_string(RuvoAiModelPathManager::AiecModelFileId(config_.model_id));
  Notify(base::BindRepeating(
      [](const std::string& t, AudioRuvoDspFilterListener* l) { l->OnAiecDowngraded(t); }, text));
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag, "aiec down grade to classic aec");
}

void AudioRuvoDspFilter::OnInferenceErrorDowngrade() {}

void AudioRuvoDspFilter::OnReservedEvent() {}

void AudioRuvoDspFilter::OnProcessTimeout(int timeout_count, int /*window_count*/,
                                          int64_t /*window_sum_ms*/) {
  CheckOnPreprocessQueue();
  // The AINS model is named first when both AEC and ANS use the AI level.
  timeout_count_ = timeout_count;
  std::string text;
  if (config_.ans_level == kAiLevel) {
    text = "ains model: " +
           std::to_string(RuvoAiModelPathManager::AinsModelFileId(config_.ains_style));
  } else if (config_.aec_level == kAiLevel) {
    text = "aiec model: " +
           std::to_string(RuvoAiModelPathManager::AiecModelFileId(config_.model_id));
  } else {
    text = "no ai model enabled";
  }
  Notify(base::BindRepeating(
      [](int32_t count, const std::string& t, AudioRuvoDspFilterListener* l) {
        l->OnProcessTimeout(count, t);
      },
      timeout_count, text));
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag, "process timeout count: %d",
                 timeout_count);
}

void AudioRuvoDspFilter::OnAdaptiveAnsScene(int scene_code) {
  CheckOnPreprocessQueue();
  if (decider_)
    decider_->SetAdaptiveAnsSceneResult(scene_code);
  // One report counts as 1500 frames of 20 ms, that is 30 s, so a scene code seen 3 times shows
  // 90s. The counts are never cleared here, so each report lists the totals for every scene seen
  // so far.
  ++adaptive_scene_counts_[scene_code];
  std::string text = "Route: " +
                     audio::AudioRouteToString(static_cast<audio::AudioRoute>(
                         device_status_.play_route)) +
                     ", Adaptive ans scene detect result: ";
  // The processor reports every 1500 frames of 20 ms.
  for (const auto& [code, count] : adaptive_scene_counts_)
    text += AdaptiveAnsSceneToString(code) + "(" + std::to_string(30 * count) + "s) ";
  Notify(base::BindRepeating(
      [](const std::string& t, AudioRuvoDspFilterListener* l) { l->OnAdaptiveAnsSceneReport(t); },
      text));
}

void AudioRuvoDspFilter::OnKwsTriggered() {
  CheckOnPreprocessQueue();
  Notify(base::BindRepeating([](AudioRuvoDspFilterListener* l) { l->OnKeywordDetected(); }));
}

// static
void AudioRuvoDspFilter::OnInternalLog(void* /*context*/, int event, const char* text) {
  // Runs on whatever thread the library logs from. It touches only the atomic counter and the
  // locked event target.
  const char* line = text ? text : "";
  switch (event) {
    case kJitterCountEvent:
      // Every 20th jitter event falls through to the log line and restarts the count; the others
      // return early.
      if (JitterEventCount().fetch_add(1) + 1 < kJitterLogEvery)
        return;
      JitterEventCount().store(0);
      break;
    case kLinearFilterResetEvent:
      return;
    case kPlainLineEvent:
      LogPrintTaggedThrottled(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag, kPlainLineIntervalMs,
                              "[ruvo-dsp internal]: %s", line);
      return;
    case kListenerEvent: {
      std::shared_ptr<AudioRuvoDspFilter> filter;
      {
        InternalEventTarget& target = EventTarget();
        std::lock_guard<std::mutex> lock(target.mutex);
        // Copied under the lock, and the notification runs after the lock is released.
        filter = target.filter.lock();
      }
      if (filter) {
        filter->Notify(base::BindRepeating(
            [](const std::string& t, AudioRuvoDspFilterListener* l) { l->OnInternalEvent(t); },
            std::string(line)));
      }
      break;
    }
    default:
      break;
  }
  // Only a change of text for this call site is logged again.
  LogPrintTaggedOnChange(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                         "[ruvo-dsp internal][event: %s], log: %s", InternalEventName(event),
                         line);
}

// --- Reports and listeners -------------------------------------------------

void AudioRuvoDspFilter::ReportConfig(const RuvoDspConfig& config, bool changed) {
  if (!processor_)
    return;
  std::string text = "current scene: ";
  if (decider_) {
    const Scene scene = decider_->GetScene();
    // Listeners hear the scene only the first time and whenever it differs from the last one
    // reported; the log line is written on every call.
    if (!scene_reported_ || scene != reported_scene_) {
      scene_reported_ = true;
      reported_scene_ = scene;
      const std::string report = "current scene: " + std::to_string(static_cast<int32_t>(scene)) +
                                 ", " + RuvoDspConfigToString(config);
      Notify(base::BindRepeating(
          [](const std::string& t, AudioRuvoDspFilterListener* l) { l->OnSceneReport(t); },
          report));
    }
    text += std::to_string(static_cast<int32_t>(scene));
  }
  text += ", capture count: " + std::to_string(capture_count_) +
          ", playout count: " + std::to_string(playout_count_) +
          ", capture count sync to dsp: " + std::to_string(capture_sync_count_) +
          ", playout count sync to dsp: " + std::to_string(playout_sync_count_);
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag, "%s", text.c_str());
  if (!changed)
    return;
  // The status set gets the levels only for an actual config change, not for a format-change
  // report.
  if (std::shared_ptr<audio::CaptureStatusSet> set = Get()) {
    set->aec_level.Set(static_cast<uint32_t>(config.aec_level));
    set->ans_level.Set(static_cast<uint32_t>(config.ans_level));
    set->agc_level.Set(static_cast<uint32_t>(config.agc_level));
  }
}

void AudioRuvoDspFilter::AddListener(std::weak_ptr<void> owner,
                                     AudioRuvoDspFilterListener* listener) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  // Listeners are only added here; one whose owner is gone stays in the list but is skipped by
  // NotifyListeners.
  listeners_.push_back({std::move(owner), listener});
}

void AudioRuvoDspFilter::Notify(
    base::RepeatingCallback<void(AudioRuvoDspFilterListener*)> call) {
  // The task holds the filter weakly, so a filter freed before it runs sends nothing.
  base::OnceClosure task = base::BindOnce(
      [](std::weak_ptr<AudioRuvoDspFilter> weak,
         base::RepeatingCallback<void(AudioRuvoDspFilterListener*)> call) {
        if (std::shared_ptr<AudioRuvoDspFilter> filter = weak.lock())
          filter->NotifyListeners(call);
      },
      weak_from_this(), std::move(call));
  // With no notify queue, the main queue runs the task now if already on it, or later otherwise.
  if (notify_queue_)
    notify_queue_->PostTask(FROM_HERE, std::move(task));
  else
    RunOrPostOnMainQueue(FROM_HERE, std::move(task));
}

void AudioRuvoDspFilter::NotifyListeners(
    const base::RepeatingCallback<void(AudioRuvoDspFilterListener*)>& call) {
  std::vector<ListenerEntry> entries;
  {
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    // Copied so the listeners run without the mutex held, and one may call AddListener without
    // deadlocking.
    entries = listeners_;
  }
  for (const ListenerEntry& entry : entries) {
    // A listener is called only while its owner is still alive.
    if (std::shared_ptr<void> owner = entry.owner.lock())
      call.Run(entry.listener);
  }
}

}  // namespace tamrel
