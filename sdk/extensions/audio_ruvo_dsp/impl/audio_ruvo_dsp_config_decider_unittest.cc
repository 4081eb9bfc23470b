/*
 * Tests AudioRuvoDspConfigDecider by setting configuration keys on the fixture's center, deciding
 * for a device status built from a small Device description, and comparing the scene and
 * RuvoDspConfig with expected values. The two table tests build a fresh decider for each row, so
 * no stored configuration, scene or detection result carries from one row to the next. The other
 * fixture tests use decider_ across several decisions to check what the decider keeps: the fields
 * a closed 3A keeps, stereo feedback, the ASD mode, the music detection frame value and logging
 * that happens only on change. The last tests cover the text and equality helpers of RuvoDspConfig
 * and the scene names.
 */
#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_config_decider.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_internals.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_test_support.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using audio::AudioConfigKeys;
using audio::AudioDeviceStatus;
using K = AudioConfigKeys;

// Every key the decision reads.
constexpr size_t kDecisionKeys[] = {
    K::kForceSetAecLevel,  K::kForceSetAnsLevel,
    K::kForceSetAgcLevel,  K::kAiModuleEnabled,
    K::kEnableAiEcModule,  K::kAiEcModelType,
    K::kAgcVersion,        K::kAnsVersion,
    K::kAinsStyle,         K::kAinsNearFieldThreshold,
    K::kSmart3aStrategyFlag, K::kDisable3aOptimizationForSoundCard,
    K::kAecBeginningMuteConfig, K::kDelayEstimateMode,
    K::kAdaptiveAnsMode,   K::kDisableStereo3aProcessing,
    K::kDspVersion,        K::kAdaptiveBitrateFlagByMusicDetecting,
};

// One key override for a row: `index` is an AudioConfigKeys index and `value` is passed unchanged
// to SetKey.
struct KeyValue {
  size_t index;
  int64_t value;
};

// The device situation of a row; by default the built-in microphone and
// speaker on the speakerphone route, capturing, not playing, not VOIP.
struct Device {
  int32_t capture = audio::kAudioDeviceTypeLabBuiltIn;
  int32_t playout = audio::kAudioDeviceTypeLabBuiltIn;
  int32_t route = audio::kAudioRouteSpeakerPhone;
  bool voip = false;
  bool playing = false;
  // Capturing is on by default. The sound-card rows show that this matters: with the disable key,
  // a device that only captures gets kClose3A, while one that also plays stays in kDefault.
  bool capturing = true;
};

// Copies only the six Device fields. Every other field keeps what a default-constructed
// AudioDeviceStatus holds, so rows cannot vary anything else.
AudioDeviceStatus StatusOf(const Device& device) {
  AudioDeviceStatus status;
  status.capture_device_type = device.capture;
  status.playout_device_type = device.playout;
  status.play_route = device.route;
  status.is_VOIP_mode = device.voip;
  status.is_playing = device.playing;
  status.is_capturing = device.capturing;
  return status;
}

// Names for the rows.
constexpr int32_t kBuiltIn = audio::kAudioDeviceTypeLabBuiltIn;
// Short names so the table rows fit on a line; each is the audio constant with the same meaning.
constexpr int32_t kJack = audio::kAudioDeviceType3Point5mm;
constexpr int32_t kHfp = audio::kAudioDeviceTypeBluetoothHfp;
constexpr int32_t kCustomIo = audio::kAudioDeviceTypeCustomIo;
constexpr int32_t kSoundCardRoute = audio::kAudioRouteSoundCard;

// SetKey and center_ come from RuvoDspKeysTest. Every decider in these tests reads its keys from
// that center, so a SetKey takes effect on the next Decide.
class AudioRuvoDspConfigDeciderTest : public test::RuvoDspKeysTest {
 protected:
  // Clears every key in kDecisionKeys before applying the row's keys. Without this, a key set by
  // an earlier row would leak into the next one. The overrides are applied in order, so if an
  // index appears twice the later value wins.
  void SetKeys(const std::vector<KeyValue>& keys) {
    for (size_t index : kDecisionKeys)
      SetKey(index, std::nullopt);
    for (const KeyValue& key : keys)
      SetKey(key.index, key.value);
  }

  // Constructed after the base class, so center_ already exists. The tests that check state across
  // several decisions use this decider; the table tests build their own.
  AudioRuvoDspConfigDecider decider_{&center_};
};

// One row of the decision table: the device, the key overrides, and the scene and configuration a
// fresh decider must produce from one Decide.
struct DecideCase {
  const char* what;
  Device device;
  std::vector<KeyValue> keys;
  Scene scene;
  RuvoDspConfig config;
};

