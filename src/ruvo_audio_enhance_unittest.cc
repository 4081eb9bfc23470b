/*
 * Tests the audio-enhancement handle through its C API with GoogleTest: creation and freeing,
 * every configuration request, reading settings back, and frame processing. Most tests create a
 * handle with MakeEnhance inside a scoped owner. Many then hand it a full set of fake AI filters
 * whose probes record each call. A config record goes through SetConfig, and the test checks the
 * handle's fields, its cores' getters and what the fakes received. Processing tests build
 * synthetic tone or echo-scenario frames and push the far end before each near frame. They compare
 * the output with an expected copy, with a twin gain control or with a second handle. Log capture
 * and allocation counting from the test helpers observe the side effects.
 */
#include "src/ruvo_audio_enhance.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/aecns/post_processor_internal.h"
#include "src/aecns/ruvo_aecns_impl_internal.h"
#include "src/common/ruvo_cpu.h"
#include "src/ruvo_audio_enhance_internal.h"
#include "testing/dsp/echo_scenario.h"
#include "testing/dsp/fake_ai_filters.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace {

using tamrel::test::FakeAiFilterKind;
using tamrel::test::FakeAiFilterProbe;
using tamrel::test::ScopedRuvoLogCapture;
using ScopedEnhance = tamrel::test::RuvoScoped<RuvoAudioEnhance, RuvoAudioEnhance_Free>;

// Only compared as text against the paths the fakes record, so the tests can tell which slot each
// path reached.
constexpr char kModelPath[] = "/models/weights.bin";
constexpr char kProtoPath[] = "/models/graph.params";

// Formats with %p into a 32-byte buffer. The expected log lines match only if the library renders
// pointers the same way, null included, so even null is printed here rather than written out.
std::string EnhancePointerText(const void* pointer) {
  char text[32];
  snprintf(text, sizeof(text), "%p", pointer);
  return text;
}

// Builds the "[addr=<pointer>] <function>" prefix that the handle's lifecycle lines carry, for
// example the text of a handle pointer followed by "RuvoAudioEnhance_Create".
std::string EnhanceAddressLine(const void* handle, const char* function) {
  return "[addr=" + EnhancePointerText(handle) + "] " + function;
}

// Defaults to use_32k 0, linear filter type 1 and low-power delay 0. A refused create leaves the
// owner holding null, which the tests compare with nullptr.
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
  // Zero-initialised. The constructor fills it as 26 consecutive void* entries, so the record's
  // layout must be exactly that many pointers in the order the accessors below assume.
  RuvoAiFilterObjects objects = {};

  // Builds one probe and one fake per entry, choosing the fake's kind from the entry's index.
  EnhanceFakeSet() {
    void** entries = reinterpret_cast<void**>(&objects);
    // Kinds by index: 0 to 13 echo cancellation, 14 and 15 DCCRN, 16 to 21 AINS, the rest plain AI
    // filters. For example, i = 17 gives kAins, the percepnet fake of core 1.
    for (int i = 0; i < 26; ++i) {
      FakeAiFilterKind kind = FakeAiFilterKind::kAiFilter;
      if (i < 14)
        kind = FakeAiFilterKind::kAiec;
      else if (i < 16)
        kind = FakeAiFilterKind::kAinsDccrn;
      else if (i < 22)
        kind = FakeAiFilterKind::kAins;
      // Shared, so the probe outlives its fake and still reports calls and destroyed_count after
      // the handle has destroyed the fake.
      auto probe = std::make_shared<FakeAiFilterProbe>(kind);
      probes.push_back(probe);
      switch (kind) {
        case FakeAiFilterKind::kAiec:
          // release gives up the unique owner. The raw pointer in the record is what HandTo passes
          // over to the handle.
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

  // Echo-cancellation pairs sit two per version, so pair 0, core 1 is entry 1 and pair 3, core 0
  // is entry 6.
  FakeAiFilterProbe& aiec(int pair, int core) { return *probes[2 * pair + core]; }
  // The accessors below repeat the fixed offsets of the constructor's index ranges. They must
  // change together with the record's order.
  FakeAiFilterProbe& dccrn(int core) { return *probes[14 + core]; }
  FakeAiFilterProbe& percepnet(int core) { return *probes[16 + core]; }
  FakeAiFilterProbe& df2_asr(int core) { return *probes[18 + core]; }
  FakeAiFilterProbe& df2_meeting(int core) { return *probes[20 + core]; }
  FakeAiFilterProbe& aivad() { return *probes[22]; }
  FakeAiFilterProbe& aivad2() { return *probes[23]; }
  FakeAiFilterProbe& music() { return *probes[24]; }
  FakeAiFilterProbe& kws() { return *probes[25]; }

  // Sends the whole record as the AI-filter request. A second call with the same pointers is shown
  // below to destroy nothing.
  void HandTo(RuvoAudioEnhance* handle) {
    RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_AI_FILTERS, &objects);
  }
  // Called after HandTo or between cases so the later expectations count only the calls caused by
  // the request under test.
  void ClearCalls() {
    for (auto& probe : probes)
      probe->ClearCalls();
  }
};

// The paths the last SetModelFilePath of a fake received, or {} without one.
std::vector<std::string> EnhanceLastModelPaths(const FakeAiFilterProbe& probe) {
  // Scans every recorded call and keeps overwriting, so a later SetModelFilePath replaces the
  // texts of an earlier one.
  std::vector<std::string> paths;
  for (const auto& call : probe.calls()) {
    if (call.operation == "SetModelFilePath")
      paths = call.texts;
  }
  return paths;
}

// The value of the last SetEnabled a fake received, -99 without one.
int EnhanceLastEnabled(const FakeAiFilterProbe& probe) {
  // -99 cannot be a real enabled value, so "never told" stays distinct from an explicit
  // SetEnabled(0).
  int enabled = -99;
  for (const auto& call : probe.calls()) {
    if (call.operation == "SetEnabled")
      enabled = static_cast<int>(call.values[0]);
  }
  return enabled;
}

// Checks, for each case, every field's initial value, that every part was created, and the exact
// log lines of Create and Free.
TEST(AudioEnhanceTest, CreatesEveryPartWithTheInitialValuesAndLogs) {
  // Only the length of the version text is pinned, not its content.
  EXPECT_EQ(strlen(RuvoAudioEnhance_GetVersion()), 9u);
  struct Case {
    int use_32k;
    int linear_filter_type;
    int low_power_delay;
  };
  // Covers linear filter types 0, 1 and 2 across both rate settings and both low-power settings.
  const Case kCases[] = {{0, 0, 0}, {1, 1, 1}, {0, 2, 1}, {1, 2, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.use_32k << " " << c.linear_filter_type);
    ScopedRuvoLogCapture log;
    RuvoAudioEnhance* h = RuvoAudioEnhance_Create(c.use_32k, c.linear_filter_type,
                                                  c.low_power_delay);
    ASSERT_NE(h, nullptr);
    // -1 marks the levels and modes as not yet configured. The probabilities start at -1.0, the
    // value the status tests show again after a reset.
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
    // All fifteen internal parts must exist after a successful create, including both cores, both
    // AI VADs and both channel gains.
    const void* parts[] = {h->delay_aligner,    h->echo_detector,    h->input_converter,
                           h->output_converter, h->cores[0],         h->cores[1],
                           h->vad,              h->aivad[0],         h->aivad[1],
                           h->music_detector,   h->kws,              h->channel_gains[0],
                           h->channel_gains[1], h->agc_adaptive,     h->agc_ebur128};
    for (const void* part : parts)
      EXPECT_NE(part, nullptr);

    // Both resets, then the create line, last.
    const auto lines = log.lines();
    // Create runs both state resets before it logs its own line, so its line is last, preceded by
    // the AEC/ANS reset and then the AGC reset.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3].text,
              EnhanceAddressLine(h, "RuvoAudioEnhance_ResetAecAnsState"));
    EXPECT_EQ(lines[lines.size() - 2].text,
              EnhanceAddressLine(h, "RuvoAudioEnhance_ResetAgcState"));
    EXPECT_EQ(lines.back().text, EnhanceAddressLine(h, "RuvoAudioEnhance_Create"));
    EXPECT_EQ(lines.back().code, RUVO_LOG_ORDINARY);

    // Cleared so that Free's single line is counted on its own.
    log.Clear();
    RuvoAudioEnhance_Free(h);
    ASSERT_EQ(log.lines().size(), 1u);
    // h is only formatted here, not dereferenced, after the free.
    EXPECT_EQ(log.lines()[0].text, EnhanceAddressLine(h, "RuvoAudioEnhance_Free"));
  }
}

