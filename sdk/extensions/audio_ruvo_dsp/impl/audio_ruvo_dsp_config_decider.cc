/*
 * Turns the audio device status and the config-center keys into one RuvoDspConfig per Decide call.
 * Decide reads every key once into Keys, picks a Scene, and builds that scene's base config. It
 * then sets the beginning-mute default, applies the sound-card rules, cloud overrides and the
 * detector's asd_mode. The decider keeps status_, scene_ and config_ between calls, logging only
 * on change; kClose3A starts from the previous config_. SetStereoStatus, SetMusicDetectResult and
 * SetAdaptiveAnsSceneResult store detector results that the next Decide reads.
 */
#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_config_decider.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "audio/engine2/audio_config_keys.h"
#include "ruvo_wrapper/ruvo_model_id.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_keys.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

using audio::AudioConfigKeys;
using audio::AudioDeviceStatus;

namespace {

// The forced-level value logged for a key without value.
constexpr int32_t kNoForcedLevel = 9999;

// Bit values of "Tamrel.Audio.common.smart.3a.strategy.flag".
constexpr int64_t kSmartHifiMusicSpeech = 2;
constexpr int64_t kSmartHifiMusicOther = 4;
constexpr int64_t kSmartSilence = 8;
constexpr int64_t kSmartHifi = 16;
constexpr int64_t kSmartKtv = 32;
constexpr int64_t kSmartAsr = 64;
// Bit values of "Tamrel.Audio.common.adaptive.ans.mode".
constexpr int64_t kAdaptiveLightSuppression = 1;
constexpr int64_t kAdaptiveContentDetect = 2;
constexpr int64_t kAdaptiveNoisyOutdoor = 4;
// Bit value of "Tamrel.Audio.common.ruvo.delay.estimate.mode".
constexpr int64_t kDelayLinearFilterOff = 4;

// A value of adaptive_ans_scene_result_, the "NoisyOutdoor" entry of AdaptiveAnsSceneToString.
constexpr int32_t kAdaptiveAnsSceneNoisyOutdoor = 3;
// The kAnsVersion value that allows AI noise-suppression styles.
constexpr int32_t kAnsVersionAiStyles = 4;
// The kAgcVersion value that selects EBU R128 gain control in the kHifi scene.
constexpr int32_t kAgcVersionEbuR128 = 6;

// USB and 3.5 mm capture count only when playout is not kAudioDeviceTypeLabBuiltIn. Bluetooth HFP
// capture always counts.
bool IsHeadsetCapture(const AudioDeviceStatus& status) {
  const int32_t capture = status.capture_device_type;
  return ((capture == audio::kAudioDeviceTypeUsb || capture == audio::kAudioDeviceType3Point5mm) &&
          status.playout_device_type != audio::kAudioDeviceTypeLabBuiltIn) ||
         capture == audio::kAudioDeviceTypeBluetoothHfp;
}

bool IsSoundCard(const AudioDeviceStatus& status) {
  return status.play_route == audio::kAudioRouteSoundCard ||
         status.capture_device_type == audio::kAudioDeviceTypeSoundcard;
}

// Headset-class capture and sound cards keep the classic echo canceller
// and the linear filter off.
bool IsExternalCapture(const AudioDeviceStatus& status) {
  return IsHeadsetCapture(status) || IsSoundCard(status);
}

// The AI echo-cancellation model of a scene by the model-type key.
struct AiecModels {
  int32_t hifi;
  int32_t ktv;
  int32_t asr;
};

// Types 0 to 3 share one set, and 4, 5 and 6 each have their own. Any other value, including
// negative ones, gets the last set, the only one with a different asr model.
AiecModels AiecModelsOfType(int64_t type) {
  if (type >= 0 && type <= 3) {
    return {kRuvoModelAiEchoCancellationLargeHIFI, kRuvoModelAiEchoCancellationLargeKTV32K,
            kRuvoModelAiEchoCancellationAsr};
  }
  switch (type) {
    case 4:
      return {kRuvoModelAiEchoCancellationLargeHIFI, kRuvoModelAiEchoCancellationIccrnKTV32K,
              kRuvoModelAiEchoCancellationAsr};
    case 5:
      return {kRuvoModelAiEchoCancellationIccrnSpeech32K,
              kRuvoModelAiEchoCancellationIccrnKTV32K, kRuvoModelAiEchoCancellationAsr};
    case 6:
      return {kRuvoModelAiEchoCancellationIccrnSpeech32KLarge,
              kRuvoModelAiEchoCancellationIccrnKTV32K, kRuvoModelAiEchoCancellationAsr};
    default:
      return {kRuvoModelAiEchoCancellationIccrnSpeech32KLarge,
              kRuvoModelAiEchoCancellationIccrnKTV32K,
              kRuvoModelAiEchoCancellationIccrnSpeech32KLargeNs};
  }
}

const char* AdaptiveAecModeText(int32_t mode) {
  switch (mode) {
    case RuvoAdaptiveAecModeDisabled:
      return "RuvoAdaptiveAecModeDisabled";
    case RuvoAdaptiveAecModeMono:
      return "RuvoAdaptiveAecModeMono";
    case RuvoAdaptiveAecModeStereo:
      return "RuvoAdaptiveAecModeStereo";
    default:
      return "InvalidAdaptiveAecMode";
  }
}

const char* AgcModeText(int32_t mode) {
  switch (mode) {
    case RuvoAgcModeAdaptive:
      return "RuvoAgcModeAdaptive";
    case RuvoAgcModeFixed:
      return "RuvoAgcModeFixed";
    case RuvoAgcModeEbuR128:
      return "RuvoAgcModeEbuR128";
    default:
      return "InvalidAgcMode";
  }
}

// The content-detection rule of the kDefault, kHifi and kKtv scenes.
void ApplyContentDetectBit(int64_t adaptive_ans_mode, RuvoDspConfig* config) {
  if (adaptive_ans_mode & kAdaptiveContentDetect) {
    config->enable_audio_content_detect = true;
    config->ains_style = audio::kAinsStyleVoiceProtection;
  }
}

}  // namespace

