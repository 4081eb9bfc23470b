/*
 * Evaluate does nothing unless the restart key has the power-save bit, and it evaluates at most
 * once per second. On each evaluation it either tries a restoration (backlog of 99 ms or less) or,
 * after the warm-up, a downgrade (backlog of 1501 ms or more); a backlog in between changes
 * nothing. TryDowngrade gives up the first feature in a fixed rule order whose position is
 * registered and whose condition holds. TryRecover brings back the AI noise suppressor before the
 * AI echo canceller. downgraded_ is the single record of given-up features, kept in downgrade
 * order, and the AI levels are read from the capture status set returned by Get().
 */
#include "audio/engine2/io_service/preprocessor/audio_power_save_controller.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_log_tags.h"
#include "platform/base/time/time.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

constexpr int64_t kPowerSaveKeyDefault = 1;
// The bit tested in the restart key, and its default when the key has no value; the default lacks
// this bit.
constexpr int64_t kPowerSaveEnabledBit = 2;
constexpr int64_t kAdaptiveAnsKeyDefault = 0;
// The bit in the adaptive ANS key that allows scene detection to be given up; that key's default
// lacks it.
constexpr int64_t kSceneDetectDowngradeBit = 2;

int64_t MonotonicNowUs() {
  return base::TimeTicks::Now().since_origin().InMicroseconds();
}

// The common audio key at `index`, when it has a value with `bit` set.
bool CommonKeyHasBit(size_t index, int64_t default_value, int64_t bit) {
  const ConfigValue<int64_t> value = ConfigCenter::GetInstance()->GetInt(
      AudioConfigKeys::GetCommonKeys()[index], true, default_value);
  // A key without a value counts as having no bit set.
  return value.value.has_value() && (*value.value & bit) != 0;
}

bool HasPosition(const std::vector<int32_t>& positions, int32_t position) {
  return std::find(positions.begin(), positions.end(), position) != positions.end();
}

std::string FeatureName(PowerSaveFeature feature) {
  std::ostringstream name;
  PowerSaveFeatureToStream(name, feature);
  return name.str();
}

}  // namespace

std::ostream& PowerSaveFeatureToStream(std::ostream& out, PowerSaveFeature feature) {
  switch (feature) {
    case PowerSaveFeature::kHowlingProcess:
      return out << "kHowlingProcess";
    case PowerSaveFeature::kDspAiec:
      return out << "kDspAiec";
    case PowerSaveFeature::kSceneDetect:
      return out << "kSceneDetect";
    case PowerSaveFeature::kMusicDetect:
      return out << "kMusicDetect";
    case PowerSaveFeature::kDspAins:
      return out << "kDspAins";
    case PowerSaveFeature::kAIVoiceChanger:
      return out << "kAIVoiceChanger";
    case PowerSaveFeature::kVoiceBeauty:
      return out << "kVoiceBeauty";
  }
  // Reached only for values outside the enumerators, e.g. a cast from 7 or -1.
  return out << "PowerSaveFeature::UN_DEF(" << static_cast<int32_t>(feature) << ")";
}

AudioPowerSaveController::AudioPowerSaveController() : creation_us_(MonotonicNowUs()) {}

std::vector<PowerSaveFeature> AudioPowerSaveController::Evaluate(
    int32_t backlog_ms, const std::vector<int32_t>& positions) {
  // Returning here, before any time stamp is taken, means a controller that is switched on late
  // evaluates and can step at once.
  if (!CommonKeyHasBit(AudioConfigKeys::kRestartUnhealthyDevice, kPowerSaveKeyDefault,
                       kPowerSaveEnabledBit)) {
    return {};
  }
  const int64_t now = MonotonicNowUs();
  // The bound is inclusive: a call exactly 999,999 µs after the last evaluation still returns the
  // cached list, while one at 1 s evaluates again.
  if (evaluated_ && now - last_evaluation_us_ <= kEvaluationIntervalUs)
    return downgraded_;
  evaluated_ = true;
  last_evaluation_us_ = now;

  // Restoration is tried even during the warm-up; a downgrade needs both the large backlog and 20
  // s since construction.
  if (backlog_ms <= kRecoverBacklogMs)
    TryRecover(now);
  else if (backlog_ms >= kDowngradeBacklogMs && now - creation_us_ >= kWarmUpUs)
    TryDowngrade(positions, now);
  return downgraded_;
}

