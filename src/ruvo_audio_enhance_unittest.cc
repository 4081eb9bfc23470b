#include "src/ruvo_audio_enhance.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/aecns/post_processor_internal.h"
#include "src/aecns/ruvo_aecns_impl_internal.h"
#include "src/ruvo_audio_enhance_internal.h"
#include "testing/dsp/fake_ai_filters.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/ruvo_scoped.h"

namespace {

using tamrel::test::FakeAiFilterKind;
using tamrel::test::FakeAiFilterProbe;
using tamrel::test::ScopedRuvoLogCapture;
using ScopedEnhance = tamrel::test::RuvoScoped<RuvoAudioEnhance, RuvoAudioEnhance_Free>;

constexpr char kModelPath[] = "/models/weights.bin";
constexpr char kProtoPath[] = "/models/graph.params";

std::string EnhancePointerText(const void* pointer) {
  char text[32];
  snprintf(text, sizeof(text), "%p", pointer);
  return text;
}

std::string EnhanceAddressLine(const void* handle, const char* function) {
  return "[addr=" + EnhancePointerText(handle) + "] " + function;
}

ScopedEnhance MakeEnhance(int use_32k = 0, int linear_filter_type = 1) {
  return ScopedEnhance(RuvoAudioEnhance_Create(use_32k, linear_filter_type, 0));
}

// One fake per slot of the AI filter record, each with its probe, and the
// record that hands them over. The handle owns the fakes once handed over.
struct EnhanceFakeSet {
  // Probes by record entry, 0-based: entries 0 … 13 the seven AI
  // echo-cancellation pairs, 14-15 DCCRN, 16-21 the three AINS pairs, then
  // aivad, aivad2, music detection and keyword spotting.
  std::vector<std::shared_ptr<FakeAiFilterProbe>> probes;
  RuvoAiFilterObjects objects = {};

  EnhanceFakeSet() {
    void** entries = reinterpret_cast<void**>(&objects);
    for (int i = 0; i < 26; ++i) {
      FakeAiFilterKind kind = FakeAiFilterKind::kAiFilter;
      if (i < 14)
        kind = FakeAiFilterKind::kAiec;
      else if (i < 16)
        kind = FakeAiFilterKind::kAinsDccrn;
      else if (i < 22)
        kind = FakeAiFilterKind::kAins;
      auto probe = std::make_shared<FakeAiFilterProbe>(kind);
      probes.push_back(probe);
      switch (kind) {
        case FakeAiFilterKind::kAiec:
          entries[i] = tamrel::test::MakeFakeAiecFilter(probe).release();
          break;
        case FakeAiFilterKind::kAinsDccrn:
          entries[i] = tamrel::test::MakeFakeAinsDccrnFilter(probe).release();
          break;
        case FakeAiFilterKind::kAins:
          entries[i] = tamrel::test::MakeFakeAinsFilter(probe).release();
          break;
        case FakeAiFilterKind::kAiFilter:
          entries[i] = tamrel::test::MakeFakeAiFilter(probe).release();
          break;
      }
    }
  }

  FakeAiFilterProbe& aiec(int pair, int core) { return *probes[2 * pair + core]; }
  FakeAiFilterProbe& dccrn(int core) { return *probes[14 + core]; }
  FakeAiFilterProbe& percepnet(int core) { return *probes[16 + core]; }
  FakeAiFilterProbe& df2_asr(int core) { return *probes[18 + core]; }
  FakeAiFilterProbe& df2_meeting(int core) { return *probes[20 + core]; }
  FakeAiFilterProbe& aivad() { return *probes[22]; }
  FakeAiFilterProbe& aivad2() { return *probes[23]; }
  FakeAiFilterProbe& music() { return *probes[24]; }
  FakeAiFilterProbe& kws() { return *probes[25]; }

  void HandTo(RuvoAudioEnhance* handle) {
    RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_AI_FILTERS, &objects);
  }
  void ClearCalls() {
    for (auto& probe : probes)
      probe->ClearCalls();
  }
};

// The paths the last SetModelFilePath of a fake received, or {} without one.
std::vector<std::string> EnhanceLastModelPaths(const FakeAiFilterProbe& probe) {
  std::vector<std::string> paths;
  for (const auto& call : probe.calls()) {
    if (call.operation == "SetModelFilePath")
      paths = call.texts;
  }
  return paths;
}