// far_field_threshold is compared within 1e-5, and every other field exactly. Decide uses the
// comparison to log only changed configs.
bool RuvoDspConfig::operator==(const RuvoDspConfig& other) const {
  return aec_level == other.aec_level && ans_level == other.ans_level &&
         agc_level == other.agc_level && asd_mode == other.asd_mode &&
         adaptive_aec_mode == other.adaptive_aec_mode && ains_style == other.ains_style &&
         use_32k_process == other.use_32k_process &&
         linear_filter_type == other.linear_filter_type &&
         enable_aec_beginning_mute == other.enable_aec_beginning_mute &&
         model_id == other.model_id && agc_mode == other.agc_mode &&
         std::fabs(far_field_threshold - other.far_field_threshold) <= 1e-5f &&
         enable_ains_weak_suppress == other.enable_ains_weak_suppress &&
         enable_audio_content_detect == other.enable_audio_content_detect &&
         kws_model_id == other.kws_model_id;
}

std::string RuvoDspConfigToString(const RuvoDspConfig& config) {
  std::ostringstream text;
  text << "Ruvo dsp config, aec level: " << config.aec_level
       << ", agc level: " << config.agc_level << ", ans level: " << config.ans_level
       << ", ains style: " << audio::AinsStyleToString(static_cast<audio::AinsStyle>(config.ains_style))
       << ", adaptive aec mode: " << AdaptiveAecModeText(config.adaptive_aec_mode)
       << ", use_32k_process: " << config.use_32k_process
       << ", linear_filter_type: " << config.linear_filter_type
       << ", enable_aec_beginning_mute: " << config.enable_aec_beginning_mute
       << ", agc_mode: " << AgcModeText(config.agc_mode) << ", model_id: " << config.model_id
       << ", far_field_threshold: " << config.far_field_threshold
       << ", enable_ains_weak_suppress: " << config.enable_ains_weak_suppress
       << ", asd_mode: " << config.asd_mode
       << ", enable_audio_content_detect: " << config.enable_audio_content_detect
       << ", kws_model_id: " << config.kws_model_id;
  return text.str();
}

std::string SceneToString(Scene scene) {
  switch (scene) {
    case Scene::kClose3A:
      return "kClose3A";
    case Scene::kDefault:
      return "kDefault";
    case Scene::kSilence:
      return "kSilence";
    case Scene::kHifi:
      return "kHifi";
    case Scene::kKtv:
      return "kKtv";
    case Scene::kAsr:
      return "kAsr";
  }
  return "Scene::UN_DEF(" + std::to_string(static_cast<int32_t>(scene)) + ")";
}