void AudioPowerSaveController::TryDowngrade(const std::vector<int32_t>& positions,
                                            int64_t now_us) {
  // A step that finds nothing to give up still counts, so the rules are
  // looked at no more than once per interval.
  if (stepped_ && now_us - last_step_us_ < kStepIntervalUs)
    return;
  stepped_ = true;
  last_step_us_ = now_us;

  // The rules are tried in this order: howling (position 4); AI echo canceller, scene detection
  // and AI noise suppressor (all position 1, each with its own condition); voice changer (8);
  // voice beauty (7). At most one feature is given up per step.
  const bool dsp_filter = HasPosition(positions, kDspFilterPosition);
  if (HasPosition(positions, kHowlingFilterPosition) &&
      !IsDowngraded(PowerSaveFeature::kHowlingProcess)) {
    Downgrade(PowerSaveFeature::kHowlingProcess, now_us);
  } else if (dsp_filter && !IsDowngraded(PowerSaveFeature::kDspAiec) &&
             AiLevelRunning(&CaptureStatusSet::aec_level)) {
    Downgrade(PowerSaveFeature::kDspAiec, now_us);
  } else if (dsp_filter && !IsDowngraded(PowerSaveFeature::kSceneDetect) &&
             CommonKeyHasBit(AudioConfigKeys::kAdaptiveAnsMode, kAdaptiveAnsKeyDefault,
                             kSceneDetectDowngradeBit)) {
    Downgrade(PowerSaveFeature::kSceneDetect, now_us);
  } else if (dsp_filter && !IsDowngraded(PowerSaveFeature::kDspAins) &&
             AiLevelRunning(&CaptureStatusSet::ans_level)) {
    Downgrade(PowerSaveFeature::kDspAins, now_us);
  } else if (HasPosition(positions, kVoiceChangerFilterPosition) &&
             !IsDowngraded(PowerSaveFeature::kAIVoiceChanger)) {
    Downgrade(PowerSaveFeature::kAIVoiceChanger, now_us);
  } else if (HasPosition(positions, kVoiceBeautyFilterPosition) &&
             !IsDowngraded(PowerSaveFeature::kVoiceBeauty)) {
    Downgrade(PowerSaveFeature::kVoiceBeauty, now_us);
  }
}

void AudioPowerSaveController::TryRecover(int64_t now_us) {
  // After five restorations, nothing is ever restored again, even if AI features are downgraded
  // later.
  if (!ai_downgraded_ || recovery_count_ >= kMaxRecoveries)
    return;
  // The delay grows with each restoration and is counted from the last AI downgrade, not from the
  // last restoration. For example, with an AI downgrade at 25 s, the first restoration is due at
  // 65 s and the second at 105 s.
  if (now_us - last_ai_downgrade_us_ < kRecoveryDelayStepUs * (recovery_count_ + 1))
    return;
  // The noise suppressor first, then the echo canceller; either only once
  // the 3A filter no longer runs its AI variant.
  PowerSaveFeature feature;
  // A downgraded feature waits while its AI level is still 120. The echo canceller is not
  // considered until the suppressor has been restored.
  if (IsDowngraded(PowerSaveFeature::kDspAins)) {
    if (AiLevelRunning(&CaptureStatusSet::ans_level))
      return;
    feature = PowerSaveFeature::kDspAins;
  } else if (IsDowngraded(PowerSaveFeature::kDspAiec)) {
    if (AiLevelRunning(&CaptureStatusSet::aec_level))
      return;
    feature = PowerSaveFeature::kDspAiec;
  } else {
    return;
  }
  Restore(feature);
  ++recovery_count_;
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioIoLogTag,
                 "%sPowerSaveFeature recovered: %s", "", FeatureName(feature).c_str());
}

bool AudioPowerSaveController::IsDowngraded(PowerSaveFeature feature) const {
  return std::find(downgraded_.begin(), downgraded_.end(), feature) != downgraded_.end();
}

void AudioPowerSaveController::Downgrade(PowerSaveFeature feature, int64_t now_us) {
  // Callers check IsDowngraded first, so a feature appears at most once in the list.
  downgraded_.push_back(feature);
  // Only the two AI features start or reset the restoration clock; howling, scene detection and
  // the effects are never restored.
  if (feature == PowerSaveFeature::kDspAiec || feature == PowerSaveFeature::kDspAins) {
    ai_downgraded_ = true;
    last_ai_downgrade_us_ = now_us;
  }
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioIoLogTag,
                 "%sPowerSaveFeature downgraded: %s", "", FeatureName(feature).c_str());
}

void AudioPowerSaveController::Restore(PowerSaveFeature feature) {
  downgraded_.erase(std::remove(downgraded_.begin(), downgraded_.end(), feature),
                    downgraded_.end());
}

bool AudioPowerSaveController::AiLevelRunning(StatusSlot<uint32_t> CaptureStatusSet::*level) {
  const std::shared_ptr<CaptureStatusSet> set = Get();
  // Returns false when there is no status set or when the slot holds no value.
  return set && (set.get()->*level).GetOptional() == kAiLevel;
}

}  // namespace tamrel::audio