// The value of the last SetEnabled a fake received, -99 without one.
int EnhanceLastEnabled(const FakeAiFilterProbe& probe) {
  int enabled = -99;
  for (const auto& call : probe.calls()) {
    if (call.operation == "SetEnabled")
      enabled = static_cast<int>(call.values[0]);
  }
  return enabled;
}

TEST(AudioEnhanceTest, CreatesEveryPartWithTheInitialValuesAndLogs) {
  EXPECT_EQ(strlen(RuvoAudioEnhance_GetVersion()), 9u);
  struct Case {
    int use_32k;
    int linear_filter_type;
    int low_power_delay;
  };
  const Case kCases[] = {{0, 0, 0}, {1, 1, 1}, {0, 2, 1}, {1, 2, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.use_32k << " " << c.linear_filter_type);
    ScopedRuvoLogCapture log;
    RuvoAudioEnhance* h = RuvoAudioEnhance_Create(c.use_32k, c.linear_filter_type,
                                                  c.low_power_delay);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->aec_enable, 0);
    EXPECT_EQ(h->ans_level, -1);
    EXPECT_EQ(h->agc_enable, 0);
    EXPECT_EQ(h->soundcard_mode, -1);
    EXPECT_EQ(h->mono_core_select, -1);
    EXPECT_EQ(h->agc_mode, 0);
    EXPECT_EQ(h->linear_filter_type, c.linear_filter_type);
    EXPECT_EQ(h->aivad_mode, -1);
    EXPECT_EQ(h->aivad_sub_mode, 2);
    EXPECT_EQ(h->speech_probability, -1.0f);
    EXPECT_EQ(h->music_detect_mode, -1);
    EXPECT_EQ(h->music_probability, -1.0f);
    EXPECT_EQ(h->kws_mode, -1);
    EXPECT_EQ(h->kws_score, 0.0f);
    const void* parts[] = {h->delay_aligner,    h->echo_detector,    h->input_converter,
                           h->output_converter, h->cores[0],         h->cores[1],
                           h->vad,              h->aivad[0],         h->aivad[1],
                           h->music_detector,   h->kws,              h->channel_gains[0],
                           h->channel_gains[1], h->agc_adaptive,     h->agc_ebur128};
    for (const void* part : parts)
      EXPECT_NE(part, nullptr);

    // Both resets, then the create line, last.
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3].text,
              EnhanceAddressLine(h, "RuvoAudioEnhance_ResetAecAnsState"));
    EXPECT_EQ(lines[lines.size() - 2].text,
              EnhanceAddressLine(h, "RuvoAudioEnhance_ResetAgcState"));
    EXPECT_EQ(lines.back().text, EnhanceAddressLine(h, "RuvoAudioEnhance_Create"));
    EXPECT_EQ(lines.back().code, RUVO_LOG_ORDINARY);

    log.Clear();
    RuvoAudioEnhance_Free(h);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, EnhanceAddressLine(h, "RuvoAudioEnhance_Free"));
  }
}

TEST(AudioEnhanceTest, NullHandlesAndBadFilterTypes) {
  ScopedRuvoLogCapture log;
  for (int type : {-1, 3}) {
    const uint64_t allocations =
        tamrel::test::RuvoAllocationsDuring([&] { EXPECT_EQ(MakeEnhance(0, type), nullptr); });
    // Only the refusal's line.
    EXPECT_EQ(allocations, 1u);
  }
  log.Clear();
  RuvoAudioEnhance_Free(nullptr);
  RuvoAudioEnhance_ResetAecAnsState(nullptr, 1);
  RuvoAudioEnhance_ResetAgcState(nullptr);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, EnhanceAddressLine(nullptr, "RuvoAudioEnhance_Free"));
  EXPECT_EQ(lines[1].text, EnhanceAddressLine(nullptr, "RuvoAudioEnhance_ResetAecAnsState"));
}

TEST(AudioEnhanceTest, EveryAllocationFailureInCreateIsHandled) {
  for (int use_32k : {0, 1}) {
    SCOPED_TRACE(use_32k);
    ScopedRuvoLogCapture log;
    uint64_t total = 0;
    {
      ScopedEnhance h;
      total = tamrel::test::RuvoAllocationsDuring(
          [&] { h.reset(RuvoAudioEnhance_Create(use_32k, 1, 0)); });
      ASSERT_NE(h, nullptr);
    }
    const size_t lines_made = log.lines().size() - 1;  // without the free line
    EXPECT_GT(total, 30u);
    for (uint64_t k = 1; k <= total; ++k) {
      log.Clear();
      RuvoAudioEnhance* h = nullptr;
      {
        tamrel::test::ScopedRuvoAllocationFailure failure(k);
        h = RuvoAudioEnhance_Create(use_32k, 1, 0);
      }
      if (h) {
        // Only a log line's text may fail without failing the handle: the
        // line is dropped.
        EXPECT_EQ(log.lines().size(), lines_made - 1) << "allocation " << k << " of " << total;
        RuvoAudioEnhance_Free(h);
      }
    }
  }
}