// The configuration of a fresh decider for each row.
TEST_F(AudioRuvoDspConfigDeciderTest, DecisionTable) {
  // Key pairs shared by many rows. The asr rows show that kAiModuleEnabled without
  // kEnableAiEcModule is not enough for a scene that needs AI echo cancellation, which then falls
  // back to kDefault.
  const KeyValue kAi = {K::kAiModuleEnabled, 1};
  const KeyValue kAiEc = {K::kEnableAiEcModule, 1};
  const KeyValue kAnsV4 = {K::kAnsVersion, 4};
  // Worked examples from the rows: with no keys the result is kDefault with AEC 100, ANS 80, AGC
  // 100, 32k processing and linear filter type 0, not the struct's neutral values. Forced AEC 40,
  // ANS 20 and AGC 120 are taken, but a forced AEC of 50 is ignored. A forced ANS of 120 without
  // AI becomes 100. Near-field threshold 30 gives a far-field threshold of 0.3, 250 gives 1.0 and
  // an unset key gives 0.5, but only under ANS version 4.
  const DecideCase kCases[] = {
      {"no keys", {}, {}, Scene::kDefault,
       {.aec_level = 100, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0}},
      {"content detection from adaptive bit 2", {}, {{K::kAdaptiveAnsMode, 2}}, Scene::kDefault,
       {.aec_level = 100, .ans_level = 80, .agc_level = 100, .ains_style = 2,
        .use_32k_process = true, .linear_filter_type = 0, .enable_audio_content_detect = true}},
      {"hifi with AI echo cancellation", {}, {{K::kSmart3aStrategyFlag, 16}, kAi, kAiEc},
       Scene::kHifi,
       {.aec_level = 120, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 1, .model_id = 3}},
      {"hifi on a Bluetooth HFP microphone", {.capture = kHfp},
       {{K::kSmart3aStrategyFlag, 16}, kAi, kAiEc}, Scene::kHifi,
       {.aec_level = 60, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0, .enable_aec_beginning_mute = false}},
      {"hifi, model type 5", {},
       {{K::kSmart3aStrategyFlag, 16}, kAi, kAiEc, {K::kAiEcModelType, 5}}, Scene::kHifi,
       {.aec_level = 120, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0, .model_id = 11}},
      {"hifi without AI, delay mode bit 4, AGC version 6", {},
       {{K::kSmart3aStrategyFlag, 16}, {K::kDelayEstimateMode, 4}, {K::kAgcVersion, 6}},
       Scene::kHifi,
       {.aec_level = 60, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0, .agc_mode = RuvoAgcModeEbuR128}},
      {"hifi needs no VOIP", {.voip = true}, {{K::kSmart3aStrategyFlag, 16}}, Scene::kDefault,
       {.aec_level = 100, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0}},
      {"asr, model type 7", {},
       {{K::kSmart3aStrategyFlag, 64}, kAi, kAiEc, {K::kAiEcModelType, 7}}, Scene::kAsr,
       {.aec_level = 120, .ans_level = 120, .agc_level = 0, .ains_style = 5,
        .use_32k_process = true, .linear_filter_type = 0, .model_id = 16}},
      {"asr on a headset", {.capture = kJack, .playout = kJack},
       {{K::kSmart3aStrategyFlag, 64}, kAi, kAiEc}, Scene::kAsr,
       {.aec_level = 60, .ans_level = 120, .agc_level = 0, .ains_style = 5,
        .use_32k_process = true, .linear_filter_type = 0, .enable_aec_beginning_mute = false,
        .model_id = 7}},
      {"asr needs AI echo cancellation", {}, {{K::kSmart3aStrategyFlag, 64}, kAi},
       Scene::kDefault,
       {.aec_level = 100, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0}},
      {"ktv, model 10", {}, {{K::kSmart3aStrategyFlag, 32}, kAi, kAiEc}, Scene::kKtv,
       {.aec_level = 120, .ans_level = 80, .agc_level = 120, .use_32k_process = true,
        .linear_filter_type = 2, .model_id = 10}},
      {"ktv, model type 2", {},
       {{K::kSmart3aStrategyFlag, 32}, kAi, kAiEc, {K::kAiEcModelType, 2}}, Scene::kKtv,
       {.aec_level = 120, .ans_level = 80, .agc_level = 120, .use_32k_process = true,
        .linear_filter_type = 0, .model_id = 6}},
      {"silence", {}, {{K::kSmart3aStrategyFlag, 8}, kAi}, Scene::kSilence,
       {.aec_level = 60, .ans_level = 120, .agc_level = 100, .ains_style = 0,
        .use_32k_process = true, .linear_filter_type = 1, .agc_mode = RuvoAgcModeFixed}},
      {"silence, ANS version 4", {}, {{K::kSmart3aStrategyFlag, 8}, kAi, kAnsV4},
       Scene::kSilence,
       {.aec_level = 60, .ans_level = 120, .agc_level = 100, .ains_style = 6,
        .use_32k_process = true, .linear_filter_type = 1, .agc_mode = RuvoAgcModeFixed}},
      {"silence wins over hifi", {}, {{K::kSmart3aStrategyFlag, 8 | 16}, kAi}, Scene::kSilence,
       {.aec_level = 60, .ans_level = 120, .agc_level = 100, .ains_style = 0,
        .use_32k_process = true, .linear_filter_type = 1, .agc_mode = RuvoAgcModeFixed}},
      {"custom IO closes 3A", {.capture = kCustomIo}, {}, Scene::kClose3A, {}},
      {"custom IO goes on with adaptive bit 1", {.capture = kCustomIo},
       {{K::kAdaptiveAnsMode, 1}}, Scene::kDefault,
       {.aec_level = 100, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0}},
      {"custom IO in VOIP closes 3A", {.capture = kCustomIo, .voip = true},
       {{K::kAdaptiveAnsMode, 1}}, Scene::kClose3A, {}},
      {"custom IO with a forced level", {.capture = kCustomIo}, {{K::kForceSetAgcLevel, 0}},
       Scene::kDefault,
       {.aec_level = 100, .ans_level = 80, .agc_level = 0, .use_32k_process = true,
        .linear_filter_type = 0}},
      {"sound card with the disable key, capturing only", {.route = kSoundCardRoute},
       {{K::kDisable3aOptimizationForSoundCard, 1}}, Scene::kClose3A,
       {.enable_aec_beginning_mute = false}},
      {"sound card with the disable key while playing", {.route = kSoundCardRoute, .playing = true},
       {{K::kDisable3aOptimizationForSoundCard, 1}}, Scene::kDefault,
       {.aec_level = 60, .ans_level = 0, .agc_level = 0, .use_32k_process = true,
        .linear_filter_type = 0, .enable_aec_beginning_mute = false}},
      {"sound card optimisation", {.capture = audio::kAudioDeviceTypeSoundcard}, {},
       Scene::kDefault,
       {.aec_level = 60, .ans_level = 0, .agc_level = 0,
        .adaptive_aec_mode = RuvoAdaptiveAecModeStereo, .use_32k_process = true,
        .linear_filter_type = 0, .enable_aec_beginning_mute = false}},
      {"sound card optimisation, smart bit 2", {.route = kSoundCardRoute},
       {{K::kSmart3aStrategyFlag, 2}}, Scene::kDefault,
       {.aec_level = 60, .ans_level = 40, .agc_level = 0,
        .adaptive_aec_mode = RuvoAdaptiveAecModeStereo, .use_32k_process = true,
        .linear_filter_type = 0, .enable_aec_beginning_mute = false}},
      {"sound card optimisation, smart bit 2, adaptive bit 1", {.route = kSoundCardRoute},
       {{K::kSmart3aStrategyFlag, 2}, {K::kAdaptiveAnsMode, 1}}, Scene::kDefault,
       {.aec_level = 60, .ans_level = 0, .agc_level = 0,
        .adaptive_aec_mode = RuvoAdaptiveAecModeStereo, .use_32k_process = true,
        .linear_filter_type = 0, .enable_aec_beginning_mute = false}},
      {"forced AEC 50 is ignored", {}, {{K::kForceSetAecLevel, 50}}, Scene::kDefault,
       {.aec_level = 100, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0}},
      {"forced levels", {},
       {{K::kForceSetAecLevel, 40}, {K::kForceSetAnsLevel, 20}, {K::kForceSetAgcLevel, 120}},
       Scene::kDefault,
       {.aec_level = 40, .ans_level = 20, .agc_level = 120, .use_32k_process = true,
        .linear_filter_type = 0}},
      {"forced AEC 120 without AI", {.capture = kBuiltIn},
       {{K::kForceSetAecLevel, 120}, {K::kSmart3aStrategyFlag, 16}}, Scene::kHifi,
       {.aec_level = 60, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0}},
      {"forced ANS 120 without AI", {}, {{K::kForceSetAnsLevel, 120}}, Scene::kDefault,
       {.aec_level = 100, .ans_level = 100, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0}},
      {"forced ANS 120 with AI drops AI echo cancellation", {},
       {{K::kForceSetAnsLevel, 120}, {K::kSmart3aStrategyFlag, 16}, kAi, kAiEc,
        {K::kAdaptiveAnsMode, 2}},
       Scene::kHifi,
       {.aec_level = 60, .ans_level = 120, .agc_level = 100, .ains_style = 0,
        .use_32k_process = true, .linear_filter_type = 1, .model_id = 3}},
      {"forced ANS 120 with AI keeps the style under ANS version 4", {},
       {{K::kForceSetAnsLevel, 120}, {K::kAdaptiveAnsMode, 2}, kAi, kAnsV4}, Scene::kDefault,
       {.aec_level = 100, .ans_level = 120, .agc_level = 100, .ains_style = 2,
        .use_32k_process = true, .linear_filter_type = 0}},
      {"far field 250", {},
       {kAi, kAnsV4, {K::kAinsStyle, 4}, {K::kAinsNearFieldThreshold, 250}}, Scene::kDefault,
       {.aec_level = 100, .ans_level = 80, .agc_level = 100, .ains_style = 4,
        .use_32k_process = true, .linear_filter_type = 0, .far_field_threshold = 1.0f}},
      {"far field 30", {},
       {kAi, kAnsV4, {K::kAinsStyle, 4}, {K::kAinsNearFieldThreshold, 30}}, Scene::kDefault,
       {.aec_level = 100, .ans_level = 80, .agc_level = 100, .ains_style = 4,
        .use_32k_process = true, .linear_filter_type = 0, .far_field_threshold = 0.3f}},
      {"far field unset", {}, {kAi, kAnsV4, {K::kAinsStyle, 4}}, Scene::kDefault,
       {.aec_level = 100, .ans_level = 80, .agc_level = 100, .ains_style = 4,
        .use_32k_process = true, .linear_filter_type = 0, .far_field_threshold = 0.5f}},
      {"far field under ANS version 2", {},
       {kAi, {K::kAinsStyle, 4}, {K::kAinsNearFieldThreshold, 30}}, Scene::kDefault,
       {.aec_level = 100, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0}},
      {"style 6 turns content detection off", {},
       {kAi, kAnsV4, {K::kAinsStyle, 6}, {K::kAdaptiveAnsMode, 2}}, Scene::kDefault,
       {.aec_level = 100, .ans_level = 80, .agc_level = 100, .ains_style = 6,
        .use_32k_process = true, .linear_filter_type = 0}},
      {"style 7 is no style", {}, {kAi, kAnsV4, {K::kAinsStyle, 7}}, Scene::kDefault,
       {.aec_level = 100, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0}},
      {"beginning mute configuration 1", {}, {{K::kAecBeginningMuteConfig, 1}}, Scene::kDefault,
       {.aec_level = 100, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0, .enable_aec_beginning_mute = false}},
      {"beginning mute configuration 2 on a headset", {.capture = kHfp},
       {{K::kAecBeginningMuteConfig, 2}}, Scene::kDefault,
       {.aec_level = 100, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0, .enable_aec_beginning_mute = true}},
  };
  // Keys are set before the decider is built, and the single Decide reads them. A fresh decider
  // per row means each row starts from the initial scene kDefault and the undetermined detection
  // results.
  for (const DecideCase& c : kCases) {
    SetKeys(c.keys);
    AudioRuvoDspConfigDecider decider(&center_);
    const RuvoDspConfig config = decider.Decide(StatusOf(c.device));
    EXPECT_EQ(decider.GetScene(), c.scene) << c.what;
    // operator== compares far_field_threshold within 1e-5, so rows written as 0.3f match computed
    // thresholds. The message prints both configurations in full because the comparison itself
    // shows no field-level difference.
    EXPECT_EQ(config, c.config) << c.what << "\n  got:  " << RuvoDspConfigToString(config)
                                << "\n  want: " << RuvoDspConfigToString(c.config);
  }
}