// Filter types outside 0 to 2 must be refused. Null handles must be tolerated by Free and by both
// resets.
TEST(AudioEnhanceTest, NullHandlesAndBadFilterTypes) {
  ScopedRuvoLogCapture log;
  for (int type : {-1, 3}) {
    // The refused create returns null, so the scoped owner has nothing to free. The count covers
    // only what happens inside the lambda.
    const uint64_t allocations =
        tamrel::test::RuvoAllocationsDuring([&] { EXPECT_EQ(MakeEnhance(0, type), nullptr); });
    // Only the refusal's line.
    EXPECT_EQ(allocations, 1u);
  }
  log.Clear();
  // Three null calls produce two lines: Free and the AEC/ANS reset log with a null address, while
  // the AGC reset logs nothing.
  RuvoAudioEnhance_Free(nullptr);
  RuvoAudioEnhance_ResetAecAnsState(nullptr, 1);
  RuvoAudioEnhance_ResetAgcState(nullptr);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, EnhanceAddressLine(nullptr, "RuvoAudioEnhance_Free"));
  EXPECT_EQ(lines[1].text, EnhanceAddressLine(nullptr, "RuvoAudioEnhance_ResetAecAnsState"));
}

// One rate per test: a Create per allocation is slow under the sanitizers.
class AudioEnhanceAllocationTest : public ::testing::TestWithParam<int> {};

// First counts the allocations of one successful create, then makes each of them fail in turn and
// checks that Create either returns null or still returns a working handle.
TEST_P(AudioEnhanceAllocationTest, EveryAllocationFailureInCreateIsHandled) {
  const int use_32k = GetParam();
  ScopedRuvoLogCapture log;
  uint64_t total = 0;
  {
    // The owner frees the handle at the closing brace, which logs one free line. That is why
    // lines_made subtracts one.
    ScopedEnhance h;
    total = tamrel::test::RuvoAllocationsDuring(
        [&] { h.reset(RuvoAudioEnhance_Create(use_32k, 1, 0)); });
    ASSERT_NE(h, nullptr);
  }
  const size_t lines_made = log.lines().size() - 1;  // without the free line
  // A floor on the count, showing that the counter saw the create's many allocations.
  EXPECT_GT(total, 30u);
  for (uint64_t k = 1; k <= total; ++k) {
    log.Clear();
    RuvoAudioEnhance* h = nullptr;
    {
      // The failure is armed with k only while this Create runs and is disarmed at the brace, so
      // the Free below runs with allocation working.
      tamrel::test::ScopedRuvoAllocationFailure failure(k);
      h = RuvoAudioEnhance_Create(use_32k, 1, 0);
    }
    // A null result is accepted as handled. A non-null one is possible only when the failed
    // allocation was a log line's text, so exactly one line is missing.
    if (h) {
      // Only a log line's text may fail without failing the handle: the
      // line is dropped.
      EXPECT_EQ(log.lines().size(), lines_made - 1) << "allocation " << k << " of " << total;
      RuvoAudioEnhance_Free(h);
    }
  }
}

// Names the instances by rate so a failure shows which rate path was being created.
INSTANTIATE_TEST_SUITE_P(Rates, AudioEnhanceAllocationTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param ? std::string("Use32k") : std::string("Use16k");
                         });

// The first five fields are the request and the filter type. The next three are what the cores
// should hold afterwards. The last says whether pair 0 should receive the model paths.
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

// Each case sends one echo request to a fresh handle with fakes and checks the derived values in
// both cores and in the fakes, then reads the request back.
TEST(AudioEnhanceTest, EchoRequestHandsTheDerivedValuesToBothCores) {
  // Worked rows: type 1 at level 3 gives aiec_amdf 1 and the paths. Type 2 at level 3 gives
  // aiec_amdf 0 but the paths still arrive. Type 0 with echo cancellation off at level 3 reads NLP
  // -1 and gets no paths.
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
    // The filter type comes from the case because it decides whether the AMDF variant is chosen.
    ScopedEnhance h = MakeEnhance(0, c.filter_type);
    EnhanceFakeSet fakes;
    fakes.HandTo(h.get());
    // Positional order: enable, NLP level, soundcard mode, compensation mode, convergence mute,
    // comfort noise floor, model path, proto path, AI echo-cancellation version.
    const RuvoAecConfig config = {c.aec_enable, c.nlp_level,  c.soundcard_mode,
                                  1,            c.mute_enable, 1,
                                  kModelPath,   kProtoPath,   1};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AEC, &config);
    EXPECT_EQ(h->aec_enable, c.aec_enable);
    EXPECT_EQ(h->soundcard_mode, c.soundcard_mode);
    for (int core = 0; core < 2; ++core) {
      SCOPED_TRACE(core);
      // -7 is a value no getter yields, so an unwritten output fails the comparison.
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
      // Only pair 0 is checked, because version 1 was requested.
      EXPECT_EQ(EnhanceLastModelPaths(fakes.aiec(0, core)), expected_paths);
      // The AI echo-cancellation models run only at NLP level 3.
      EXPECT_EQ(EnhanceLastEnabled(fakes.aiec(0, core)), c.nlp == 3 ? 1 : 0);
    }

    // The sentinels show that reading back leaves the model path and the version as the caller set
    // them.
    RuvoAecConfig read = {};
    read.model_file_path = "untouched";
    read.aiec_version = 77;
    RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_AEC, &read);
    EXPECT_EQ(read.aec_enable, c.aec_enable);
    // The read-back NLP level is the derived one. For example, a request of level 2 with echo
    // cancellation off reads back -1.
    EXPECT_EQ(read.aec_nlp_level, c.nlp);
    EXPECT_EQ(read.soundcard_mode, c.soundcard_mode);
    EXPECT_EQ(read.compensation_mode, 1);
    EXPECT_EQ(read.convergence_mute_enable, c.mute);
    EXPECT_EQ(read.comfort_noise_floor, 1);
    EXPECT_STREQ(read.model_file_path, "untouched");
    EXPECT_EQ(read.aiec_version, 77);
  }
}