std::string AdaptiveAnsSceneToString(int32_t scene) {
  static constexpr const char* kNames[] = {"QuietIndoor",  "NoisyIndoor", "QuietOutdoor",
                                           "NoisyOutdoor", "Music",       "PureNoise"};
  // Negative values and values from 6 up print "Unknown".
  if (scene < 0 || scene >= static_cast<int32_t>(std::size(kNames)))
    return "Unknown";
  return kNames[scene];
}

// The keys of one decision, read once at its start.
struct AudioRuvoDspConfigDecider::Keys {
  // Each key is read once per decision. The plain keys fall back to the defaults given here, such
  // as model type 4, AGC and ANS version 2, near-field threshold 50 and stereo setting 5. A forced
  // level stays empty when its key has no value.
  explicit Keys(ConfigCenter* center)
      : force_aec_level(ReadOptionalRuvoDspKey(center, AudioConfigKeys::kForceSetAecLevel)),
        force_ans_level(ReadOptionalRuvoDspKey(center, AudioConfigKeys::kForceSetAnsLevel)),
        force_agc_level(ReadOptionalRuvoDspKey(center, AudioConfigKeys::kForceSetAgcLevel)),
        ai_module_enabled(ReadRuvoDspKey(center, AudioConfigKeys::kAiModuleEnabled, 0)),
        enable_ai_ec_module(ReadRuvoDspKey(center, AudioConfigKeys::kEnableAiEcModule, 0)),
        ai_ec_model_type(ReadRuvoDspKey(center, AudioConfigKeys::kAiEcModelType, 4)),
        agc_version(ReadRuvoDspKey(center, AudioConfigKeys::kAgcVersion, 2)),
        ans_version(ReadRuvoDspKey(center, AudioConfigKeys::kAnsVersion, 2)),
        ains_style(ReadRuvoDspKey(center, AudioConfigKeys::kAinsStyle, 0)),
        near_field_threshold(ReadRuvoDspKey(center, AudioConfigKeys::kAinsNearFieldThreshold, 50)),
        smart_flag(ReadRuvoDspKey(center, AudioConfigKeys::kSmart3aStrategyFlag, 0)),
        disable_sound_card_optimization(
            ReadRuvoDspKey(center, AudioConfigKeys::kDisable3aOptimizationForSoundCard, 0)),
        beginning_mute_config(ReadRuvoDspKey(center, AudioConfigKeys::kAecBeginningMuteConfig, 0)),
        delay_estimate_mode(ReadRuvoDspKey(center, AudioConfigKeys::kDelayEstimateMode, 0)),
        adaptive_ans_mode(ReadRuvoDspKey(center, AudioConfigKeys::kAdaptiveAnsMode, 0)),
        disable_stereo_3a_processing(
            ReadRuvoDspKey(center, AudioConfigKeys::kDisableStereo3aProcessing, 5)) {}

  bool AiModules() const { return ai_module_enabled != 0; }
  // AI echo cancellation needs the AI module switch as well as its own key.
  bool AiEchoCancellation() const { return AiModules() && enable_ai_ec_module != 0; }
  bool AiNoiseStyles() const { return AiModules() && ans_version == kAnsVersionAiStyles; }
  bool AnyForcedLevel() const {
    return force_aec_level.has_value() || force_ans_level.has_value() ||
           force_agc_level.has_value();
  }

  const std::optional<int64_t> force_aec_level;
  const std::optional<int64_t> force_ans_level;
  const std::optional<int64_t> force_agc_level;
  const int64_t ai_module_enabled;
  const int64_t enable_ai_ec_module;
  const int64_t ai_ec_model_type;
  const int64_t agc_version;
  const int64_t ans_version;
  const int64_t ains_style;
  const int64_t near_field_threshold;
  const int64_t smart_flag;
  const int64_t disable_sound_card_optimization;
  const int64_t beginning_mute_config;
  const int64_t delay_estimate_mode;
  const int64_t adaptive_ans_mode;
  const int64_t disable_stereo_3a_processing;
};

AudioRuvoDspConfigDecider::AudioRuvoDspConfigDecider(ConfigCenter* config_center)
    : config_center_(config_center ? config_center : ConfigCenter::GetInstance()) {}

AudioRuvoDspConfigDecider::~AudioRuvoDspConfigDecider() = default;