// A hifi row together with the detection state it starts from; both detection values are set on
// the fresh decider before its one Decide.
struct HifiMusicCase {
  const char* what;
  Device device;
  std::vector<KeyValue> keys;
  float music_value;      // handed to SetMusicDetectResult
  int32_t adaptive_scene;  // handed to SetAdaptiveAnsSceneResult
  RuvoDspConfig config;
};

// Every row sets smart flag bit 16 (hifi) plus bit 4 or bit 2. Traced examples: bit 2 with music
// gives ANS 40, and adding adaptive bit 1 lowers it to 20. With adaptive bit 4, a NoisyOutdoor
// scene and other content, ANS is 120 with weak suppression. The same row gives 40 while music
// plays, and 100 without the AI modules.
TEST_F(AudioRuvoDspConfigDeciderTest, HifiMusicRules) {
  const KeyValue kAi = {K::kAiModuleEnabled, 1};
  const KeyValue kAiEc = {K::kEnableAiEcModule, 1};
  const float kOther = 0.0f;
  const float kMusic = 1.0f;
  // Matches the order AdaptiveAnsSceneToString uses, where 3 is "NoisyOutdoor".
  const int32_t kNoisyOutdoor = 3;
  const HifiMusicCase kCases[] = {
      {"other content with smart bit 4", {}, {{K::kSmart3aStrategyFlag, 16 | 4}, kAi, kAiEc},
       kOther, -1,
       {.aec_level = 60, .ans_level = 80, .agc_level = 100, .ains_style = 2,
        .use_32k_process = true, .linear_filter_type = 1, .model_id = 3}},
      {"other content with smart bit 4, AI styles", {},
       {{K::kSmart3aStrategyFlag, 16 | 4}, kAi, {K::kAnsVersion, 4}}, kOther, -1,
       {.aec_level = 60, .ans_level = 120, .agc_level = 100, .ains_style = 2,
        .use_32k_process = true, .linear_filter_type = 1}},
      {"music with smart bit 4 changes nothing", {}, {{K::kSmart3aStrategyFlag, 16 | 4}}, kMusic,
       -1,
       {.aec_level = 60, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 1}},
      {"smart bit 2", {}, {{K::kSmart3aStrategyFlag, 16 | 2}}, kMusic, -1,
       {.aec_level = 60, .ans_level = 40, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 1}},
      {"smart bit 2, adaptive bit 1", {},
       {{K::kSmart3aStrategyFlag, 16 | 2}, {K::kAdaptiveAnsMode, 1}}, kMusic, -1,
       {.aec_level = 60, .ans_level = 20, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 1}},
      {"smart bit 2 in VOIP mode is no hifi", {.voip = true},
       {{K::kSmart3aStrategyFlag, 16 | 2}}, kMusic, -1,
       {.aec_level = 100, .ans_level = 80, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0}},
      {"model 15 while playing", {.playing = true},
       {{K::kSmart3aStrategyFlag, 16 | 2}, kAi, kAiEc, {K::kAiEcModelType, 6}}, kMusic, -1,
       {.aec_level = 120, .ans_level = 120, .agc_level = 100, .ains_style = 6,
        .use_32k_process = true, .linear_filter_type = 0, .model_id = 15,
        .enable_ains_weak_suppress = true}},
      {"model 15 without playing", {},
       {{K::kSmart3aStrategyFlag, 16 | 2}, kAi, kAiEc, {K::kAiEcModelType, 6}}, kMusic, -1,
       {.aec_level = 120, .ans_level = 40, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 0, .model_id = 15}},
      {"noisy outdoor with adaptive bit 4", {},
       {{K::kSmart3aStrategyFlag, 16 | 2}, {K::kAdaptiveAnsMode, 4}, kAi}, kOther, kNoisyOutdoor,
       {.aec_level = 60, .ans_level = 120, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 1, .enable_ains_weak_suppress = true}},
      {"noisy outdoor while music plays", {},
       {{K::kSmart3aStrategyFlag, 16 | 2}, {K::kAdaptiveAnsMode, 4}, kAi}, kMusic, kNoisyOutdoor,
       {.aec_level = 60, .ans_level = 40, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 1}},
      {"noisy outdoor without AI modules ends at 100", {},
       {{K::kSmart3aStrategyFlag, 16 | 2}, {K::kAdaptiveAnsMode, 4}}, kOther, kNoisyOutdoor,
       {.aec_level = 60, .ans_level = 100, .agc_level = 100, .use_32k_process = true,
        .linear_filter_type = 1, .enable_ains_weak_suppress = true}},
  };
  // Each row builds a new decider after SetKeys, so the values set below are the only detection
  // state that decision sees.
  for (const HifiMusicCase& c : kCases) {
    SetKeys(c.keys);
    AudioRuvoDspConfigDecider decider(&center_);
    // The setters run before Decide because the decision reads the stored music result and
    // adaptive scene; set after it, they would affect only the next decision.
    decider.SetMusicDetectResult(c.music_value);
    decider.SetAdaptiveAnsSceneResult(c.adaptive_scene);
    const RuvoDspConfig config = decider.Decide(StatusOf(c.device));
    EXPECT_EQ(config, c.config) << c.what << "\n  got:  " << RuvoDspConfigToString(config)
                                << "\n  want: " << RuvoDspConfigToString(c.config);
  }
}

