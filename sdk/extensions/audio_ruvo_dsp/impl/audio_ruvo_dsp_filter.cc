#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_filter.h"

#include <atomic>
#include <iterator>
#include <mutex>
#include <vector>
#include <cmath>
#include <string>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "ruvo_wrapper/ruvo_model_id.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_keys.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_log_tag.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/statistics/status_center.h"

namespace tamrel {
namespace {

constexpr uint64_t kAiecProcessTimeMark = 67015;
constexpr uint64_t kAiecDowngradeMark = 67016;
constexpr int32_t kAiLevel = 120;
constexpr int64_t kDefaultStereo3aProcessing = 5;
// Library log events at these numbers.
constexpr int kJitterCountEvent = 1;
constexpr int kLinearFilterResetEvent = 6;
constexpr int kPlainLineEvent = 7;
constexpr int kListenerEvent = 8;
constexpr int kJitterLogEvery = 20;
constexpr int kPlainLineIntervalMs = 20000;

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
  static auto* count = new std::atomic<int>(0);
  return *count;
}

// The filter whose processor the library's event lines belong to: the one
// that installed the bridge last (the wrapper's callback has no context).
struct InternalEventTarget {
  std::mutex mutex;
  std::weak_ptr<AudioRuvoDspFilter> filter;
};

InternalEventTarget& EventTarget() {
  static auto* target = new InternalEventTarget;
  return *target;
}

std::shared_ptr<RuvoAiModelPathManager> OrNewModelPaths(
    std::shared_ptr<RuvoAiModelPathManager> paths) {
  return paths ? std::move(paths) : RuvoAiModelPathManager::Create();
}

}  // namespace

AudioRuvoDspFilter::AudioRuvoDspFilter() : AudioRuvoDspFilter(Options()) {}

AudioRuvoDspFilter::AudioRuvoDspFilter(Options options)
    : config_center_(options.config_center ? options.config_center : ConfigCenter::GetInstance()),
      model_paths_(OrNewModelPaths(std::move(options.model_paths))),
      creators_(options.creators ? *options.creators : DefaultRuvoAiFilterCreators()),
      notify_queue_(std::move(options.notify_queue)) {}

AudioRuvoDspFilter::~AudioRuvoDspFilter() {
  if (processor_)
    processor_->SetObserver(nullptr);
}

// --- Configuration ---------------------------------------------------------

void AudioRuvoDspFilter::OnAudioDeviceStatus(const audio::AudioDeviceStatus& status) {
  if (!decider_)
    decider_ = std::make_unique<AudioRuvoDspConfigDecider>(config_center_);
  RuvoDspConfig next = decider_->Decide(status);
  ApplyPowerSaveLimits(&next);
  if ((next.agc_level != config_.agc_level || next.agc_mode != config_.agc_mode) && processor_) {
    processor_->SetAgcLevel(next.agc_level);
    processor_->SetAgcMode(next.agc_mode);
  }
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
  if (next.use_32k_process != config_.use_32k_process ||
      next.linear_filter_type != config_.linear_filter_type) {
    CreateProcessor(next.use_32k_process, next.linear_filter_type);
    if (processor_) {
      processor_->SetAgcLevel(next.agc_level);
      processor_->SetAgcMode(next.agc_mode);
    }
    ApplyAecConfig(next.aec_level, next.adaptive_aec_mode, next.enable_aec_beginning_mute,
                   next.model_id);
    ApplyAnsConfig(next.ans_level, next.ains_style, next.enable_ains_weak_suppress,
                   next.enable_audio_content_detect, next.far_field_threshold);
    ApplyAsdMode(next.asd_mode);
  }
  if (next != config_)
    ReportConfig(next, true);
  config_ = next;
  device_status_ = status;
}

void AudioRuvoDspFilter::ProcessRecordData(const std::shared_ptr<audio::AudioFrame>& /*frame*/) {}

void AudioRuvoDspFilter::ProcessPlayoutData(const std::shared_ptr<audio::AudioFrame>& /*frame*/) {}

// --- Processor setup -------------------------------------------------------

void AudioRuvoDspFilter::CreateProcessor(bool use_32k, int32_t linear_filter_type) {
  {
    InternalEventTarget& target = EventTarget();
    std::lock_guard<std::mutex> lock(target.mutex);
    target.filter = weak_from_this();
  }
  SetRuvoWrapperLogCallback(&AudioRuvoDspFilter::OnInternalLog);
  std::shared_ptr<RuvoProcessor> processor(
      CreateRuvoProcessorInstance(use_32k, linear_filter_type, linear_filter_type != 1,
                                  creators_.engine_factory),
      &DestroyRuvoProcessorInstance);
  if (processor_)
    processor_->SetObserver(nullptr);
  processor_ = std::move(processor);
  processor_->SetObserver(this);
}