RuvoDspConfig AudioRuvoDspConfigDecider::Decide(const AudioDeviceStatus& status) {
  // Every step of this decision sees the same key values, even if the center changes while Decide
  // runs.
  const Keys keys(config_center_);
  if (!(status == status_))
    LogPrint(LOG_INFO, __FILE__, __LINE__, "%s", audio::AudioDeviceStatusToString(status).c_str());
  status_ = status;

  const Scene scene = DecideScene(status, keys);
  if (scene != scene_) {
    LogPrint(LOG_INFO, __FILE__, __LINE__, "old scene: %s, new scene: %s",
             SceneToString(scene_).c_str(), SceneToString(scene).c_str());
    scene_ = scene;
  }

  // Beginning mute is on except for headset-class capture and sound cards. kAecBeginningMuteConfig
  // can still override this in ApplyCloudConfig.
  RuvoDspConfig config = SceneConfig(scene, status, keys);
  config.enable_aec_beginning_mute = !IsExternalCapture(status);
  // kClose3A skips the sound-card rules, but forced levels in ApplyCloudConfig still apply to it.
  if (scene != Scene::kClose3A)
    ApplySoundCardAdjustment(status, keys, &config);
  ApplyCloudConfig(keys, &config);

  // The detector is made on the first Decide and shares the decider's config center.
  if (!asd_decider_)
    asd_decider_ = std::make_unique<RuvoAsdDecider>(config_center_);
  // Update returning 0 gives asd_mode -1. Otherwise asd_mode is 1 only while playing with the
  // IccrnSpeech32KLarge model, and 0 in every other case.
  if (asd_decider_->Update(status) == 0) {
    config.asd_mode = -1;
  } else {
    config.asd_mode =
        status.is_playing && config.model_id == kRuvoModelAiEchoCancellationIccrnSpeech32KLarge
            ? 1
            : 0;
  }
  config.kws_model_id = -1;

  if (config != config_)
    LogConfig(config, keys);
  // config_ also seeds the next kClose3A decision, which keeps all of this config's other fields.
  config_ = config;
  return config;
}

// The first matching rule wins. Custom IO capture closes 3A unless the light-suppression bit is
// set outside VOIP and mono. A sound card closes 3A when optimization is disabled and it only
// captures. Forced levels block both closing rules. The smart flags are then tried in the order
// silence, hifi, ktv, asr; for example, flags 16 | 32 outside VOIP give kHifi.
Scene AudioRuvoDspConfigDecider::DecideScene(const AudioDeviceStatus& status,
                                            const Keys& keys) const {
  const bool forced = keys.AnyForcedLevel();
  if (status.capture_device_type == audio::kAudioDeviceTypeCustomIo && !forced) {
    const bool keep_going = (keys.adaptive_ans_mode & kAdaptiveLightSuppression) &&
                            !status.is_VOIP_mode && !stereo_;
    if (!keep_going)
      return Scene::kClose3A;
  }
  if (IsSoundCard(status) && !forced && keys.disable_sound_card_optimization != 0 &&
      status.is_capturing && !status.is_playing) {
    return Scene::kClose3A;
  }
  if ((keys.smart_flag & kSmartSilence) && keys.AiModules())
    return Scene::kSilence;
  if ((keys.smart_flag & kSmartHifi) && !status.is_VOIP_mode)
    return Scene::kHifi;
  if ((keys.smart_flag & kSmartKtv) && keys.AiModules() && !status.is_VOIP_mode)
    return Scene::kKtv;
  if ((keys.smart_flag & kSmartAsr) && keys.AiEchoCancellation() && !status.is_VOIP_mode)
    return Scene::kAsr;
  return Scene::kDefault;
}