struct AecCase {
  int filter_type;
  int aec_enable;
  int nlp_level;
  int soundcard_mode;
  int mute_enable;
  // What the cores take.
  int nlp;
  int aiec_amdf;
  int mute;
  // Whether the AI echo-cancellation model paths reach the version's slot.
  bool aiec_model;
};

TEST(AudioEnhanceTest, EchoRequestHandsTheDerivedValuesToBothCores) {
  const AecCase kCases[] = {
      // aec off: NLP -1 whatever the level says.
      {1, 0, 2, -1, 1, -1, 0, 1, false},
      {1, 1, 2, -1, 1, 2, 0, 1, false},
      // Soundcard mode never mutes while converging.
      {1, 1, 2, 0, 1, 2, 0, 0, false},
      {0, 1, 0, 1, 1, 0, 0, 0, false},
      {0, 1, 1, -1, 0, 1, 0, 0, false},
      // AI echo cancellation behind filter type 1 only is the AMDF variant.
      {1, 1, 3, -1, 1, 3, 1, 1, true},
      {2, 1, 3, -1, 0, 3, 0, 0, true},
      {0, 0, 3, -1, 0, -1, 0, 0, false},
  };
  for (const AecCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "type " << c.filter_type << " enable " << c.aec_enable
                                    << " nlp " << c.nlp_level << " soundcard "
                                    << c.soundcard_mode << " mute " << c.mute_enable);
    ScopedEnhance h = MakeEnhance(0, c.filter_type);
    EnhanceFakeSet fakes;
    fakes.HandTo(h.get());
    const RuvoAecConfig config = {c.aec_enable, c.nlp_level,  c.soundcard_mode,
                                  1,            c.mute_enable, 1,
                                  kModelPath,   kProtoPath,   1};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AEC, &config);
    EXPECT_EQ(h->aec_enable, c.aec_enable);
    EXPECT_EQ(h->soundcard_mode, c.soundcard_mode);
    for (int core = 0; core < 2; ++core) {
      SCOPED_TRACE(core);
      int value = -7;
      RuvoAecAnsCore_GetNlpLevel(h->cores[core], &value);
      EXPECT_EQ(value, c.nlp);
      RuvoAecAnsCore_GetConvergenceMute(h->cores[core], &value);
      EXPECT_EQ(value, c.mute);
      RuvoAecAnsCore_GetAecEnable(h->cores[core], &value);
      EXPECT_EQ(value, c.aec_enable);
      EXPECT_EQ(h->cores[core]->aiec_amdf, c.aiec_amdf);
      // Version 1 is the 60M AMDF model, the first pair.
      const std::vector<std::string> expected_paths =
          c.aiec_model ? std::vector<std::string>{kModelPath, kProtoPath}
                       : std::vector<std::string>{};
      EXPECT_EQ(EnhanceLastModelPaths(fakes.aiec(0, core)), expected_paths);
      // The AI echo-cancellation models run only at NLP level 3.
      EXPECT_EQ(EnhanceLastEnabled(fakes.aiec(0, core)), c.nlp == 3 ? 1 : 0);
    }

    RuvoAecConfig read = {};
    read.model_file_path = "untouched";
    read.aiec_version = 77;
    RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_AEC, &read);
    EXPECT_EQ(read.aec_enable, c.aec_enable);
    EXPECT_EQ(read.aec_nlp_level, c.nlp);
    EXPECT_EQ(read.soundcard_mode, c.soundcard_mode);
    EXPECT_EQ(read.compensation_mode, 1);
    EXPECT_EQ(read.convergence_mute_enable, c.mute);
    EXPECT_EQ(read.comfort_noise_floor, 1);
    EXPECT_STREQ(read.model_file_path, "untouched");
    EXPECT_EQ(read.aiec_version, 77);
  }
}