// The first three fields are the request. The rest are what each core should hold and which AINS
// fake gets the paths and is enabled.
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
  // Worked rows: level 7 with weak 0 leaves classic NS at -1 and weak 1 sets it to 2. Level 5
  // gives classic 0, AINS type 5, DCCRN paths and no AINS enabled. Level 2 or -1 with adaptive 0
  // still gives DCCRN the paths, while adaptive 1 gives none.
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
    // Cleared after the handover so the hand-over itself adds no SetModelFilePath or SetEnabled
    // calls.
    fakes.ClearCalls();
    // Positional order: level, adaptive mode, model path, proto path, far-field threshold 0.25,
    // weak suppression.
    const RuvoAnsConfig config = {c.ans_level, c.adaptive_mode, kModelPath, kProtoPath, 0.25f,
                                  c.weak};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_ANS, &config);
    EXPECT_EQ(h->ans_level, c.ans_level);
    const std::vector<std::string> both = {kModelPath, kProtoPath};
    // The percepnet fake receives the weights path with an empty second path.
    const std::vector<std::string> weights_only = {kModelPath, ""};
    const std::vector<std::string> none;
    for (int core = 0; core < 2; ++core) {
      SCOPED_TRACE(core);
      int ns_level = -7;
      // Reads the classic noise estimator's mode inside each core's post-processor.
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
      // The threshold and weak flag reach these fakes in every case, whatever the level picks.
      EXPECT_EQ(fakes.dccrn(core).far_field_threshold(), 0.25f);
      EXPECT_EQ(fakes.dccrn(core).weak_suppress(), c.weak);
      EXPECT_EQ(fakes.df2_meeting(core).weak_suppress(), c.weak);
    }
  }
}

// Reads the noise request back twice: before any fakes are held, and after both cores hold DCCRN
// fakes with different thresholds.
TEST(AudioEnhanceTest, NoiseReadBackKeepsTheLevelAndTakesTheDccrnThreshold) {
  ScopedEnhance h = MakeEnhance();
  RuvoAnsConfig read = {};
  read.ains_farfield_threshold = 9.0f;
  RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_ANS, &read);
  // No DCCRN filter held: the threshold is left alone.
  EXPECT_EQ(read.ans_level, -1);
  // No DCCRN filter is held yet, so the caller's 9.0 survives.
  EXPECT_EQ(read.ains_farfield_threshold, 9.0f);

  EnhanceFakeSet fakes;
  fakes.HandTo(h.get());
  const RuvoAnsConfig config = {3, 1, kModelPath, kProtoPath, 0.5f, 0};
  RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_ANS, &config);
  // Core 1 reads last.
  RuvoAecAnsCore_SetFarFieldThreshold(h->cores[1], 0.75f);
  read = {};
  // 42 is overwritten, showing that the level is always written back.
  read.ans_level = 42;
  RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_ANS, &read);
  EXPECT_EQ(read.ans_level, 3);
  EXPECT_EQ(read.ains_farfield_threshold, 0.75f);
  // Each core's DCCRN fake is asked exactly once per read.
  EXPECT_EQ(fakes.dccrn(1).CallCount("GetFarFieldThreshold"), 1);
  EXPECT_EQ(fakes.dccrn(0).CallCount("GetFarFieldThreshold"), 1);
}

// Checks that the gain request sets the stage's enable and mode, passes the gain to the adaptive
// control, and refuses levels outside -1 to 2 without changing anything.
TEST(AudioEnhanceTest, GainRequestSetsTheStageAndRefusesUnknownLevels) {
  ScopedRuvoLogCapture log;
  ScopedEnhance h = MakeEnhance();
  // Level 1, mode 2, starting gain 6 dB.
  const RuvoAgcConfig on = {1, 2, 6.0f};
  RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AGC, &on);
  EXPECT_EQ(h->agc_enable, 1);
  EXPECT_EQ(h->agc_mode, 2);
  RuvoAgcConfig read = {};
  RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_AGC, &read);
  EXPECT_EQ(read.agc_level, 1);
  EXPECT_EQ(read.mode, 2);
  float gain_db = 0.0f;
  // The gain is checked with a tolerance rather than exactly.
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
    // The refusal names request 103, the gain request, and lists the allowed levels.
    EXPECT_EQ(log.lines()[0].text,
              "RuvoAudioEnhance_SetConfig: request 103 refused, agc_level " +
                  std::to_string(level) + " is not -1, 0, 1 or 2");
  }
}

// One handle with fakes takes each detector's modes in turn. Each step clears the calls so only
// that request's SetEnabled and SetModelFilePath are seen.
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
    // Sub-mode 1 is sent each time and is stored as given, whatever the mode.
    const RuvoAivadConfig config = {c.mode, 1, kModelPath, kProtoPath};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AIVAD, &config);
    EXPECT_EQ(h->aivad_mode, c.mode);
    EXPECT_EQ(h->aivad_sub_mode, 1);
    // Both AI VAD fakes are switched together, so enabling never picks just one.
    for (FakeAiFilterProbe* probe : {&fakes.aivad(), &fakes.aivad2()}) {
      EXPECT_EQ(EnhanceLastEnabled(*probe), c.enabled);
      EXPECT_EQ(EnhanceLastModelPaths(*probe), c.enabled ? both : none);
    }
  }
}

// The same handle takes each value in turn, so each case also shows that the previous standby is
// cleared. For example, going from 0 to 2 releases core 1.
TEST(AudioEnhanceTest, MonoCoreRequestPutsTheOtherCoreInStandby) {
  ScopedEnhance h = MakeEnhance();
  struct Case {
    int value;
    int standby0;
    int standby1;
  };
  // Value 1 parks core 0, value 0 parks core 1, and any other value parks neither.
  for (const Case c : {Case{1, 1, 0}, Case{0, 0, 1}, Case{2, 0, 0}, Case{-1, 0, 0}}) {
    SCOPED_TRACE(c.value);
    const RuvoMonoCoreConfig config = {c.value};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_MONO_CORE, &config);
    EXPECT_EQ(h->mono_core_select, c.value);
    EXPECT_EQ(h->cores[0]->standby, c.standby0);
    EXPECT_EQ(h->cores[1]->standby, c.standby1);
  }
}

// Checks the handle's ownership of the fakes. Repeating the same set destroys nothing, an all-null
// record destroys nothing, a new set destroys each old fake once, and freeing the handle destroys
// the set it holds.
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
  // Null entries do not replace the held objects, so no fake of the first set is destroyed.
  RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AI_FILTERS, &empty);
  for (const auto& probe : first.probes)
    EXPECT_EQ(probe->destroyed_count(), 0);
  const std::string nil = EnhancePointerText(nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  // The expected text is built up exactly as the library writes it, so every space and comma must
  // match.
  EXPECT_EQ(log.lines()[0].text,
            "RuvoAudioEnhance_SetConfig: request 303, config [aiec_60m_amdf={" + nil + ", " + nil +
                "}, aiec_95m_amdf={" + nil + "," + nil + "}, aiec_95m_mdf={" + nil + "," + nil +
                "}, aiec_105m_mdf={" + nil + "," + nil + "}, aiec_80m_smdf={" + nil + "," + nil +
                "},ains_dccrn={" + nil + "," + nil + "}, ains_percepnet={" + nil + "," + nil +
                "}, aivad=" + nil + ", aivad2=" + nil + "], ai_music_detect=" + nil +
                ", kws=" + nil);

  // A second set replaces every object: each of the first is destroyed once.
  EnhanceFakeSet second;
  // Every entry of the second set differs from the first, so each first fake is destroyed once on
  // replacement.
  second.HandTo(h.get());
  for (const auto& probe : first.probes)
    EXPECT_EQ(probe->destroyed_count(), 1);
  for (const auto& probe : second.probes)
    EXPECT_EQ(probe->destroyed_count(), 0);
  // Freeing the handle destroys only the set it holds. The first set's counts stay at 1.
  h.reset();
  for (const auto& probe : first.probes)
    EXPECT_EQ(probe->destroyed_count(), 1);
  for (const auto& probe : second.probes)
    EXPECT_EQ(probe->destroyed_count(), 1);
}