RuvoDspConfig AudioRuvoDspConfigDecider::SceneConfig(Scene scene, const AudioDeviceStatus& status,
                                                    const Keys& keys) const {
  const bool external = IsExternalCapture(status);
  // Headset-class capture and sound cards never get AI echo cancellation, whatever the keys say.
  const bool ai_ec = keys.AiEchoCancellation() && !external;
  // The delay rule's linear filter type.
  const int32_t delay_filter_type =
      external || (keys.delay_estimate_mode & kDelayLinearFilterOff) ? 0 : 1;
  const AiecModels models = AiecModelsOfType(keys.ai_ec_model_type);

  RuvoDspConfig config;
  switch (scene) {
    case Scene::kClose3A:
      // kClose3A starts from the previous decision and zeroes only the three levels.
      config = config_;
      config.aec_level = 0;
      config.ans_level = 0;
      config.agc_level = 0;
      return config;
    case Scene::kDefault:
      config.aec_level = 100;
      config.ans_level = 80;
      config.agc_level = 100;
      config.linear_filter_type = 0;
      config.use_32k_process = true;
      ApplyContentDetectBit(keys.adaptive_ans_mode, &config);
      return config;
    case Scene::kSilence:
      config.aec_level = 60;
      config.ans_level = 120;
      config.agc_level = 100;
      config.agc_mode = RuvoAgcModeFixed;
      config.ains_style = keys.AiNoiseStyles() ? audio::kAinsStyleMeeting : audio::kAinsStyleNull;
      config.linear_filter_type = delay_filter_type;
      config.use_32k_process = true;
      return config;
    case Scene::kHifi:
      config.aec_level = ai_ec ? 120 : 60;
      config.ans_level = 80;
      config.agc_level = 100;
      config.agc_mode =
          keys.agc_version == kAgcVersionEbuR128 ? RuvoAgcModeEbuR128 : RuvoAgcModeAdaptive;
      if (ai_ec) {
        config.model_id = models.hifi;
        // The two Iccrn speech models run without the linear filter. For example, model type 5
        // chooses IccrnSpeech32K, which gives 0.
        config.linear_filter_type =
            models.hifi == kRuvoModelAiEchoCancellationIccrnSpeech32K ||
                    models.hifi == kRuvoModelAiEchoCancellationIccrnSpeech32KLarge
                ? 0
                : 1;
      } else {
        config.linear_filter_type = delay_filter_type;
      }
      config.use_32k_process = true;
      ApplyContentDetectBit(keys.adaptive_ans_mode, &config);
      ApplyHifiMusicRules(status, keys, &config);
      return config;
    case Scene::kKtv:
      config.aec_level = ai_ec ? 120 : 60;
      config.ans_level = 80;
      config.agc_level = 120;
      if (ai_ec) {
        config.model_id = models.ktv;
        // IccrnKTV32K, the model of type 4 and above, gets filter type 2. The large KTV model of
        // types 0 to 3 gets 0.
        config.linear_filter_type = models.ktv == kRuvoModelAiEchoCancellationIccrnKTV32K ? 2 : 0;
      } else {
        config.linear_filter_type = 0;
      }
      config.use_32k_process = true;
      ApplyContentDetectBit(keys.adaptive_ans_mode, &config);
      return config;
    case Scene::kAsr:
      // kAsr is chosen only with AI echo cancellation enabled, but external capture still drops to
      // level 60 and keeps the asr model id.
      config.aec_level = external ? 60 : 120;
      config.ans_level = 120;
      config.agc_level = 0;
      config.ains_style = audio::kAinsStyleAsrFriendly;
      config.model_id = models.asr;
      config.linear_filter_type = 0;
      config.use_32k_process = true;
      return config;
  }
  return config;
}

void AudioRuvoDspConfigDecider::ApplyHifiMusicRules(const AudioDeviceStatus& status,
                                                    const Keys& keys,
                                                    RuvoDspConfig* config) const {
  const int64_t smart = keys.smart_flag;
  const int64_t adaptive = keys.adaptive_ans_mode;
  // The rules apply only with at least one hifi-music bit set and outside VOIP.
  if (!(smart & (kSmartHifiMusicSpeech | kSmartHifiMusicOther)) || status.is_VOIP_mode)
    return;
  // A non-music detection with the Other bit set gets voice protection and returns early. The
  // outdoor rule below therefore applies only when the Speech bit alone is set.
  if (music_detect_result_ == audio::kOther && (smart & kSmartHifiMusicOther)) {
    config->aec_level = 60;
    config->use_32k_process = true;
    config->ans_level = keys.AiNoiseStyles() ? 120 : 80;
    config->ains_style = audio::kAinsStyleVoiceProtection;
    return;
  }
  if (smart & kSmartHifiMusicSpeech) {
    config->ans_level = (adaptive & kAdaptiveLightSuppression) ? 20 : 40;
    // This override depends on model_id, which SceneConfig sets before calling here. It covers the
    // large speech model while playing.
    if (config->model_id == kRuvoModelAiEchoCancellationIccrnSpeech32KLarge && status.is_playing) {
      config->ans_level = 120;
      config->ains_style = audio::kAinsStyleMeeting;
      config->enable_ains_weak_suppress = true;
    }
  }
  if ((adaptive & kAdaptiveNoisyOutdoor) &&
      adaptive_ans_scene_result_ == kAdaptiveAnsSceneNoisyOutdoor &&
      music_detect_result_ == audio::kOther) {
    config->ans_level = 120;
    config->enable_ains_weak_suppress = true;
  }
}