struct AnsCase {
  int ans_level;
  int weak;
  int adaptive_mode;
  // The classic level and the AINS type the cores take.
  int ns_level;
  int ains_type;
  // Which fake of each core receives the paths: 0 none, 5 DCCRN, 6
  // percepnet (weights only), 7 df2 asr-friendly, 8 df2 meeting.
  int model_target;
  // The AINS processor enabled (6 … 8), or -1 for none.
  int ains_enabled;
};

TEST(AudioEnhanceTest, NoiseRequestRoutesModelsByLevel) {
  const AnsCase kCases[] = {
      {7, 0, 1, -1, 7, 7, 7}, {7, 1, 1, 2, 7, 7, 7}, {6, 0, 1, -1, 6, 6, 6},
      {8, 1, 0, 2, 8, 8, 8},  {5, 1, 1, 0, 5, 5, -1}, {2, 0, 0, 2, -1, 5, -1},
      {2, 0, 1, 2, -1, 0, -1}, {-1, 0, 0, -1, -1, 5, -1}, {3, 1, 1, 3, -1, 0, -1},
  };
  for (const AnsCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "level " << c.ans_level << " weak " << c.weak
                                    << " adaptive " << c.adaptive_mode);
    ScopedEnhance h = MakeEnhance();
    EnhanceFakeSet fakes;
    fakes.HandTo(h.get());
    fakes.ClearCalls();
    const RuvoAnsConfig config = {c.ans_level, c.adaptive_mode, kModelPath, kProtoPath, 0.25f,
                                  c.weak};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_ANS, &config);
    EXPECT_EQ(h->ans_level, c.ans_level);
    const std::vector<std::string> both = {kModelPath, kProtoPath};
    const std::vector<std::string> weights_only = {kModelPath, ""};
    const std::vector<std::string> none;
    for (int core = 0; core < 2; ++core) {
      SCOPED_TRACE(core);
      int ns_level = -7;
      RuvoNoiseEstimator_GetMode(h->cores[core]->post_processor->noise_1, &ns_level);
      EXPECT_EQ(ns_level, c.ns_level);
      EXPECT_EQ(h->cores[core]->ains_type, c.ains_type);
      EXPECT_EQ(h->cores[core]->post_processor->ains_type, c.ains_type);
      EXPECT_EQ(EnhanceLastModelPaths(fakes.dccrn(core)), c.model_target == 5 ? both : none);
      EXPECT_EQ(EnhanceLastModelPaths(fakes.percepnet(core)),
                c.model_target == 6 ? weights_only : none);
      EXPECT_EQ(EnhanceLastModelPaths(fakes.df2_asr(core)), c.model_target == 7 ? both : none);
      EXPECT_EQ(EnhanceLastModelPaths(fakes.df2_meeting(core)),
                c.model_target == 8 ? both : none);
      EXPECT_EQ(EnhanceLastEnabled(fakes.percepnet(core)), c.ains_enabled == 6 ? 1 : 0);
      EXPECT_EQ(EnhanceLastEnabled(fakes.df2_asr(core)), c.ains_enabled == 7 ? 1 : 0);
      EXPECT_EQ(EnhanceLastEnabled(fakes.df2_meeting(core)), c.ains_enabled == 8 ? 1 : 0);
      EXPECT_EQ(fakes.dccrn(core).far_field_threshold(), 0.25f);
      EXPECT_EQ(fakes.dccrn(core).weak_suppress(), c.weak);
      EXPECT_EQ(fakes.df2_meeting(core).weak_suppress(), c.weak);
    }
  }
}

TEST(AudioEnhanceTest, NoiseReadBackKeepsTheLevelAndTakesTheDccrnThreshold) {
  ScopedEnhance h = MakeEnhance();
  RuvoAnsConfig read = {};
  read.ains_farfield_threshold = 9.0f;
  RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_ANS, &read);
  // No DCCRN filter held: the threshold is left alone.
  EXPECT_EQ(read.ans_level, -1);
  EXPECT_EQ(read.ains_farfield_threshold, 9.0f);

  EnhanceFakeSet fakes;
  fakes.HandTo(h.get());
  const RuvoAnsConfig config = {3, 1, kModelPath, kProtoPath, 0.5f, 0};
  RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_ANS, &config);
  // Core 1 reads last.
  RuvoAecAnsCore_SetFarFieldThreshold(h->cores[1], 0.75f);
  read = {};
  read.ans_level = 42;
  RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_ANS, &read);
  EXPECT_EQ(read.ans_level, 3);
  EXPECT_EQ(read.ains_farfield_threshold, 0.75f);
  EXPECT_EQ(fakes.dccrn(1).CallCount("GetFarFieldThreshold"), 1);
  EXPECT_EQ(fakes.dccrn(0).CallCount("GetFarFieldThreshold"), 1);
}