// Keys that pick hifi for the built-in device. The sound-card disable key is also set from the
// start, but it has no effect until the route becomes the sound card.
TEST_F(AudioRuvoDspConfigDeciderTest, Close3AKeepsThePreviousConfigurationWithoutLevels) {
  SetKeys({{K::kSmart3aStrategyFlag, 16},
           {K::kAiModuleEnabled, 1},
           {K::kEnableAiEcModule, 1},
           {K::kDisable3aOptimizationForSoundCard, 1}});
  // The first decision gives the configuration that the closed-3A decisions below are measured
  // against.
  const RuvoDspConfig hifi = decider_.Decide(StatusOf({}));
  ASSERT_EQ(decider_.GetScene(), Scene::kHifi);

  // A closed 3A keeps every field of the previous configuration and only zeroes the three levels.
  // For example, model_id and linear_filter_type stay as hifi set them.
  RuvoDspConfig expected = hifi;
  expected.aec_level = 0;
  expected.ans_level = 0;
  expected.agc_level = 0;
  EXPECT_EQ(decider_.Decide(StatusOf({.capture = kCustomIo})), expected);
  EXPECT_EQ(decider_.GetScene(), Scene::kClose3A);

  // The sound-card route with the disable key also closes 3A. It keeps the previous configuration
  // and additionally clears the beginning mute; expected carries both changes.
  expected.enable_aec_beginning_mute = false;
  EXPECT_EQ(decider_.Decide(StatusOf({.route = kSoundCardRoute})), expected);
  EXPECT_EQ(decider_.GetScene(), Scene::kClose3A);
}