// For each request, the exact ordinary-level line SetConfig writes, or no line for requests that
// log nothing and for unknown numbers.
TEST(AudioEnhanceTest, ConfigLogLinesAreRenderedWhole) {
  ScopedRuvoLogCapture log;
  ScopedEnhance h = MakeEnhance();
  const RuvoDelayConfig delay = {120.5f, 0.25f};
  // aiec_version 4 appears in the line even though this handle's filter type is 1.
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
  // Requests 301 and 302 log nothing here. 200 and 999 are not requests the handle knows and are
  // ignored silently.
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
  // Refers to the record that still holds the pointer values handed over. Only their text is used.
  const RuvoAiFilterObjects& o = fakes.objects;
  // Takes the separator because the first pair is written with ", " and the others with ",".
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

// The log code is ignored. The context must be a std::vector<std::string>, which collects each
// line's text.
void EnhanceDelegateLine(void* context, int /*code*/, const char* text) {
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// Null handles and null records must neither change state nor log. Request 300 is the exception:
// it works without a handle.
TEST(AudioEnhanceTest, NullHandleOrRecordDoesNothingExceptTheLogDelegate) {
  ScopedRuvoLogCapture log;  // puts the previous delegate back at the end
  std::vector<std::string> lines;  // what the delegate of request 300 receives
  // Declared after lines, so the handle is freed first and its free line reaches the delegate
  // while lines still exists.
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
  // Each request is tried once with a null handle and once with a null record.
  for (const Case c : {Case{101, &aec}, Case{102, &ans}, Case{103, &agc}, Case{302, &mono},
                       Case{303, &objects}, Case{305, &kws}}) {
    SCOPED_TRACE(c.request);
    RuvoAudioEnhance_SetConfig(nullptr, c.request, c.record);
    RuvoAudioEnhance_SetConfig(h.get(), c.request, nullptr);
  }
  // No line at all: both null checks come before any logging.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(h->aec_enable, 0);
  EXPECT_EQ(h->ans_level, -1);
  EXPECT_EQ(h->agc_enable, 0);
  EXPECT_EQ(h->mono_core_select, -1);
  EXPECT_EQ(h->kws_mode, -1);

  // -5 sentinels show that neither null call nor the unanswered request 301 writes into the
  // record.
  RuvoAgcConfig read = {-5, -5, 0.0f};
  RuvoAudioEnhance_GetConfig(nullptr, RUVO_ENHANCE_REQUEST_AGC, &read);
  RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_AGC, nullptr);
  RuvoAudioEnhance_GetConfig(h.get(), 301, &read);
  EXPECT_EQ(read.agc_level, -5);
  EXPECT_EQ(read.mode, -5);

  // Request 300 needs no handle; its own line already goes to the new
  // delegate.
  const RuvoLogDelegateConfig delegate = {&EnhanceDelegateLine, &lines};
  // The delegate is installed before this request's own line is written, so that line already
  // reaches the new delegate.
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

// Checks that the status request leaves the record untouched on null input, writes every word
// otherwise, and that an AEC/ANS reset clears the speech and music probabilities but keeps the
// keyword score and soundcard echo detection.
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
  // All-ones bytes make any word the status read does not write visible as 0xffffffff.
  memset(&status, 0xff, sizeof(status));
  RuvoAudioEnhance_GetConfig(nullptr, RUVO_ENHANCE_REQUEST_STATUS, &status);
  RuvoAudioEnhance_GetConfig(h.get(), RUVO_ENHANCE_REQUEST_STATUS, nullptr);
  const uint32_t* words = reinterpret_cast<const uint32_t*>(&status);
  // Walks the record as 32-bit words. The same count is used below for the written case.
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
  // The reset puts both probabilities back to -1.0, their initial value.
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

// Seeds the delay aligner through the delay request and checks that reading back returns the
// aligner's own estimate and confidence.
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
  // Read-back matches the aligner's getters exactly. Only the seed itself is allowed a 0.5 ms
  // tolerance.
  EXPECT_EQ(read.delay_ms, delay_ms);
  EXPECT_EQ(read.delay_confidence, confidence);
  EXPECT_NEAR(read.delay_ms, 100.0f, 0.5f);
}

// A frame of a tone at `dbfs`, `channels` interleaved (the right channel at
// half the frequency), starting at sample `offset` of the tone.
std::vector<int16_t> EnhanceToneFrame(int rate, int channels, int samples, double dbfs,
                                      size_t offset) {
  // Interleaved: sample i of channel c is at i * channels + c.
  std::vector<int16_t> frame(static_cast<size_t>(samples) * channels);
  // Peak amplitude from dBFS. For example, -30 dBFS gives 32768 × 10^-1.5 ≈ 1036 and -20 dBFS
  // gives about 3277.
  const double amplitude = 32768.0 * std::pow(10.0, dbfs / 20.0);
  for (int i = 0; i < samples; ++i) {
    // Time counts from the tone's start, so passing offset k × samples continues the phase across
    // consecutive frames.
    const double t = static_cast<double>(offset + i) / rate;
    for (int c = 0; c < channels; ++c) {
      const double f = c == 0 ? 440.0 : 220.0;
      // Callers stay at or below -20 dBFS, so the rounded peaks stay well inside int16.
      frame[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * f * t)));
    }
  }
  return frame;
}

void EnhanceSetAgc(RuvoAudioEnhance* h, int level, int mode, float gain) {
  const RuvoAgcConfig config = {level, mode, gain};
  RuvoAudioEnhance_SetConfig(h, RUVO_ENHANCE_REQUEST_AGC, &config);
}

void EnhanceSetAec(RuvoAudioEnhance* h, int enable, int nlp, int soundcard_mode) {
  // Every other field is zero and both model paths are null.
  const RuvoAecConfig config = {enable, nlp, soundcard_mode, 0, 0, 0, nullptr, nullptr, 0};
  RuvoAudioEnhance_SetConfig(h, RUVO_ENHANCE_REQUEST_AEC, &config);
}

void EnhanceSetAns(RuvoAudioEnhance* h, int level) {
  // Adaptive mode 1, no paths, threshold 0 and no weak suppression.
  const RuvoAnsConfig config = {level, 1, nullptr, nullptr, 0.0f, 0};
  RuvoAudioEnhance_SetConfig(h, RUVO_ENHANCE_REQUEST_ANS, &config);
}