TEST(AudioEnhanceTest, GainRequestSetsTheStageAndRefusesUnknownLevels) {
  ScopedRuvoLogCapture log;
  ScopedEnhance h = MakeEnhance();
  const RuvoAgcConfig on = {1, 2, 6.0f};
  RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AGC, &on);
  EXPECT_EQ(h->agc_enable, 1);
  EXPECT_EQ(h->agc_mode, 2);
  RuvoAgcConfig read = {};
  RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_AGC, &read);
  EXPECT_EQ(read.agc_level, 1);
  EXPECT_EQ(read.mode, 2);
  float gain_db = 0.0f;
  RuvoAgcAdaptive_GetGainDb(h->agc_adaptive, &gain_db);
  EXPECT_NEAR(gain_db, 6.0f, 0.01f);

  // Level -1: the stage is off, while the level and the gain still reach the
  // adaptive gain control.
  const RuvoAgcConfig off = {-1, 0, 3.0f};
  RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AGC, &off);
  EXPECT_EQ(h->agc_enable, 0);
  EXPECT_EQ(h->agc_mode, 0);
  RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_AGC, &read);
  EXPECT_EQ(read.agc_level, -1);
  RuvoAgcAdaptive_GetGainDb(h->agc_adaptive, &gain_db);
  EXPECT_NEAR(gain_db, 3.0f, 0.01f);

  // A level without a preset would mute the capture: refused whole.
  for (int level : {5, -2, 3}) {
    SCOPED_TRACE(level);
    log.Clear();
    const RuvoAgcConfig bad = {level, 1, 12.0f};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AGC, &bad);
    EXPECT_EQ(h->agc_enable, 0);
    EXPECT_EQ(h->agc_mode, 0);
    RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_AGC, &read);
    EXPECT_EQ(read.agc_level, -1);
    EXPECT_EQ(read.mode, 0);
    RuvoAgcAdaptive_GetGainDb(h->agc_adaptive, &gain_db);
    EXPECT_NEAR(gain_db, 3.0f, 0.01f);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text,
              "RuvoAudioEnhance_SetConfig: request 103 refused, agc_level " +
                  std::to_string(level) + " is not -1, 0, 1 or 2");
  }
}

TEST(AudioEnhanceTest, DetectorRequestsEnableTheirProcessors) {
  ScopedEnhance h = MakeEnhance();
  EnhanceFakeSet fakes;
  fakes.HandTo(h.get());
  const std::vector<std::string> both = {kModelPath, kProtoPath};
  const std::vector<std::string> none;

  struct ModeCase {
    int mode;
    int enabled;
  };
  // Music detection: 0 and 1 detect, anything else is off.
  for (const ModeCase c : {ModeCase{0, 1}, ModeCase{1, 1}, ModeCase{2, 0}, ModeCase{-1, 0}}) {
    SCOPED_TRACE(testing::Message() << "asd_mode " << c.mode);
    fakes.ClearCalls();
    const RuvoMusicDetectConfig config = {c.mode, kModelPath, kProtoPath};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_MUSIC_DETECT, &config);
    EXPECT_EQ(h->music_detect_mode, c.mode);
    EXPECT_EQ(EnhanceLastEnabled(fakes.music()), c.enabled);
    EXPECT_EQ(EnhanceLastModelPaths(fakes.music()), c.enabled ? both : none);
  }
  // Keyword spotting: anything but -1 enables the spotter.
  for (const ModeCase c : {ModeCase{0, 1}, ModeCase{1, 1}, ModeCase{-1, 0}}) {
    SCOPED_TRACE(testing::Message() << "kws_mode " << c.mode);
    fakes.ClearCalls();
    const RuvoKwsConfig config = {c.mode, kModelPath, kProtoPath};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_KWS, &config);
    EXPECT_EQ(h->kws_mode, c.mode);
    EXPECT_EQ(EnhanceLastEnabled(fakes.kws()), c.enabled);
    EXPECT_EQ(EnhanceLastModelPaths(fakes.kws()), c.enabled ? both : none);
  }
  // AI VAD: mode 1 enables both processors and gives them the paths.
  for (const ModeCase c : {ModeCase{1, 1}, ModeCase{0, 0}, ModeCase{-1, 0}}) {
    SCOPED_TRACE(testing::Message() << "aivad_mode " << c.mode);
    fakes.ClearCalls();
    const RuvoAivadConfig config = {c.mode, 1, kModelPath, kProtoPath};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AIVAD, &config);
    EXPECT_EQ(h->aivad_mode, c.mode);
    EXPECT_EQ(h->aivad_sub_mode, 1);
    for (FakeAiFilterProbe* probe : {&fakes.aivad(), &fakes.aivad2()}) {
      EXPECT_EQ(EnhanceLastEnabled(*probe), c.enabled);
      EXPECT_EQ(EnhanceLastModelPaths(*probe), c.enabled ? both : none);
    }
  }
}