// Adaptive bit 1 keeps custom IO open in kDefault. Stereo content reported afterwards closes 3A
// for the same device on the next decision.
TEST_F(AudioRuvoDspConfigDeciderTest, StereoContentKeepsCustomIoClosed) {
  SetKeys({{K::kAdaptiveAnsMode, 1}});
  const AudioDeviceStatus custom_io = StatusOf({.capture = kCustomIo});
  decider_.Decide(custom_io);
  EXPECT_EQ(decider_.GetScene(), Scene::kDefault);
  // Capture starts after the first decision, so only the stereo update and the second decision are
  // counted.
  test::ScopedLogSinkCapture capture;
  decider_.SetStereoStatus(true);
  // The repeated value equals the stored one, so it writes no second log line; the count below
  // checks exactly one line.
  decider_.SetStereoStatus(true);
  decider_.Decide(custom_io);
  EXPECT_EQ(decider_.GetScene(), Scene::kClose3A);
  EXPECT_EQ(test::CountLinesContaining(capture, "old stereo status: 0, new status: 1"), 1u);
  EXPECT_TRUE(capture.HasLineContaining("old scene: kDefault, new scene: kClose3A"));
}

// RuvoDspInternals reaches the private asd_decider_ through the friend declaration. The pointer
// exists only after the first Decide, which creates it.
TEST_F(AudioRuvoDspConfigDeciderTest, AsdModeFollowsTheAsdDecider) {
  SetKeys({{K::kSmart3aStrategyFlag, 16 | 4},
           {K::kAiModuleEnabled, 1},
           {K::kEnableAiEcModule, 1},
           {K::kAiEcModelType, 6}});
  // As shipped the ASD decider never asks for music detection.
  EXPECT_EQ(decider_.Decide(StatusOf({.playing = true})).asd_mode, -1);
  // After app scene 3 the mode depends on the frame: playing with AI echo cancellation model type
  // 6 gives 1, and not playing gives 0.
  RuvoDspInternals::SetAppScene(*RuvoDspInternals::AsdDeciderOf(decider_), 3);
  EXPECT_EQ(decider_.Decide(StatusOf({.playing = true})).asd_mode, 1);
  EXPECT_EQ(decider_.Decide(StatusOf({})).asd_mode, 0);
  // Changing one key mid-test is picked up by the next Decide, because the keys are read on every
  // decision. Model type 4 gives 0 even while playing.
  SetKey(K::kAiEcModelType, 4);
  EXPECT_EQ(decider_.Decide(StatusOf({.playing = true})).asd_mode, 0);
}