void AudioRuvoDspFilter::SetModelFromFile(int32_t ruvo_model_id, int32_t model_file_id) {
  const RuvoModelPaths paths = model_paths_->GetModelPaths(model_file_id);
  processor_->SetModel(ruvo_model_id, paths.second.c_str(), paths.first.c_str());
}

void AudioRuvoDspFilter::ApplyAecConfig(int32_t level, int32_t adaptive_aec_mode,
                                        bool beginning_mute, int32_t ruvo_model_id) {
  if (!processor_)
    return;
  if (level == kAiLevel) {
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
  processor_->SetAdaptiveAnsMode(content_detect ? 0 : -1);
  processor_->SetAinsWeakSuppress(weak_suppress);
}

void AudioRuvoDspFilter::ApplyAsdMode(int32_t mode) {
  if (!processor_)
    return;
  if (mode != -1) {
    processor_->SetMusicDetectFilterCreator(creators_.music_detect);
    SetModelFromFile(kRuvoModelAiMusicDetect, RuvoAiModelPathManager::MusicDetectModelFileId());
  }
  processor_->SetMusicDetectMode(mode);
}

void AudioRuvoDspFilter::ApplyKwsModel(int32_t ruvo_model_id) {
  if (!processor_)
    return;
  if (ruvo_model_id == -1) {
    processor_->SetKwsMode(-1);
    return;
  }
  SetModelFromFile(ruvo_model_id, RuvoAiModelPathManager::KwsModelFileId(ruvo_model_id));
  processor_->SetKwsMode(0);
}

// --- Power save and model availability -------------------------------------

void AudioRuvoDspFilter::OnPowerSaveModeChanged(audio::PowerSaveFeature feature, bool active) {
  // One call site per feature: the on-change filter compares the numbers of
  // a call site's lines.
  const int mode = active;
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
  if ((stereo_3a & 1) == 0 && record_channels_ == 2 && config->aec_level == kAiLevel)
    config->aec_level = 60;
}

void AudioRuvoDspFilter::EnsureModelsReady(RuvoDspConfig* config) {
  const bool ai_ans = config->ans_level == kAiLevel || config->enable_audio_content_detect;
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
  for (int32_t id : needed) {
    if (model_paths_->IsModelReady(id))
      continue;
    model_paths_->RequestModel(id);
    missing = true;
  }
  if (!missing)
    return;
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
  config->use_32k_process = true;
  config->asd_mode = -1;
  config->enable_audio_content_detect = false;
  config->kws_model_id = -1;
}

// --- Processor events ------------------------------------------------------

void AudioRuvoDspFilter::OnAiecProcessTime(float /*ms*/) {
  StatusCenter::Mark(kAiecProcessTimeMark);
}

void AudioRuvoDspFilter::OnAiecDowngrade() {
  StatusCenter::Mark(kAiecDowngradeMark);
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
  if (decider_)
    decider_->SetAdaptiveAnsSceneResult(scene_code);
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
  Notify(base::BindRepeating([](AudioRuvoDspFilterListener* l) { l->OnKeywordDetected(); }));
}

// static
void AudioRuvoDspFilter::OnInternalLog(void* /*context*/, int event, const char* text) {
  const char* line = text ? text : "";
  switch (event) {
    case kJitterCountEvent:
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
  if (std::shared_ptr<audio::CaptureStatusSet> set = Get()) {
    set->aec_level.Set(static_cast<uint32_t>(config.aec_level));
    set->ans_level.Set(static_cast<uint32_t>(config.ans_level));
    set->agc_level.Set(static_cast<uint32_t>(config.agc_level));
  }
}

void AudioRuvoDspFilter::AddListener(std::weak_ptr<void> owner,
                                     AudioRuvoDspFilterListener* listener) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  listeners_.push_back({std::move(owner), listener});
}

void AudioRuvoDspFilter::Notify(
    base::RepeatingCallback<void(AudioRuvoDspFilterListener*)> call) {
  base::OnceClosure task = base::BindOnce(
      [](std::weak_ptr<AudioRuvoDspFilter> weak,
         base::RepeatingCallback<void(AudioRuvoDspFilterListener*)> call) {
        if (std::shared_ptr<AudioRuvoDspFilter> filter = weak.lock())
          filter->NotifyListeners(call);
      },
      weak_from_this(), std::move(call));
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
    entries = listeners_;
  }
  for (const ListenerEntry& entry : entries) {
    if (std::shared_ptr<void> owner = entry.owner.lock())
      call.Run(entry.listener);
  }
}

}  // namespace tamrel