TEST(AudioEnhanceTest, MonoCoreRequestPutsTheOtherCoreInStandby) {
  ScopedEnhance h = MakeEnhance();
  struct Case {
    int value;
    int standby0;
    int standby1;
  };
  for (const Case c : {Case{1, 1, 0}, Case{0, 0, 1}, Case{2, 0, 0}, Case{-1, 0, 0}}) {
    SCOPED_TRACE(c.value);
    const RuvoMonoCoreConfig config = {c.value};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_MONO_CORE, &config);
    EXPECT_EQ(h->mono_core_select, c.value);
    EXPECT_EQ(h->cores[0]->standby, c.standby0);
    EXPECT_EQ(h->cores[1]->standby, c.standby1);
  }
}

TEST(AudioEnhanceTest, AiFilterObjectsAreOwnedAndDestroyedOnce) {
  ScopedRuvoLogCapture log;
  ScopedEnhance h = MakeEnhance();
  EnhanceFakeSet first;
  first.HandTo(h.get());
  // The same objects again change nothing.
  first.HandTo(h.get());
  for (const auto& probe : first.probes)
    EXPECT_EQ(probe->destroyed_count(), 0);

  // All entries NULL: nothing changes, the line is still written.
  log.Clear();
  const RuvoAiFilterObjects empty = {};
  RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AI_FILTERS, &empty);
  for (const auto& probe : first.probes)
    EXPECT_EQ(probe->destroyed_count(), 0);
  const std::string nil = EnhancePointerText(nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text,
            "RuvoAudioEnhance_SetConfig: request 303, config [aiec_60m_amdf={" + nil + ", " + nil +
                "}, aiec_95m_amdf={" + nil + "," + nil + "}, aiec_95m_mdf={" + nil + "," + nil +
                "}, aiec_105m_mdf={" + nil + "," + nil + "}, aiec_80m_smdf={" + nil + "," + nil +
                "},ains_dccrn={" + nil + "," + nil + "}, ains_percepnet={" + nil + "," + nil +
                "}, aivad=" + nil + ", aivad2=" + nil + "], ai_music_detect=" + nil +
                ", kws=" + nil);

  // A second set replaces every object: each of the first is destroyed once.
  EnhanceFakeSet second;
  second.HandTo(h.get());
  for (const auto& probe : first.probes)
    EXPECT_EQ(probe->destroyed_count(), 1);
  for (const auto& probe : second.probes)
    EXPECT_EQ(probe->destroyed_count(), 0);
  h.reset();
  for (const auto& probe : first.probes)
    EXPECT_EQ(probe->destroyed_count(), 1);
  for (const auto& probe : second.probes)
    EXPECT_EQ(probe->destroyed_count(), 1);
}