// The rows show that values within 9e-6 of 1.0 or 0.0 map to kMusic or kOther, while 0.99, 0.5 and
// -1.0 stay kUndetermined.
TEST_F(AudioRuvoDspConfigDeciderTest, MusicDetectResultAndItsFrameValue) {
  struct Case {
    float value;
    int32_t result;
  };
  const Case kCases[] = {
      {1.0f, audio::kMusic},    {1.000009f, audio::kMusic}, {0.0f, audio::kOther},
      {-0.000009f, audio::kOther}, {0.5f, audio::kUndetermined}, {0.99f, audio::kUndetermined},
      {-1.0f, audio::kUndetermined},
  };
  // The one Decide creates the ASD decider. GetMusicDetectResultForFrame has none to ask before
  // that, as the next test shows.
  SetKeys({{K::kAdaptiveBitrateFlagByMusicDetecting, 2}});
  decider_.Decide(StatusOf({}));
  // The pointer is taken once. The loop makes no further decisions, so it keeps pointing at the
  // same ASD decider.
  RuvoAsdDecider* asd = RuvoDspInternals::AsdDeciderOf(decider_);
  for (const Case& c : kCases) {
    decider_.SetMusicDetectResult(c.value);
    // The frame carries the result only while the adaptive-bitrate test holds.
    RuvoDspInternals::SetAppScene(*asd, 0);
    EXPECT_EQ(decider_.GetMusicDetectResultForFrame(), audio::kUndetermined) << c.value;
    RuvoDspInternals::SetAppScene(*asd, 3);
    EXPECT_EQ(decider_.GetMusicDetectResultForFrame(), c.result) << c.value;
  }
}

