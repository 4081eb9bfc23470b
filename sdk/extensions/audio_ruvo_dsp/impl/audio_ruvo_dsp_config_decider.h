// Turns the device situation into the 3A configuration of the DSP extension
// filter: per captured frame it picks a scene, builds the scene's
// configuration, adjusts it for sound cards and detected content, overlays
// the remote ("cloud") configuration keys and asks the ASD decider whether
// music detection is wanted. It also keeps the detected state that feeds
// back into the decision: stereo content, the music detection result and
// the adaptive noise-suppression scene.
//
// One per filter, used on the filter's capture thread only; no locks. The
// keys are read through the configuration center on every decision.
#ifndef SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_AUDIO_RUVO_DSP_CONFIG_DECIDER_H_
#define SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_AUDIO_RUVO_DSP_CONFIG_DECIDER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "audio/engine2/audio_common_types.h"
#include "audio/engine2/audio_records.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_asd_decider.h"

namespace tamrel {

class ConfigCenter;

// How the echo canceller treats a sound card's capture; handed to the
// processor as its soundcard mode.
enum RuvoAdaptiveAecMode : int32_t {
  RuvoAdaptiveAecModeDisabled = -1,
  RuvoAdaptiveAecModeMono = 0,
  RuvoAdaptiveAecModeStereo = 1,
};

enum RuvoAgcMode : int32_t {
  RuvoAgcModeAdaptive = 0,
  RuvoAgcModeFixed = 1,
  RuvoAgcModeEbuR128 = 2,
};

// The 3A configuration; the initial values are the neutral ones.
struct RuvoDspConfig {
  // Field by field, far_field_threshold within 1e-5.
  bool operator==(const RuvoDspConfig& other) const;
  bool operator!=(const RuvoDspConfig& other) const { return !(*this == other); }

  int32_t aec_level = 0;   // 0, 40, 60, 80, 100, 120 (AI)
  int32_t ans_level = 0;   // 0, 10, 20, 40, 60, 80, 100, 120 (AI)
  int32_t agc_level = 0;   // 0, 100, 120
  int32_t asd_mode = -1;   // music detection mode of the processor, -1 off
  int32_t adaptive_aec_mode = RuvoAdaptiveAecModeDisabled;
  int32_t ains_style = audio::kAinsStyleSuperNoiseReduction;
  bool use_32k_process = false;
  int32_t linear_filter_type = 1;  // 0, 1, 2
  bool enable_aec_beginning_mute = true;
  int32_t model_id = -1;  // Ruvo model id of the AI echo canceller
  int32_t agc_mode = RuvoAgcModeAdaptive;
  float far_field_threshold = -1.0f;  // -1.0 unset
  bool enable_ains_weak_suppress = false;
  bool enable_audio_content_detect = false;
  int32_t kws_model_id = -1;
};

// "Ruvo dsp config, aec level: …" with every field.
std::string RuvoDspConfigToString(const RuvoDspConfig& config);

enum class Scene : int32_t {
  kClose3A = 0,
  kDefault = 1,
  kSilence = 2,
  kHifi = 3,
  kKtv = 4,
  kAsr = 5,
};

// The name, or "Scene::UN_DEF(<n>)".
std::string SceneToString(Scene scene);
// "QuietIndoor", "NoisyIndoor", "QuietOutdoor", "NoisyOutdoor", "Music",
// "PureNoise" for 0 to 5, else "Unknown".
std::string AdaptiveAnsSceneToString(int32_t scene);

class AudioRuvoDspConfigDecider {
 public:
  // Reads the keys from `config_center`, the process-wide center when null.
  explicit AudioRuvoDspConfigDecider(ConfigCenter* config_center = nullptr);
  ~AudioRuvoDspConfigDecider();
  AudioRuvoDspConfigDecider(const AudioRuvoDspConfigDecider&) = delete;
  AudioRuvoDspConfigDecider& operator=(const AudioRuvoDspConfigDecider&) = delete;

  // The configuration for this frame. Logs the status, the scene and the
  // configuration when each changes.
  RuvoDspConfig Decide(const audio::AudioDeviceStatus& status);

  void SetStereoStatus(bool stereo);
  // 1.0 is music, 0.0 other content, anything else undetermined.
  void SetMusicDetectResult(float value);
  // The stored music detection result while the ASD decider's
  // adaptive-bitrate test holds, else kUndetermined.
  int32_t GetMusicDetectResultForFrame() const;
  void SetAdaptiveAnsSceneResult(int32_t result);
  Scene GetScene() const { return scene_; }

 private:
  friend struct RuvoDspInternals;
  struct Keys;

  Scene DecideScene(const audio::AudioDeviceStatus& status, const Keys& keys) const;
  RuvoDspConfig SceneConfig(Scene scene, const audio::AudioDeviceStatus& status,
                            const Keys& keys) const;
  void ApplyHifiMusicRules(const audio::AudioDeviceStatus& status, const Keys& keys,
                           RuvoDspConfig* config) const;
  static void ApplySoundCardAdjustment(const audio::AudioDeviceStatus& status, const Keys& keys,
                                       RuvoDspConfig* config);
  static void ApplyCloudConfig(const Keys& keys, RuvoDspConfig* config);
  static void LogConfig(const RuvoDspConfig& config, const Keys& keys);

  ConfigCenter* const config_center_;
  RuvoDspConfig config_;
  audio::AudioDeviceStatus status_;
  std::unique_ptr<RuvoAsdDecider> asd_decider_;  // made on the first decision
  Scene scene_ = Scene::kDefault;
  bool stereo_ = false;
  int32_t music_detect_result_ = audio::kUndetermined;
  int32_t adaptive_ans_scene_result_ = -1;
};

}  // namespace tamrel

#endif  // SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_AUDIO_RUVO_DSP_CONFIG_DECIDER_H_