// Only 20 ms frames at 16, 32, 44.1 or 48 kHz with one or two channels are processed. For example,
// 44100 takes exactly 882 samples and rejects 881 and 883. 8 kHz, 22.05 kHz and three channels are
// refused even at 20 ms.
TEST(AudioEnhanceProcessTest, AcceptsOnlyWholeFramesWithAFunctionOn) {
  struct Case {
    int rate;
    int channels;
    int samples;
    bool processed;
  };
  const Case kCases[] = {
      {44100, 2, 882, true}, {44100, 2, 881, false}, {44100, 2, 883, false},
      {16000, 1, 320, true}, {48000, 2, 960, true},  {32000, 1, 640, true},
      {8000, 1, 160, false}, {48000, 3, 960, false}, {22050, 1, 441, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " x " << c.samples);
    ScopedEnhance h = MakeEnhance();
    // Only the gain control, with a starting gain of 6 dB.
    EnhanceSetAgc(h.get(), 1, 0, 6.0f);
    const std::vector<int16_t> input = EnhanceToneFrame(c.rate, c.channels, c.samples, -30.0, 0);
    std::vector<int16_t> frame = input;
    RuvoAudioEnhance_Process(h.get(), frame.data(), c.rate, c.channels, c.samples);
    // A 6 dB starting gain on a -30 dBFS tone changes the samples, so "changed" means "processed".
    EXPECT_EQ(frame != input, c.processed);
  }
  // Every function off: untouched, however valid.
  ScopedEnhance h = MakeEnhance();
  const std::vector<int16_t> input = EnhanceToneFrame(48000, 2, 960, -30.0, 0);
  std::vector<int16_t> frame = input;
  RuvoAudioEnhance_Process(h.get(), frame.data(), 48000, 2, 960);
  EXPECT_EQ(frame, input);
  // Null handle and null frame are called only to show they return.
  RuvoAudioEnhance_Process(nullptr, frame.data(), 48000, 2, 960);
  RuvoAudioEnhance_Process(h.get(), nullptr, 48000, 2, 960);
}

// Each case pushes one far frame and checks the aligner's near ring to see whether it was
// accepted.
TEST(AudioEnhanceProcessTest, DropsFarEndThatFailsItsChecks) {
  // The aligner drops near frames until the first far push arrives, so its
  // near ring shows whether a push got through.
  struct Case {
    int aec_enable;
    int rate;
    int channels;
    int samples;
    bool accepted;
  };
  // Up to 8 channels are accepted and 9 are not. Echo cancellation off refuses the push. 11025 Hz
  // takes 220 samples, 11025 / 50 rounded down. 959 samples at 48 kHz and a zero rate are refused.
  const Case kCases[] = {
      {1, 48000, 8, 960, true},  {1, 48000, 9, 960, false}, {0, 48000, 2, 960, false},
      {1, 11025, 1, 220, true},  {1, 48000, 1, 959, false}, {1, 0, 1, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.aec_enable << " " << c.rate << " " << c.channels);
    ScopedEnhance h = MakeEnhance();
    EnhanceSetAec(h.get(), c.aec_enable, 1, -1);
    EnhanceSetAgc(h.get(), 1, 0, 0.0f);
    // At least one sample per channel, so the zero-sample case still passes a valid buffer.
    std::vector<int16_t> far(static_cast<size_t>(c.channels) * std::max(c.samples, 1), 1000);
    RuvoAudioEnhance_PushFarend(h.get(), far.data(), c.rate, c.channels, c.samples);
    std::vector<int16_t> near = EnhanceToneFrame(48000, 1, 960, -30.0, 0);
    RuvoAudioEnhance_Process(h.get(), near.data(), 48000, 1, 960);
    // The near ring fills only after a far push got through, so a non-empty ring means the push
    // was accepted.
    EXPECT_EQ(RuvoDelayAligner_GetNearAvailable(h->delay_aligner) > 0, c.accepted);
  }
}

// With only the gain stage on, a 640-sample frame at 32 kHz must equal a standalone adaptive gain
// control run on its two 320-sample halves.
TEST(AudioEnhanceProcessTest, GainControlAloneRunsTheAdaptiveControlOnTwoHalves) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    ScopedEnhance h = MakeEnhance();
    EnhanceSetAgc(h.get(), 1, 0, 6.0f);
    // A second adaptive control with the same level and starting gain, used as the reference.
    tamrel::test::RuvoScoped<RuvoAgcAdaptive, RuvoAgcAdaptive_Free> twin(RuvoAgcAdaptive_Create());
    RuvoAgcAdaptive_SetLevel(twin.get(), 1);
    RuvoAgcAdaptive_SetGain(twin.get(), 6.0f);
    for (int k = 0; k < 50; ++k) {
      std::vector<int16_t> frame = EnhanceToneFrame(32000, channels, 640, -35.0, k * 640u);
      std::vector<int16_t> expected = frame;
      // -1 per frame, because no VAD runs in this handle and the gain control sees no probability.
      RuvoAgcAdaptive_SetSpeechProbability(twin.get(), -1.0f);
      RuvoAgcAdaptive_Process(twin.get(), expected.data(), 32000, channels, 320);
      RuvoAgcAdaptive_Process(twin.get(), expected.data() + 320 * channels, 32000, channels, 320);
      RuvoAudioEnhance_Process(h.get(), frame.data(), 32000, channels, 640);
      // Bit-exact over 50 frames, so state carried between frames must match as well.
      ASSERT_EQ(frame, expected) << "frame " << k;
    }
    EXPECT_EQ(h->speech_probability, -1.0f);
  }
}

// Marks echo as detected in soundcard mode, as 150 confident frames would.
void EnhanceDetectEcho(RuvoAudioEnhance* h) {
  for (int i = 0; i < 150; ++i)
    RuvoSoundcardModeEchoDetector_PushDelayInfo(h->echo_detector, 1, 0.5f);
}

// In soundcard mode 0 the frames pass unchanged until echo is detected, although the VAD still
// runs. After detection the cores run, and stereo output is identical in both channels.
TEST(AudioEnhanceProcessTest, SoundcardModeZeroPassesUntilEchoIsDetected) {
  ScopedEnhance h = MakeEnhance();
  EnhanceSetAec(h.get(), 1, 1, 0);
  EnhanceSetAns(h.get(), 2);
  EnhanceSetAgc(h.get(), 1, 0, 6.0f);
  const RuvoAivadConfig vad = {0, 2, nullptr, nullptr};
  RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AIVAD, &vad);
  for (int k = 0; k < 20; ++k) {
    const std::vector<int16_t> far = EnhanceToneFrame(48000, 2, 960, -20.0, k * 960u);
    RuvoAudioEnhance_PushFarend(h.get(), far.data(), 48000, 2, 960);
    const std::vector<int16_t> input = EnhanceToneFrame(48000, 2, 960, -30.0, k * 960u);
    std::vector<int16_t> frame = input;
    // -5 before each frame shows that the VAD writes a new probability even while the audio passes
    // unchanged.
    h->speech_probability = -5.0f;
    RuvoAudioEnhance_Process(h.get(), frame.data(), 48000, 2, 960);
    ASSERT_EQ(frame, input) << "frame " << k;
    EXPECT_NE(h->speech_probability, -5.0f);
  }
  // Detected: one core on the averaged signal, both channels equal.
  EnhanceDetectEcho(h.get());
  for (int k = 20; k < 40; ++k) {
    const std::vector<int16_t> far = EnhanceToneFrame(48000, 2, 960, -20.0, k * 960u);
    RuvoAudioEnhance_PushFarend(h.get(), far.data(), 48000, 2, 960);
    std::vector<int16_t> frame = EnhanceToneFrame(48000, 2, 960, -30.0, k * 960u);
    RuvoAudioEnhance_Process(h.get(), frame.data(), 48000, 2, 960);
    for (int i = 0; i < 960; ++i)
      ASSERT_EQ(frame[2 * i], frame[2 * i + 1]) << "frame " << k << " sample " << i;
  }
}