// No Decide has run, so no ASD decider exists, and the frame value stays kUndetermined even though
// 1.0 was stored.
TEST_F(AudioRuvoDspConfigDeciderTest, MusicDetectFrameValueNeedsADecision) {
  decider_.SetMusicDetectResult(1.0f);
  EXPECT_EQ(decider_.GetMusicDetectResultForFrame(), audio::kUndetermined);
}

// Trace: starting from kUndetermined, 0.5 changes nothing, 1.0 logs kMusic, the second 1.0 is
// unchanged, 0.0 logs kOther, the second 0.0 is unchanged and 0.3 logs kUndetermined, three lines
// in all. Adaptive scenes: -1 matches the initial value, 3 logs, the second 3 is unchanged and 7
// logs "Unknown", two lines.
TEST_F(AudioRuvoDspConfigDeciderTest, DetectedStateIsLoggedOnlyOnChange) {
  test::ScopedLogSinkCapture capture;
  for (float value : {0.5f, 1.0f, 1.0f, 0.0f, 0.0f, 0.3f})
    decider_.SetMusicDetectResult(value);
  EXPECT_EQ(test::CountLinesContaining(capture, "set music detect result: "), 3u);
  EXPECT_TRUE(capture.HasLineContaining("set music detect result: kMusic"));
  EXPECT_TRUE(capture.HasLineContaining("set music detect result: kOther"));
  EXPECT_TRUE(capture.HasLineContaining("set music detect result: kUndetermined"));

  for (int32_t result : {-1, 3, 3, 7})
    decider_.SetAdaptiveAnsSceneResult(result);
  EXPECT_EQ(test::CountLinesContaining(capture, "set adaptive ans scene detect result: "), 2u);
  EXPECT_TRUE(capture.HasLineContaining("set adaptive ans scene detect result: NoisyOutdoor"));
  EXPECT_TRUE(capture.HasLineContaining("set adaptive ans scene detect result: Unknown"));
}

// Two identical decisions log the status, the scene change and the configuration once each. The
// configuration line also carries the cloud keys as the decision read them.
TEST_F(AudioRuvoDspConfigDeciderTest, LogsStatusSceneAndConfigurationWhenTheyChange) {
  SetKeys({{K::kForceSetAnsLevel, 40}, {K::kSmart3aStrategyFlag, 16}, {K::kAinsStyle, 3}});
  test::ScopedLogSinkCapture capture;
  const AudioDeviceStatus status = StatusOf({.playing = true});
  decider_.Decide(status);
  decider_.Decide(status);
  EXPECT_EQ(test::CountLinesContaining(capture, audio::AudioDeviceStatusToString(status)), 1u);
  EXPECT_EQ(test::CountLinesContaining(capture, "old scene: kDefault, new scene: kHifi"), 1u);
  EXPECT_EQ(test::CountLinesContaining(capture, ". cloud config, "), 1u);
  // Unset keys appear with the values the decision used for them. For example, the unset forced
  // AEC and AGC levels read 9999, next to the forced ANS of 40 that was set.
  EXPECT_TRUE(capture.HasLineContaining(
      "Ruvo dsp config, aec level: 60, agc level: 100, ans level: 40, ains style: "
      "kSuperNoiseReduction, adaptive aec mode: RuvoAdaptiveAecModeDisabled, use_32k_process: 1, "
      "linear_filter_type: 1, enable_aec_beginning_mute: 1, agc_mode: RuvoAgcModeAdaptive, "
      "model_id: -1, far_field_threshold: -1, enable_ains_weak_suppress: 0, asd_mode: -1, "
      "enable_audio_content_detect: 0, kws_model_id: -1. cloud config, force_aec_level: 9999, "
      "force_ans_level: 40, force_agc_level: 9999, ains_style: 3, aec_beginning_mute_config: 0, "
      "smart_3a_strategy_flag: 16, is_enable_ai_ec_module: 0, is_ai_module_enabled: 0, "
      "disable_3a_optimization_for_sound_card: 0, ai_ec_model_type: 4, "
      "ains_near_field_probability_threshold: 50, ans_version: 2, "
      "disable_stereo_3a_processing: 5, ruvo_delay_estimate_mode: 0, adaptive_ans_mode: 0"));

  // Changing this key leaves the decided configuration the same, so no new configuration line is
  // written. The line follows configuration changes, not key changes.
  SetKey(K::kAiModuleEnabled, 7);
  decider_.Decide(status);
  EXPECT_EQ(test::CountLinesContaining(capture, ". cloud config, "), 1u);
  // The new forced ANS level changes the configuration, so the line is written again. It reports
  // the key set to 7 as 1.
  SetKey(K::kForceSetAnsLevel, 20);
  decider_.Decide(status);
  EXPECT_EQ(test::CountLinesContaining(capture, ". cloud config, "), 2u);
  EXPECT_TRUE(capture.HasLineContaining("is_ai_module_enabled: 1, "));
}