void AudioRuvoDspConfigDecider::ApplySoundCardAdjustment(const AudioDeviceStatus& status,
                                                         const Keys& keys,
                                                         RuvoDspConfig* config) {
  // Every other device leaves adaptive echo cancellation disabled and keeps the scene's levels.
  if (!IsSoundCard(status)) {
    config->adaptive_aec_mode = RuvoAdaptiveAecModeDisabled;
    return;
  }
  config->aec_level = 60;
  config->agc_level = 0;
  config->linear_filter_type = 0;
  config->ans_level = 0;
  // Even with optimization disabled, a sound card keeps the lowered levels set above.
  if (keys.disable_sound_card_optimization != 0) {
    config->adaptive_aec_mode = RuvoAdaptiveAecModeDisabled;
    return;
  }
  config->adaptive_aec_mode = RuvoAdaptiveAecModeStereo;
  config->use_32k_process = true;
  if ((keys.smart_flag & kSmartHifiMusicSpeech) && !status.is_VOIP_mode)
    config->ans_level = (keys.adaptive_ans_mode & kAdaptiveLightSuppression) ? 0 : 40;
}

// The order matters. The forced AEC level is applied first and then capped to 60 without AI echo
// cancellation. The forced AGC and ANS levels follow, then the AI style and threshold, the meeting
// and mute rules, and two final caps on level 120.
void AudioRuvoDspConfigDecider::ApplyCloudConfig(const Keys& keys, RuvoDspConfig* config) {
  if (keys.force_aec_level && audio::IsValidAecLevel(static_cast<int32_t>(*keys.force_aec_level)))
    config->aec_level = static_cast<int32_t>(*keys.force_aec_level);
  if (config->aec_level == 120 && !keys.AiEchoCancellation()) {
    config->aec_level = 60;
    config->linear_filter_type = 0;
  }
  if (keys.force_agc_level && audio::IsValidAgcLevel(static_cast<int32_t>(*keys.force_agc_level)))
    config->agc_level = static_cast<int32_t>(*keys.force_agc_level);
  if (keys.force_ans_level && audio::IsValidAnsLevel(static_cast<int32_t>(*keys.force_ans_level))) {
    const int32_t forced = static_cast<int32_t>(*keys.force_ans_level);
    // A forced 120 with AI modules also turns off weak suppression and content detection. It
    // lowers an AEC level of 120 to 60 unless the model is kRuvoModelAiNsAsr. Without AI modules,
    // the else branch stores 120, which the last check lowers to 100.
    if (forced == 120 && keys.AiModules()) {
      config->use_32k_process = true;
      config->ans_level = 120;
      config->enable_ains_weak_suppress = false;
      config->enable_audio_content_detect = false;
      if (keys.ans_version != kAnsVersionAiStyles)
        config->ains_style = audio::kAinsStyleNull;
      if (config->aec_level == 120 && config->model_id != kRuvoModelAiNsAsr)
        config->aec_level = 60;
    } else {
      config->ans_level = forced;
    }
  }
  if (keys.ains_style >= audio::kAinsStyleSuperNoiseReduction &&
      keys.ains_style <= audio::kAinsStyleMeeting && keys.AiNoiseStyles()) {
    config->ains_style = static_cast<int32_t>(keys.ains_style);
    if (keys.ains_style == audio::kAinsStyleFarFieldReduction) {
      // The threshold is read as an unsigned percentage capped at 100. The default 50 gives 0.5;
      // 250, or a negative value that wraps to a large unsigned number, gives 1.0.
      const uint32_t threshold = static_cast<uint32_t>(keys.near_field_threshold);
      config->far_field_threshold = static_cast<float>(std::min<uint32_t>(threshold, 100)) / 100.0f;
    }
  }
  // This runs after every style change, so a meeting style from any rule switches content
  // detection off.
  if (config->ains_style == audio::kAinsStyleMeeting)
    config->enable_audio_content_detect = false;
  // 1 forces beginning mute off and 2 forces it on. Any other value keeps the device rule.
  if (keys.beginning_mute_config == 1)
    config->enable_aec_beginning_mute = false;
  else if (keys.beginning_mute_config == 2)
    config->enable_aec_beginning_mute = true;
  if (config->aec_level == 120 && !keys.AiEchoCancellation())
    config->aec_level = 60;
  if (config->ans_level == 120 && !keys.AiModules())
    config->ans_level = 100;
}