// In soundcard mode 1 noise suppression runs from the start, but the cores keep echo cancellation
// off until detection. One frame after detection both cores have it on.
TEST(AudioEnhanceProcessTest, SoundcardModeOneKeepsEchoCancellationOffUntilDetected) {
  ScopedEnhance h = MakeEnhance();
  EnhanceSetAec(h.get(), 1, 1, 1);
  EnhanceSetAns(h.get(), 2);
  int enable = -1;
  for (int k = 0; k < 10; ++k) {
    std::vector<int16_t> frame = EnhanceToneFrame(16000, 1, 320, -30.0, k * 320u);
    const std::vector<int16_t> input = frame;
    RuvoAudioEnhance_Process(h.get(), frame.data(), 16000, 1, 320);
    // Noise suppression ran: the core's output lags its input.
    EXPECT_NE(frame, input);
    for (RuvoAecAnsCore* core : h->cores) {
      RuvoAecAnsCore_GetAecEnable(core, &enable);
      EXPECT_EQ(enable, 0);
    }
  }
  EnhanceDetectEcho(h.get());
  std::vector<int16_t> frame = EnhanceToneFrame(16000, 1, 320, -30.0, 0);
  RuvoAudioEnhance_Process(h.get(), frame.data(), 16000, 1, 320);
  for (RuvoAecAnsCore* core : h->cores) {
    RuvoAecAnsCore_GetAecEnable(core, &enable);
    EXPECT_EQ(enable, 1);
  }
}

// Runs `frames` stereo frames of 48 kHz through a handle with echo
// cancellation at NLP level 1, noise suppression 2 and the given gain
// control, the far end a speech-like signal and the near end its echo in
// the channels `echo_left` / `echo_right` plus a quiet tone; returns the
// output.
struct EnhanceStereoRun {
  // Interleaved input and output split into per-channel float sequences, recorded after any swap.
  std::vector<float> left_in, right_in, left_out, right_out;
};

// Echo cancellation is at NLP 1 and noise suppression at 2. The far end has a 30 ms echo path. A
// negative agc_mode leaves gain control off. The two channels carry pink noise at full and half
// scale.
EnhanceStereoRun EnhanceRunStereo(bool echo_left, bool echo_right, bool swap, int agc_mode,
                                  int seconds) {
  tamrel::test::EchoScenarioOptions options;
  options.rate = 48000;
  options.seconds = seconds;
  options.far = tamrel::test::EchoFarKind::kSpeechLike;
  options.delay_ms = 30.0;
  const tamrel::test::EchoScenario scenario = tamrel::test::MakeEchoScenario(options);
  // Uses the 32 kHz path and linear filter type 1.
  ScopedEnhance h = MakeEnhance(1, 1);
  EnhanceSetAec(h.get(), 1, 1, -1);
  EnhanceSetAns(h.get(), 2);
  if (agc_mode >= 0)
    EnhanceSetAgc(h.get(), 1, agc_mode, 0.0f);
  // 960 samples is 20 ms at 48 kHz. Any remainder of the scenario is dropped.
  const size_t frames = scenario.far.size() / 960;
  EnhanceStereoRun run;
  // A fixed seed gives every run the same noise, so two runs can be compared sample for sample.
  tamrel::test::SignalRandom random(7);
  const std::vector<float> other = tamrel::test::PinkNoise(random, scenario.far.size(), 300.0);
  for (size_t k = 0; k < frames; ++k) {
    std::vector<int16_t> far(960);
    std::vector<int16_t> frame(2 * 960);
    for (int i = 0; i < 960; ++i) {
      const size_t t = k * 960 + i;
      far[i] = static_cast<int16_t>(scenario.far[t]);
      const float left = (echo_left ? scenario.near[t] : 0.0f) + other[t];
      const float right = (echo_right ? scenario.near[t] : 0.0f) + 0.5f * other[t];
      // swap exchanges the channels inside the frame. The recorded input follows the frame, not
      // the unswapped values.
      frame[2 * i] = static_cast<int16_t>(swap ? right : left);
      frame[2 * i + 1] = static_cast<int16_t>(swap ? left : right);
      run.left_in.push_back(frame[2 * i]);
      run.right_in.push_back(frame[2 * i + 1]);
    }
    // The far end is pushed as mono before each stereo near frame.
    RuvoAudioEnhance_PushFarend(h.get(), far.data(), 48000, 1, 960);
    RuvoAudioEnhance_Process(h.get(), frame.data(), 48000, 2, 960);
    for (int i = 0; i < 960; ++i) {
      run.left_out.push_back(frame[2 * i]);
      run.right_out.push_back(frame[2 * i + 1]);
    }
  }
  return run;
}

// Swapping the input channels must swap the outputs exactly. This holds only if each channel's
// processing depends on its own channel and the shared far end, with or without gain control.
TEST(AudioEnhanceProcessTest, StereoChannelsRunOnIndependentCores) {
  for (int agc_mode : {-1, 1}) {
    SCOPED_TRACE(agc_mode);
    const EnhanceStereoRun straight = EnhanceRunStereo(true, false, false, agc_mode, 2);
    const EnhanceStereoRun swapped = EnhanceRunStereo(true, false, true, agc_mode, 2);
    EXPECT_EQ(straight.left_out, swapped.right_out);
    EXPECT_EQ(straight.right_out, swapped.left_out);
  }
}

// Over 6 s with echo only on the left, the left output must lose over 10 dB of echo from 3 s on,
// and 6 dB more than the noise-only right channel changes.
TEST(AudioEnhanceProcessTest, EchoInTheLeftChannelIsReducedThere) {
  const EnhanceStereoRun run = EnhanceRunStereo(true, false, false, -1, 6);
  const size_t from = 3 * 48000;
  const size_t to = run.left_in.size();
  const double left_erle = tamrel::test::ErleDb(run.left_in, run.left_out, from, to);
  const double right_change = tamrel::test::ErleDb(run.right_in, run.right_out, from, to);
  // Prints the measures so the margins are visible in the test log.
  printf("left ERLE %.1f dB, right (no echo) %.1f dB\n", left_erle, right_change);
  EXPECT_GT(left_erle, 10.0);
  EXPECT_GT(left_erle, right_change + 6.0);
}