// Every field is set away from its neutral value, so the text shows each one. The enum fields
// print as names, for example ains_style 4 as kFarFieldReduction.
TEST(RuvoDspConfigTest, TextOfAFullConfiguration) {
  const RuvoDspConfig config = {.aec_level = 120,
                                .ans_level = 100,
                                .agc_level = 120,
                                .asd_mode = 1,
                                .adaptive_aec_mode = RuvoAdaptiveAecModeStereo,
                                .ains_style = 4,
                                .use_32k_process = true,
                                .linear_filter_type = 2,
                                .enable_aec_beginning_mute = false,
                                .model_id = 15,
                                .agc_mode = RuvoAgcModeEbuR128,
                                .far_field_threshold = 0.3f,
                                .enable_ains_weak_suppress = true,
                                .enable_audio_content_detect = true,
                                .kws_model_id = 13};
  EXPECT_EQ(RuvoDspConfigToString(config),
            "Ruvo dsp config, aec level: 120, agc level: 120, ans level: 100, ains style: "
            "kFarFieldReduction, adaptive aec mode: RuvoAdaptiveAecModeStereo, use_32k_process: 1, "
            "linear_filter_type: 2, enable_aec_beginning_mute: 0, agc_mode: RuvoAgcModeEbuR128, "
            "model_id: 15, far_field_threshold: 0.3, enable_ains_weak_suppress: 1, asd_mode: 1, "
            "enable_audio_content_detect: 1, kws_model_id: 13");
  // Values outside the enums print as the invalid names rather than as numbers; only these pieces
  // of the text are checked.
  RuvoDspConfig odd;
  odd.adaptive_aec_mode = 5;
  odd.agc_mode = -1;
  odd.ains_style = 9;
  const std::string text = RuvoDspConfigToString(odd);
  EXPECT_NE(text.find("ains style: AinsStyle Invalid, adaptive aec mode: InvalidAdaptiveAecMode"),
            std::string::npos);
  EXPECT_NE(text.find("agc_mode: InvalidAgcMode"), std::string::npos);
}

// Trace: 0.300005 differs from 0.3 by about 5e-6, inside the 1e-5 tolerance, so the two are equal.
// 0.30002 differs by 2e-5 and is not equal. The other fields, such as kws_model_id and
// enable_audio_content_detect, are compared exactly.
TEST(RuvoDspConfigTest, EqualityTakesTheThresholdWithinTenMicro) {
  RuvoDspConfig a;
  a.far_field_threshold = 0.3f;
  RuvoDspConfig b = a;
  b.far_field_threshold = 0.300005f;
  EXPECT_EQ(a, b);
  b.far_field_threshold = 0.30002f;
  EXPECT_NE(a, b);
  b = a;
  b.kws_model_id = 13;
  EXPECT_NE(a, b);
  b = a;
  b.enable_audio_content_detect = true;
  EXPECT_NE(a, b);
}

// Values outside the enum, both above it and negative, print as UN_DEF with the number. Adaptive
// scene names cover only 0 to 5, and -1 and 6 both give "Unknown".
TEST(RuvoDspConfigTest, SceneAndAdaptiveSceneTexts) {
  EXPECT_EQ(SceneToString(Scene::kClose3A), "kClose3A");
  EXPECT_EQ(SceneToString(Scene::kAsr), "kAsr");
  EXPECT_EQ(SceneToString(static_cast<Scene>(6)), "Scene::UN_DEF(6)");
  EXPECT_EQ(SceneToString(static_cast<Scene>(-1)), "Scene::UN_DEF(-1)");
  const char* const kNames[] = {"QuietIndoor",  "NoisyIndoor", "QuietOutdoor",
                                "NoisyOutdoor", "Music",       "PureNoise"};
  for (int32_t i = 0; i < 6; ++i)
    EXPECT_EQ(AdaptiveAnsSceneToString(i), kNames[i]);
  EXPECT_EQ(AdaptiveAnsSceneToString(-1), "Unknown");
  EXPECT_EQ(AdaptiveAnsSceneToString(6), "Unknown");
}

}  // namespace
}  // namespace tamrel