TEST(AudioEnhanceTest, ConfigLogLinesAreRenderedWhole) {
  ScopedRuvoLogCapture log;
  ScopedEnhance h = MakeEnhance();
  const RuvoDelayConfig delay = {120.5f, 0.25f};
  const RuvoAecConfig aec = {1, 2, -1, 0, 1, 0, kModelPath, kProtoPath, 4};
  const RuvoAnsConfig ans = {7, 1, kModelPath, kProtoPath, 0.125f, 1};
  const RuvoAgcConfig agc = {2, 1, 0.0f};
  const RuvoAivadConfig aivad = {1, 2, kModelPath, kProtoPath};
  const RuvoMonoCoreConfig mono = {1};
  const RuvoMusicDetectConfig music = {1, kModelPath, kProtoPath};
  const RuvoKwsConfig kws = {-1, kModelPath, kProtoPath};
  struct Case {
    int request;
    const void* record;
    const char* config;  // NULL: no line
  };
  const Case kCases[] = {
      {100, &delay, "[delay_ms=120.500000, delay_confidence=0.250000]"},
      {101, &aec, "[aec_enable=1, aec_nlp_level=2, convergence_mute_enable=1, aiec_version=4]"},
      {102, &ans, "[ans_level=7, ains_farfield_threshold=0.125000]"},
      {103, &agc, "[agc_level=2, mode=1]"},
      {301, &aivad, nullptr},
      {302, &mono, nullptr},
      {304, &music, "[asd_mode=1]"},
      {305, &kws, "[kws_mode=-1]"},
      {200, &delay, nullptr},
      {999, &delay, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request);
    log.Clear();
    RuvoAudioEnhance_SetConfig(h.get(), c.request, c.record);
    const auto lines = log.lines();
    if (!c.config) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].code, RUVO_LOG_ORDINARY);
    EXPECT_EQ(lines[0].text, "RuvoAudioEnhance_SetConfig: request " +
                                 std::to_string(c.request) + ", config " + c.config);
  }

  // Every pointer of the filter record that the line shows, in its place.
  EnhanceFakeSet fakes;
  log.Clear();
  fakes.HandTo(h.get());
  const RuvoAiFilterObjects& o = fakes.objects;
  auto pair = [](void* const* p, const char* separator) {
    return "{" + EnhancePointerText(p[0]) + separator + EnhancePointerText(p[1]) + "}";
  };
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text,
            "RuvoAudioEnhance_SetConfig: request 303, config [aiec_60m_amdf=" +
                pair(o.aiec_60m_amdf, ", ") + ", aiec_95m_amdf=" + pair(o.aiec_95m_amdf, ",") +
                ", aiec_95m_mdf=" + pair(o.aiec_95m_mdf, ",") +
                ", aiec_105m_mdf=" + pair(o.aiec_105m_mdf, ",") +
                ", aiec_80m_smdf=" + pair(o.aiec_80m_smdf, ",") +
                ",ains_dccrn=" + pair(o.ains_dccrn, ",") +
                ", ains_percepnet=" + pair(o.ains_percepnet, ",") +
                ", aivad=" + EnhancePointerText(o.aivad) + ", aivad2=" +
                EnhancePointerText(o.aivad2) + "], ai_music_detect=" +
                EnhancePointerText(o.ai_music_detect) + ", kws=" + EnhancePointerText(o.kws));
}

void EnhanceDelegateLine(void* context, int /*code*/, const char* text) {
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

TEST(AudioEnhanceTest, NullHandleOrRecordDoesNothingExceptTheLogDelegate) {
  ScopedRuvoLogCapture log;  // puts the previous delegate back at the end
  std::vector<std::string> lines;  // what the delegate of request 300 receives
  ScopedEnhance h = MakeEnhance();
  const RuvoAgcConfig agc = {1, 1, 0.0f};
  const RuvoAecConfig aec = {1, 2, -1, 0, 1, 0, nullptr, nullptr, 0};
  const RuvoAnsConfig ans = {2, 1, nullptr, nullptr, 0.0f, 0};
  const RuvoMonoCoreConfig mono = {1};
  const RuvoAiFilterObjects objects = {};
  const RuvoKwsConfig kws = {0, nullptr, nullptr};
  log.Clear();
  struct Case {
    int request;
    const void* record;
  };
  for (const Case c : {Case{101, &aec}, Case{102, &ans}, Case{103, &agc}, Case{302, &mono},
                       Case{303, &objects}, Case{305, &kws}}) {
    SCOPED_TRACE(c.request);
    RuvoAudioEnhance_SetConfig(nullptr, c.request, c.record);
    RuvoAudioEnhance_SetConfig(h.get(), c.request, nullptr);
  }
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(h->aec_enable, 0);
  EXPECT_EQ(h->ans_level, -1);
  EXPECT_EQ(h->agc_enable, 0);
  EXPECT_EQ(h->mono_core_select, -1);
  EXPECT_EQ(h->kws_mode, -1);

  RuvoAgcConfig read = {-5, -5, 0.0f};
  RuvoAudioEnhance_GetConfig(nullptr, RUVO_ENHANCE_REQUEST_AGC, &read);
  RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_AGC, nullptr);
  RuvoAudioEnhance_GetConfig(h.get(), 301, &read);
  EXPECT_EQ(read.agc_level, -5);
  EXPECT_EQ(read.mode, -5);

  // Request 300 needs no handle; its own line already goes to the new
  // delegate.
  const RuvoLogDelegateConfig delegate = {&EnhanceDelegateLine, &lines};
  RuvoAudioEnhance_SetConfig(nullptr, RUVO_ENHANCE_REQUEST_LOG_DELEGATE, &delegate);
  RuvoLogDelegate callback = nullptr;
  void* context = nullptr;
  RuvoLog_GetDelegate(&callback, &context);
  EXPECT_EQ(callback, &EnhanceDelegateLine);
  EXPECT_EQ(context, &lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "RuvoAudioEnhance_SetConfig: request 300, config [log_delegate=" +
                          EnhancePointerText(reinterpret_cast<void*>(&EnhanceDelegateLine)) +
                          "]");
  // A NULL record installs nothing.
  RuvoAudioEnhance_SetConfig(nullptr, RUVO_ENHANCE_REQUEST_LOG_DELEGATE, nullptr);
  RuvoLog_GetDelegate(&callback, &context);
  EXPECT_EQ(callback, &EnhanceDelegateLine);
}