// Mono frames run on core 1 when the selection is positive (1 or 2), otherwise on core 0. The
// per-channel gain of the same index runs alongside.
TEST(AudioEnhanceProcessTest, MonoFramesUseTheSelectedCoreAndGainControl) {
  for (int select : {0, 1, 2, -1}) {
    SCOPED_TRACE(select);
    ScopedEnhance h = MakeEnhance();
    EnhanceSetAec(h.get(), 1, 1, -1);
    EnhanceSetAgc(h.get(), 1, 1, 0.0f);
    const RuvoMonoCoreConfig mono = {select};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_MONO_CORE, &mono);
    for (int k = 0; k < 5; ++k) {
      std::vector<int16_t> frame = EnhanceToneFrame(16000, 1, 320, -40.0, k * 320u);
      RuvoAudioEnhance_Process(h.get(), frame.data(), 16000, 1, 320);
    }
    const int used = select > 0 ? 1 : 0;
    // The core that ran knows the input rate; the per-channel gain control
    // that ran moved from unity.
    EXPECT_EQ(h->cores[used]->input_rate, 16000);
    EXPECT_EQ(h->cores[1 - used]->input_rate, 0);
    // 65536 is the gain's unity value. The one that ran has moved away from it, and the idle one
    // stays there.
    EXPECT_NE(RuvoChannelGain_GetGain(h->channel_gains[used]), 65536);
    EXPECT_EQ(RuvoChannelGain_GetGain(h->channel_gains[1 - used]), 65536);
  }
}

// Music and keyword detectors run only in the modes that run them, and see either the raw frame or
// the selected core's mono low band.
TEST(AudioEnhanceProcessTest, DetectorsRunWhereTheirModesSay) {
  struct Case {
    int asd_mode;
    int kws_mode;
    int ans_level;  // -1 with echo cancellation off: bypassed
    // The detectors' calls and the format they see.
    int music_calls;
    int kws_calls;
    int seen_rate;
    int seen_channels;
  };
  // With ans_level 2 the cores run and music mode 1 sees their 16 kHz mono band. With ans_level -1
  // (and echo cancellation never enabled) the cores are bypassed and it sees the raw 48 kHz stereo
  // frame. Music mode 0 always sees the raw frame.
  const Case kCases[] = {
      // Music on the raw stereo frame.
      {0, -1, 2, 1, 0, 48000, 2},
      // On the selected core's low band when it ran, else the raw frame.
      {1, -1, 2, 1, 0, 16000, 1},
      {1, -1, -1, 1, 0, 48000, 2},
      // Keyword mode 1 enables the spotter but never runs it.
      {-1, 1, 2, 0, 0, 0, 0},
      {-1, 0, 2, 0, 1, 16000, 1},
      {2, -1, 2, 0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.asd_mode << " " << c.kws_mode << " " << c.ans_level);
    ScopedEnhance h = MakeEnhance();
    EnhanceFakeSet fakes;
    fakes.HandTo(h.get());
    fakes.music().set_value(0.875f);
    fakes.kws().set_value(0.25f);
    EnhanceSetAns(h.get(), c.ans_level);
    EnhanceSetAgc(h.get(), 1, 0, 0.0f);
    const RuvoMusicDetectConfig music = {c.asd_mode, kModelPath, kProtoPath};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_MUSIC_DETECT, &music);
    const RuvoKwsConfig kws = {c.kws_mode, kModelPath, kProtoPath};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_KWS, &kws);
    // 0.5 shows that the score is overwritten only when the spotter actually runs.
    h->kws_score = 0.5f;
    fakes.ClearCalls();
    std::vector<int16_t> frame = EnhanceToneFrame(48000, 2, 960, -30.0, 0);
    RuvoAudioEnhance_Process(h.get(), frame.data(), 48000, 2, 960);
    EXPECT_EQ(fakes.music().CallCount("Process"), c.music_calls);
    EXPECT_EQ(fakes.kws().CallCount("Process"), c.kws_calls);
    for (FakeAiFilterProbe* probe : {&fakes.music(), &fakes.kws()}) {
      for (const auto& call : probe->calls()) {
        if (call.operation != "Process")
          continue;
        EXPECT_EQ(call.values[0], c.seen_rate);
        EXPECT_EQ(call.values[1], c.seen_channels);
      }
    }
    // The fresh handle keeps -1 when the music detector did not run.
    EXPECT_EQ(h->music_probability, c.music_calls ? 0.875f : -1.0f);
    EXPECT_EQ(h->kws_score, c.kws_calls ? 0.25f : 0.5f);
  }
}

// The speech probability each AI VAD sub-mode leaves after one 640-sample frame at 32 kHz, which
// runs as two halves.
TEST(AudioEnhanceProcessTest, AiSpeechProbabilityBySubMode) {
  struct Case {
    int sub_mode;
    int enabled;          // the fakes' IsEnabled answer: 1 runs, else fails
    bool fail_second;     // the second half's call fails
    float value;          // what a successful call writes
    float expected;
  };
  // Sub-mode 1 leaves -1 when its filter is disabled. Sub-mode 2 leaves 0.0 instead. If sub-mode
  // 2's second half fails, the first half's 0.25 stands, while a negative -0.5 ends as 0.0.
  const Case kCases[] = {
      {1, 0, false, 0.5f, -1.0f},  {1, 1, false, 0.5f, 0.5f},
      {2, 0, false, 0.5f, 0.0f},   {2, 1, false, 0.5f, 0.5f},
      {2, 1, true, 0.25f, 0.25f},  {2, 1, true, -0.5f, 0.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.sub_mode << " " << c.enabled << " " << c.fail_second);
    ScopedEnhance h = MakeEnhance();
    EnhanceFakeSet fakes;
    fakes.HandTo(h.get());
    const RuvoAivadConfig vad = {1, c.sub_mode, kModelPath, kProtoPath};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AIVAD, &vad);
    FakeAiFilterProbe& used = c.sub_mode == 1 ? fakes.aivad() : fakes.aivad2();
    used.set_enabled(c.enabled);
    used.set_value(c.value);
    // Disables the fake after its first Process, so the frame's second half finds it disabled.
    if (c.fail_second)
      used.set_on_process([&used] { used.set_enabled(0); });
    std::vector<int16_t> frame = EnhanceToneFrame(32000, 1, 640, -30.0, 0);
    RuvoAudioEnhance_Process(h.get(), frame.data(), 32000, 1, 640);
    EXPECT_EQ(h->speech_probability, c.expected);
  }
}

struct EnhanceTwinCase {
  int rate;
  int channels;
  int use_32k;
  int type;
};

// Lets GoogleTest print the case readably in parameter names and failure messages.
void PrintTo(const EnhanceTwinCase& c, std::ostream* os) {
  *os << c.rate << " Hz × " << c.channels << ", type " << c.type;
}