void AudioRuvoDspConfigDecider::LogConfig(const RuvoDspConfig& config, const Keys& keys) {
  // An absent forced level is logged as 9999.
  auto forced = [](const std::optional<int64_t>& level) {
    return level ? static_cast<int32_t>(*level) : kNoForcedLevel;
  };
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "%s. cloud config, force_aec_level: %d, force_ans_level: %d, force_agc_level: %d, "
           "ains_style: %d, aec_beginning_mute_config: %u, smart_3a_strategy_flag: %u, "
           "is_enable_ai_ec_module: %d, is_ai_module_enabled: %d, "
           "disable_3a_optimization_for_sound_card: %d, ai_ec_model_type: %d, "
           "ains_near_field_probability_threshold: %u, ans_version: %u, "
           "disable_stereo_3a_processing: %u, ruvo_delay_estimate_mode: %u, "
           "adaptive_ans_mode: %u",
           RuvoDspConfigToString(config).c_str(), forced(keys.force_aec_level),
           forced(keys.force_ans_level), forced(keys.force_agc_level),
           static_cast<int32_t>(keys.ains_style), static_cast<uint32_t>(keys.beginning_mute_config),
           static_cast<uint32_t>(keys.smart_flag), keys.enable_ai_ec_module != 0 ? 1 : 0,
           keys.ai_module_enabled != 0 ? 1 : 0, keys.disable_sound_card_optimization != 0 ? 1 : 0,
           static_cast<int32_t>(keys.ai_ec_model_type),
           static_cast<uint32_t>(keys.near_field_threshold),
           static_cast<uint32_t>(keys.ans_version),
           static_cast<uint32_t>(keys.disable_stereo_3a_processing),
           static_cast<uint32_t>(keys.delay_estimate_mode),
           static_cast<uint32_t>(keys.adaptive_ans_mode));
}

void AudioRuvoDspConfigDecider::SetStereoStatus(bool stereo) {
  if (stereo == stereo_)
    return;
  LogPrint(LOG_INFO, __FILE__, __LINE__, "old stereo status: %d, new status: %d", stereo_, stereo);
  // DecideScene reads stereo_ on the next Decide when checking custom IO capture.
  stereo_ = stereo;
}

void AudioRuvoDspConfigDecider::SetMusicDetectResult(float value) {
  int32_t result = audio::kUndetermined;
  // Values within 1e-5 of 1 mean music, and values within 1e-5 of 0 mean other. Anything else,
  // such as 0.5, resets the result to undetermined.
  if (std::fabs(1.0f - value) <= 1e-5f)
    result = audio::kMusic;
  else if (std::fabs(value) <= 1e-5f)
    result = audio::kOther;
  if (result == music_detect_result_)
    return;
  LogPrint(LOG_INFO, __FILE__, __LINE__, "set music detect result: %s",
           audio::MusicDetectResultToString(result).c_str());
  music_detect_result_ = result;
}

int32_t AudioRuvoDspConfigDecider::GetMusicDetectResultForFrame() const {
  // Until the first Decide creates the detector, this always reports undetermined.
  if (asd_decider_ && asd_decider_->NeedsMusicDetectForBitrate())
    return music_detect_result_;
  return audio::kUndetermined;
}

void AudioRuvoDspConfigDecider::SetAdaptiveAnsSceneResult(int32_t result) {
  if (result == adaptive_ans_scene_result_)
    return;
  LogPrint(LOG_INFO, __FILE__, __LINE__, "set adaptive ans scene detect result: %s",
           AdaptiveAnsSceneToString(result).c_str());
  // ApplyHifiMusicRules reads this on the next Decide to pick the noisy-outdoor setting.
  adaptive_ans_scene_result_ = result;
}

}  // namespace tamrel