TEST(AudioEnhanceTest, StatusWritesEveryValueAndResetClearsTheProbabilities) {
  ScopedEnhance h = MakeEnhance();
  EnhanceFakeSet fakes;
  fakes.HandTo(h.get());
  const RuvoAgcConfig agc = {1, 0, 4.0f};
  RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AGC, &agc);
  h->speech_probability = 0.75f;
  h->music_probability = 0.5f;
  h->kws_score = 0.625f;

  RuvoEnhanceStatus status;
  memset(&status, 0xff, sizeof(status));
  RuvoAudioEnhance_GetConfig(nullptr, RUVO_ENHANCE_REQUEST_STATUS, &status);
  RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_STATUS, nullptr);
  const uint32_t* words = reinterpret_cast<const uint32_t*>(&status);
  for (size_t i = 0; i < 2072; ++i)
    ASSERT_EQ(words[i], 0xffffffffu) << "value " << i;

  RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_STATUS, &status);
  for (size_t i = 0; i < 2072; ++i)
    ASSERT_NE(words[i], 0xffffffffu) << "value " << i;
  EXPECT_NEAR(status.agc_gain_db, 4.0f, 0.01f);
  EXPECT_EQ(status.speech_probability, 0.75f);
  EXPECT_EQ(status.music_probability, 0.5f);
  EXPECT_EQ(status.kws_score, 0.625f);

  // Echo detected in soundcard mode stays detected through a reset, and so
  // does the keyword score.
  for (int i = 0; i < 150; ++i)
    RuvoSoundcardModeEchoDetector_PushDelayInfo(h->echo_detector, 1, 0.5f);
  RuvoAudioEnhance_ResetAecAnsState(h.get(), 1);
  memset(&status, 0xff, sizeof(status));
  RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_STATUS, &status);
  EXPECT_EQ(status.speech_probability, -1.0f);
  EXPECT_EQ(status.music_probability, -1.0f);
  EXPECT_EQ(status.kws_score, 0.625f);
  uint8_t detected = 0;
  RuvoSoundcardModeEchoDetector_GetDetected(h->echo_detector, &detected);
  EXPECT_EQ(detected, 1);
  // The AI detectors were reset too.
  for (FakeAiFilterProbe* probe : {&fakes.aivad(), &fakes.aivad2(), &fakes.music(), &fakes.kws()})
    EXPECT_EQ(probe->CallCount("Reset"), 1);
}

TEST(AudioEnhanceTest, DelayRequestSeedsTheEstimate) {
  ScopedEnhance h = MakeEnhance();
  const RuvoDelayConfig seed = {100.0f, 0.9f};
  RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_DELAY, &seed);
  RuvoDelayConfig read = {-1.0f, -1.0f};
  RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_DELAY, &read);
  float delay_ms = 0.0f;
  float confidence = 0.0f;
  RuvoDelayAligner_GetDelay(h->delay_aligner, &delay_ms);
  RuvoDelayAligner_GetDelayConfidence(h->delay_aligner, &confidence);
  EXPECT_EQ(read.delay_ms, delay_ms);
  EXPECT_EQ(read.delay_confidence, confidence);
  EXPECT_NEAR(read.delay_ms, 100.0f, 0.5f);
}

}  // namespace