// Feeds the same 6 s of speech-like echo over noise to handles `a` and `b`
// (noise suppression, the classic detector, echo cancellation switched on
// and off every 2 s: a level change resets the post-processors), through
// `run`(handle, frame) for each, and asserts every output frame and speech
// probability equal. `check`(frame, frames) runs after each frame.
template <typename Run, typename Check>
void ExpectTwinHandlesAgree(const EnhanceTwinCase& c, RuvoAudioEnhance* a, RuvoAudioEnhance* b,
                            Run&& run, Check&& check) {
  tamrel::test::EchoScenarioOptions options;
  options.rate = c.rate;
  options.seconds = 6.0;
  options.far = tamrel::test::EchoFarKind::kSpeechLike;
  options.near_noise = true;
  options.near_noise_dbfs = -50.0;
  // Mono far end with near-end noise at -50 dBFS over speech-like echo.
  const tamrel::test::EchoScenario scene = tamrel::test::MakeEchoScenario(options);
  for (RuvoAudioEnhance* h : {a, b}) {
    EnhanceSetAns(h, 2);
    // AI VAD mode 0 with sub-mode 1 and no paths, so the speech probability comes from the non-AI
    // path.
    const RuvoAivadConfig vad = {0, 1, nullptr, nullptr};
    RuvoAudioEnhance_SetConfig(h, RUVO_ENHANCE_REQUEST_AIVAD, &vad);
  }
  // 20 ms frames, for example 320 samples at 16 kHz.
  const int n = c.rate / 50;
  const int frames = static_cast<int>(scene.near.size()) / n;
  for (int f = 0; f < frames; ++f) {
    // Every 100 frames (2 s) echo cancellation flips: off with NLP -1 for the first 2 s, on at NLP
    // 1 for the next, then off again.
    if (f % 100 == 0) {
      const bool echo = f / 100 % 2 == 1;
      for (RuvoAudioEnhance* h : {a, b})
        EnhanceSetAec(h, echo ? 1 : 0, echo ? 1 : -1, -1);
    }
    std::vector<int16_t> far(static_cast<size_t>(n) * c.channels);
    std::vector<int16_t> near(far.size());
    for (int i = 0; i < n; ++i) {
      for (int ch = 0; ch < c.channels; ++ch) {
        const size_t at = static_cast<size_t>(f) * n + i;
        // The same scenario sample is copied into every channel.
        far[static_cast<size_t>(i) * c.channels + ch] = static_cast<int16_t>(scene.far[at]);
        near[static_cast<size_t>(i) * c.channels + ch] = static_cast<int16_t>(scene.near[at]);
      }
    }
    std::vector<int16_t> out_a = near;
    std::vector<int16_t> out_b = near;
    RuvoAudioEnhance_PushFarend(a, far.data(), c.rate, c.channels, n);
    RuvoAudioEnhance_PushFarend(b, far.data(), c.rate, c.channels, n);
    run(a, out_a.data());
    run(b, out_b.data());
    // Bit equality of output and speech probability on every frame.
    ASSERT_EQ(out_a, out_b) << "frame " << f;
    ASSERT_EQ(a->speech_probability, b->speech_probability) << "frame " << f;
    check(f, frames);
  }
}

class AudioEnhanceTwinTest : public testing::TestWithParam<EnhanceTwinCase> {};

// Leaving out work whose result nothing reads changes no output bit: a
// handle that runs everything beside one that leaves it out.
TEST_P(AudioEnhanceTwinTest, LeftOutWorkChangesNoOutput) {
  const EnhanceTwinCase& c = GetParam();
  ScopedEnhance skipping = MakeEnhance(c.use_32k, c.type);
  ScopedEnhance running = MakeEnhance(c.use_32k, c.type);
  // Only this handle's post-processors are made to do work whose result nothing reads.
  for (RuvoAecAnsCore* core : running->cores)
    RuvoPostProcessor_SetSkipUnreadWork(core->post_processor, 0);
  ExpectTwinHandlesAgree(
      c, skipping.get(), running.get(),
      [&](RuvoAudioEnhance* h, int16_t* frame) {
        RuvoAudioEnhance_Process(h, frame, c.rate, c.channels, c.rate / 50);
      },
      [&](int f, int frames) {
        // Checked at frame 99, the end of the first echo-off stretch, and at the last frame.
        if (f == 99 || f == frames - 1) {
          // Something was left out.
          EXPECT_GT(skipping->cores[0]->post_processor->residual_skipped, 0) << "frame " << f;
          EXPECT_EQ(running->cores[0]->post_processor->residual_skipped, 0);
        }
      });
}

// The kernels' AVX2 forms give the outputs of their baseline forms: one
// handle held to the baseline forms beside one that takes what the
// processor offers.
TEST_P(AudioEnhanceTwinTest, VectorFormsChangeNoOutput) {
  const EnhanceTwinCase& c = GetParam();
  ScopedEnhance baseline = MakeEnhance(c.use_32k, c.type);
  ScopedEnhance offered = MakeEnhance(c.use_32k, c.type);
  ExpectTwinHandlesAgree(
      c, baseline.get(), offered.get(),
      [&](RuvoAudioEnhance* h, int16_t* frame) {
        // The baseline-only switch is global, so it is set just for the baseline handle's call and
        // cleared again before the other handle runs.
        RuvoCpu_SetBaselineOnly(h == baseline.get() ? 1 : 0);
        RuvoAudioEnhance_Process(h, frame, c.rate, c.channels, c.rate / 50);
        RuvoCpu_SetBaselineOnly(0);
      },
      [](int, int) {});
}

// Three chains: 16 kHz mono with type 0, the 32 kHz path mono with type 1, and 48 kHz stereo with
// type 2.
INSTANTIATE_TEST_SUITE_P(Chains, AudioEnhanceTwinTest,
                         testing::Values(EnhanceTwinCase{16000, 1, 0, 0},
                                         EnhanceTwinCase{32000, 1, 1, 1},
                                         EnhanceTwinCase{48000, 2, 0, 2}));

// After 50 warm-up frames, 1000 more frames allocate only for log lines, across several
// combinations of stages, rates and soundcard mode.
TEST(AudioEnhanceProcessTest, FramesAllocateNothingAfterWarmUp) {
  struct Case {
    int rate;
    int channels;
    int aec;
    int ans;
    int agc_mode;
    int aivad_mode;
    int soundcard_mode;
  };
  const Case kCases[] = {
      {48000, 2, 1, 2, 0, 0, -1}, {16000, 1, 1, 2, 1, 0, -1}, {44100, 2, 0, 2, 2, 0, -1},
      {32000, 1, 0, -1, 0, -1, -1}, {48000, 2, 1, 2, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.channels << " " << c.agc_mode);
    ScopedEnhance h = MakeEnhance();
    EnhanceSetAec(h.get(), c.aec, 1, c.soundcard_mode);
    EnhanceSetAns(h.get(), c.ans);
    EnhanceSetAgc(h.get(), 1, c.agc_mode, 0.0f);
    const RuvoAivadConfig vad = {c.aivad_mode, 2, nullptr, nullptr};
    RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AIVAD, &vad);
    const int samples = c.rate / 50;
    // Tone frames continue their phase through the offset, and a mono far tone is pushed before
    // each near frame.
    auto run = [&](int first, int count) {
      for (int k = first; k < first + count; ++k) {
        const std::vector<int16_t> far = EnhanceToneFrame(c.rate, 1, samples, -20.0, k * samples);
        std::vector<int16_t> frame =
            EnhanceToneFrame(c.rate, c.channels, samples, -30.0, k * samples);
        RuvoAudioEnhance_PushFarend(h.get(), far.data(), c.rate, 1, samples);
        RuvoAudioEnhance_Process(h.get(), frame.data(), c.rate, c.channels, samples);
      }
    };
    // 50 frames is 1 s of warm-up before counting begins.
    run(0, 50);
    // A log line's text is the one allocation a frame may make (the delay
    // estimate settles within these frames and the cores log it).
    ScopedRuvoLogCapture log;
    const uint64_t allocations = tamrel::test::RuvoAllocationsDuring([&] { run(50, 1000); });
    // Every allocation in the counted 20 s must match one captured log line.
    EXPECT_EQ(allocations, log.lines().size());
  }
}

}  // namespace
