// The AI processors' setting and query functions, and the fake filters'
// creators, engine factory and scripted outputs.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/base/time/time.h"
#include "src/ai_music_detect/ruvo_ai_music_detect_processor.h"
#include "src/aiec/ruvo_aiec_processor.h"
#include "src/ains/ruvo_ains_processor.h"
#include "src/ains/ruvo_ains_processor_dccrn.h"
#include "src/aivad/ruvo_aivad_processor.h"
#include "src/kws/ruvo_ai_kws_processor.h"
#include "testing/base/virtual_clock.h"
#include "testing/dsp/fake_ai_filters.h"

namespace {

using tamrel::test::FakeAiFilterCall;
using tamrel::test::FakeAiFilterKind;
using tamrel::test::FakeAiFilterProbe;
using tamrel::test::ScopedFakeAiFilterCreators;

// Fixed path constants; the model-path cases compare their addresses as well as their text.
constexpr char kRuvoAiWeightsPath[] = "/models/9/1.0/model.tamrelbin";
constexpr char kRuvoAiGraphPath[] = "/models/9/1.0/model.tamrelparams";

// The order of the families indexes both the probe array and the kinds table in the constructor.
enum RuvoAiFamilyIndex { kMusic, kKws, kAivad, kAiec, kAins, kDccrn, kRuvoAiFamilyCount };

// One processor of each family, each holding a fake (or none).
class RuvoAiProcessorSet {
 public:
  // With `with_filters` false, the processors stay empty, but the probes still exist so tests can
  // check that nothing reached them.
  explicit RuvoAiProcessorSet(bool with_filters) {
    // These entries must follow RuvoAiFamilyIndex. Music, kws and aivad all use the plain
    // RuvoAiFilter fake.
    const FakeAiFilterKind kinds[kRuvoAiFamilyCount] = {
        FakeAiFilterKind::kAiFilter, FakeAiFilterKind::kAiFilter, FakeAiFilterKind::kAiFilter,
        FakeAiFilterKind::kAiec,     FakeAiFilterKind::kAins,     FakeAiFilterKind::kAinsDccrn};
    for (int i = 0; i < kRuvoAiFamilyCount; ++i)
      probes_[i] = std::make_shared<FakeAiFilterProbe>(kinds[i]);
    // Every probe is made before this return, so probe() works on an empty set too.
    if (!with_filters)
      return;
    // release() hands the fake to the processor, whose Free destroys it. The set keeps its own
    // shared_ptr to each probe, so the recorded calls can still be read.
    RuvoAiMusicDetectProcessor_SetFilter(music,
                                         tamrel::test::MakeFakeAiFilter(probes_[kMusic]).release());
    RuvoAiKwsProcessor_SetFilter(kws, tamrel::test::MakeFakeAiFilter(probes_[kKws]).release());
    RuvoAivadProcessor_SetFilter(aivad, tamrel::test::MakeFakeAiFilter(probes_[kAivad]).release());
    RuvoAiecProcessor_SetFilter(aiec, tamrel::test::MakeFakeAiecFilter(probes_[kAiec]).release());
    RuvoAinsProcessor_SetFilter(ains, tamrel::test::MakeFakeAinsFilter(probes_[kAins]).release());
    RuvoAinsProcessorDccrn_SetFilter(
        dccrn, tamrel::test::MakeFakeAinsDccrnFilter(probes_[kDccrn]).release());
  }

  // Freeing each processor destroys the fake it holds; on an empty set, Free just releases the
  // record.
  ~RuvoAiProcessorSet() {
    RuvoAiMusicDetectProcessor_Free(music);
    RuvoAiKwsProcessor_Free(kws);
    RuvoAivadProcessor_Free(aivad);
    RuvoAiecProcessor_Free(aiec);
    RuvoAinsProcessor_Free(ains);
    RuvoAinsProcessorDccrn_Free(dccrn);
  }

  // The index must be below kRuvoAiFamilyCount, because the array is not bounds-checked.
  FakeAiFilterProbe& probe(int family) { return *probes_[family]; }

  // Default member initializers run before the constructor body, so the SetFilter calls there see
  // processors that already exist.
  RuvoAiMusicDetectProcessor* music = RuvoAiMusicDetectProcessor_Create();
  RuvoAiKwsProcessor* kws = RuvoAiKwsProcessor_Create();
  RuvoAivadProcessor* aivad = RuvoAivadProcessor_Create();
  RuvoAiecProcessor* aiec = RuvoAiecProcessor_Create();
  RuvoAinsProcessor* ains = RuvoAinsProcessor_Create();
  RuvoAinsProcessorDccrn* dccrn = RuvoAinsProcessorDccrn_Create();

 private:
  // Shared with the fakes, so the probe's record outlives the fake its processor destroys.
  std::shared_ptr<FakeAiFilterProbe> probes_[kRuvoAiFamilyCount];
};

// What a forwarding call gave back: a getter's value (the output for the
// threshold getter, 0 for setters) and the pointers it passed on.
struct RuvoAiForwarded {
  // A double holds the int and float results alike. The scripted values (3, 0.625, -55.5, -20.25)
  // are exact in binary, so EXPECT_EQ can compare them.
  double value = 0;
  std::vector<const void*> pointers;
};

// One row per forwarding function; both tests iterate the same list.
struct RuvoAiForwardingCase {
  const char* what;
  int family;
  std::function<RuvoAiForwarded(RuvoAiProcessorSet&)> call;
  // The last call the fake received.
  const char* operation;
  // The numeric and string arguments the fake recorded for its last call.
  std::vector<double> values;
  std::vector<std::string> texts;
  // The value with a filter (scripted in the fakes) and without one.
  double value_with_filter;
  // 0 for setters and level getters without a filter. For the threshold getter it is 9.0, because
  // `out` stays at its preset.
  double value_without_filter;
};

// A setter call: no value, no pointers to compare.
std::function<RuvoAiForwarded(RuvoAiProcessorSet&)> RuvoAiSetter(
    std::function<void(RuvoAiProcessorSet&)> call) {
  // Setters return nothing, so the wrapper reports 0 and no pointers, and the pointer comparison
  // is skipped.
  return [call](RuvoAiProcessorSet& set) {
    call(set);
    return RuvoAiForwarded{};
  };
}

// The member pointer selects the family's processor within the set, so one template builds the
// model-path case for all six families.
template <typename Record>
RuvoAiForwardingCase RuvoAiModelPathCase(const char* what, int family,
                                         void (*set)(Record*, const char*, const char*),
                                         Record* RuvoAiProcessorSet::*processor) {
  return {what,
          family,
          [set, processor](RuvoAiProcessorSet& set_of) {
            set(set_of.*processor, kRuvoAiWeightsPath, kRuvoAiGraphPath);
            // Reporting the constants' own addresses lets the first test check that the fake
            // received these exact pointers, not only equal text.
            return RuvoAiForwarded{0, {kRuvoAiWeightsPath, kRuvoAiGraphPath}};
          },
          "SetModelFilePath",
          {},
          {kRuvoAiWeightsPath, kRuvoAiGraphPath},
          0,
          0};
}

// Built afresh for each test, so the std::function members never share state across tests.
std::vector<RuvoAiForwardingCase> RuvoAiForwardingCases() {
  using Set = RuvoAiProcessorSet;
  // clang-format off
  std::vector<RuvoAiForwardingCase> cases = {
      {"music detect SetEnabled(5) passes 1", kMusic,
       RuvoAiSetter([](Set& s) { RuvoAiMusicDetectProcessor_SetEnabled(s.music, 5); }),
       "SetEnabled", {1}, {}, 0, 0},
      {"music detect SetEnabled(0) passes 0", kMusic,
       RuvoAiSetter([](Set& s) { RuvoAiMusicDetectProcessor_SetEnabled(s.music, 0); }),
       "SetEnabled", {0}, {}, 0, 0},
      {"kws SetEnabled(-3) passes 1", kKws,
       RuvoAiSetter([](Set& s) { RuvoAiKwsProcessor_SetEnabled(s.kws, -3); }),
       "SetEnabled", {1}, {}, 0, 0},
      {"aivad SetEnabled(5)", kAivad,
       RuvoAiSetter([](Set& s) { RuvoAivadProcessor_SetEnabled(s.aivad, 5); }),
       "SetEnabled", {5}, {}, 0, 0},
      {"aiec SetEnabled(2)", kAiec,
       RuvoAiSetter([](Set& s) { RuvoAiecProcessor_SetEnabled(s.aiec, 2); }),
       "SetEnabled", {2}, {}, 0, 0},
      {"ains SetEnabled(3)", kAins,
       RuvoAiSetter([](Set& s) { RuvoAinsProcessor_SetEnabled(s.ains, 3); }),
       "SetEnabled", {3}, {}, 0, 0},
      {"dccrn SetEnabled(4)", kDccrn,
       RuvoAiSetter([](Set& s) { RuvoAinsProcessorDccrn_SetEnabled(s.dccrn, 4); }),
       "SetEnabled", {4}, {}, 0, 0},
      {"aiec SetModelVariant(1)", kAiec,
       RuvoAiSetter([](Set& s) { RuvoAiecProcessor_SetModelVariant(s.aiec, 1); }),
       "SetModelVariant", {1}, {}, 0, 0},
      {"ains SetMusicProbability", kAins,
       RuvoAiSetter([](Set& s) { RuvoAinsProcessor_SetMusicProbability(s.ains, 0.75f); }),
       "SetMusicProbability", {0.75}, {}, 0, 0},
      {"ains SetFrameLevelDb", kAins,
       RuvoAiSetter([](Set& s) { RuvoAinsProcessor_SetFrameLevelDb(s.ains, -42.5f); }),
       "SetFrameLevelDb", {-42.5}, {}, 0, 0},
      {"ains SetWeakSuppress", kAins,
       RuvoAiSetter([](Set& s) { RuvoAinsProcessor_SetWeakSuppress(s.ains, 1); }),
       "SetWeakSuppress", {1}, {}, 0, 0},
      {"ains GetPendingFrameCount", kAins,
       [](Set& s) {
         // The count is scripted into the probe before the call. Without a filter the probe is
         // never reached, and the getter gives 0.
         s.probe(kAins).set_pending_frame_count(3);
         // The int result goes through double so it compares the same way as the float getters.
         return RuvoAiForwarded{double(RuvoAinsProcessor_GetPendingFrameCount(s.ains)), {}};
       },
       "GetPendingFrameCount", {}, {}, 3, 0},
      {"dccrn SetFarFieldThreshold", kDccrn,
       RuvoAiSetter([](Set& s) { RuvoAinsProcessorDccrn_SetFarFieldThreshold(s.dccrn, 0.375f); }),
       "SetFarFieldThreshold", {0.375}, {}, 0, 0},
      {"dccrn GetFarFieldThreshold", kDccrn,
       [](Set& s) {
         // The setter stores 0.625 in the fake, and the getter then has to read it back through
         // the same filter.
         RuvoAinsProcessorDccrn_SetFarFieldThreshold(s.dccrn, 0.625f);
         // The preset 9.0 shows up unchanged in the case without a filter, which proves the getter
         // left `out` alone.
         float out = 9.0f;
         RuvoAinsProcessorDccrn_GetFarFieldThreshold(s.dccrn, &out);
         // The pointer is compared only while `out` lives; report its value.
         return RuvoAiForwarded{out, {}};
       },
       "GetFarFieldThreshold", {}, {}, 0.625, 9.0},
      {"dccrn SetWeakSuppress", kDccrn,
       RuvoAiSetter([](Set& s) { RuvoAinsProcessorDccrn_SetWeakSuppress(s.dccrn, 1); }),
       "SetWeakSuppress", {1}, {}, 0, 0},
      {"dccrn GetNoiseLevelDb", kDccrn,
       [](Set& s) {
         // The level getters return the probe's scripted value; without a filter they return 0.0
         // and never reach the probe.
         s.probe(kDccrn).set_noise_level_db(-55.5f);
         return RuvoAiForwarded{RuvoAinsProcessorDccrn_GetNoiseLevelDb(s.dccrn), {}};
       },
       "GetNoiseLevelDb", {}, {}, -55.5, 0},
      {"dccrn GetSpeechLevelDb", kDccrn,
       [](Set& s) {
         s.probe(kDccrn).set_speech_level_db(-20.25f);
         return RuvoAiForwarded{RuvoAinsProcessorDccrn_GetSpeechLevelDb(s.dccrn), {}};
       },
       "GetSpeechLevelDb", {}, {}, -20.25, 0},
  };
  // clang-format on
  cases.push_back(RuvoAiModelPathCase("music detect model paths", kMusic,
                                      &RuvoAiMusicDetectProcessor_SetModelFilePath, &Set::music));
  // The remaining rows are the model-path case once per family, made by the template.
  cases.push_back(RuvoAiModelPathCase("kws model paths", kKws, &RuvoAiKwsProcessor_SetModelFilePath,
                                      &Set::kws));
  cases.push_back(RuvoAiModelPathCase("aivad model paths", kAivad,
                                      &RuvoAivadProcessor_SetModelFilePath, &Set::aivad));
  cases.push_back(RuvoAiModelPathCase("aiec model paths", kAiec,
                                      &RuvoAiecProcessor_SetModelFilePath, &Set::aiec));
  cases.push_back(RuvoAiModelPathCase("ains model paths", kAins,
                                      &RuvoAinsProcessor_SetModelFilePath, &Set::ains));
  cases.push_back(RuvoAiModelPathCase("dccrn model paths", kDccrn,
                                      &RuvoAinsProcessorDccrn_SetModelFilePath, &Set::dccrn));
  return cases;
}

// Each case gets its own fresh set, so calls recorded by one case never appear in the next.
TEST(RuvoAiProcessorSettingsTest, EachFunctionReachesItsSlotWithTheArgumentsUnchanged) {
  for (const RuvoAiForwardingCase& c : RuvoAiForwardingCases()) {
    SCOPED_TRACE(c.what);
    RuvoAiProcessorSet set(/*with_filters=*/true);
    RuvoAiForwarded forwarded = c.call(set);
    // The expected values also state the rule that music and kws pass any nonzero enabled value as
    // 1, while the other families pass it unchanged.
    EXPECT_EQ(forwarded.value, c.value_with_filter);
    // Only this family's fake was reached.
    for (int family = 0; family < kRuvoAiFamilyCount; ++family) {
      if (family != c.family) {
        // A call that reached another family's fake would mean that function is wired to the wrong
        // processor.
        EXPECT_TRUE(set.probe(family).calls().empty()) << family;
      }
    }
    std::vector<FakeAiFilterCall> calls = set.probe(c.family).calls();
    // ASSERT stops the case here, so calls.back() is never taken on an empty list.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().operation, c.operation);
    EXPECT_EQ(calls.back().values, c.values);
    EXPECT_EQ(calls.back().texts, c.texts);
    // Only the model-path cases report pointers, so only they get the identity check.
    if (!forwarded.pointers.empty()) {
      EXPECT_EQ(calls.back().pointers, forwarded.pointers);
    }
  }
}

TEST(RuvoAiProcessorSettingsTest, WithoutAFilterSettersDoNothingAndGettersGiveZero) {
  for (const RuvoAiForwardingCase& c : RuvoAiForwardingCases()) {
    SCOPED_TRACE(c.what);
    RuvoAiProcessorSet empty(/*with_filters=*/false);
    // The fake is never reached, so the value comes from the processor's own fallback.
    EXPECT_EQ(c.call(empty).value, c.value_without_filter);
    EXPECT_TRUE(empty.probe(c.family).calls().empty());
  }
  // NULL processors as well.
  float out = 9.0f;
  // Calls on NULL processors must return without touching their arguments or crashing.
  RuvoAinsProcessorDccrn_GetFarFieldThreshold(nullptr, &out);
  EXPECT_EQ(out, 9.0f);
  EXPECT_EQ(RuvoAinsProcessor_GetPendingFrameCount(nullptr), 0);
  EXPECT_EQ(RuvoAinsProcessorDccrn_GetNoiseLevelDb(nullptr), 0.0f);
  EXPECT_EQ(RuvoAinsProcessorDccrn_GetSpeechLevelDb(nullptr), 0.0f);
  RuvoAiecProcessor_SetModelVariant(nullptr, 1);
  RuvoAinsProcessor_SetModelFilePath(nullptr, kRuvoAiWeightsPath, kRuvoAiGraphPath);
}

TEST(FakeAiFilterTest, CreatorsMakeRecordedFakesThatOwnTheirEngine) {
  // Engines are counted against the starting figure, because other tests may leave fakes alive.
  const int engines_before = tamrel::test::FakeNnEnginesAlive();
  ScopedFakeAiFilterCreators creators;
  // The creation script enables each new fake, so the Process calls below pass the IsEnabled() ==
  // 1 check.
  creators.set_on_create([](FakeAiFilterProbe& probe) { probe.set_enabled(1); });

  RuvoAiecProcessor* aiec = RuvoAiecProcessor_Create();
  RuvoAiecProcessor_SetFilter(aiec, static_cast<RuvoAiecFilter*>(tamrel::test::CreateFakeAiecFilter(
                                        &tamrel::test::FakeNnEngineFactory)));
  RuvoAinsProcessorDccrn* dccrn = RuvoAinsProcessorDccrn_Create();
  RuvoAinsProcessorDccrn_SetFilter(
      dccrn, static_cast<RuvoAinsDccrnFilter*>(
                 tamrel::test::CreateFakeAinsDccrnFilter(&tamrel::test::FakeNnEngineFactory)));
  RuvoAiKwsProcessor* kws = RuvoAiKwsProcessor_Create();
  RuvoAiKwsProcessor_SetFilter(kws, static_cast<RuvoAiFilter*>(tamrel::test::CreateFakeAiKwsFilter(
                                        &tamrel::test::FakeNnEngineFactory, 7)));
  // Without a factory the filter has no engine.
  RuvoAinsProcessor* ains = RuvoAinsProcessor_Create();
  RuvoAinsProcessor_SetFilter(
      ains, static_cast<RuvoAinsFilter*>(tamrel::test::CreateFakeAinsFilter(nullptr)));
  // Only the three creators given the factory made an engine; the ains creator got NULL.
  EXPECT_EQ(tamrel::test::FakeNnEnginesAlive(), engines_before + 3);

  ASSERT_EQ(creators.created().size(), 4u);
  EXPECT_EQ(creators.created(FakeAiFilterKind::kAiec).size(), 1u);
  FakeAiFilterProbe& aiec_probe = *creators.created(FakeAiFilterKind::kAiec)[0];
  FakeAiFilterProbe& kws_probe = *creators.created(FakeAiFilterKind::kAiFilter)[0];
  EXPECT_NE(aiec_probe.engine(), nullptr);
  EXPECT_EQ(creators.created(FakeAiFilterKind::kAins)[0]->engine(), nullptr);
  EXPECT_EQ(kws_probe.creation_argument(), 7);
  // Creators without an argument record 0; only the kws creator passed 7.
  EXPECT_EQ(aiec_probe.creation_argument(), 0);

  // Scripted outputs: the creation script enabled them.
  aiec_probe.set_gains({0.25f, 0.5f});
  aiec_probe.set_value(0.875f);
  float gains[4] = {9, 9, 9, 9};
  float score = -1.0f;
  RuvoSplitComplex spectra[4] = {};
  // The bin count is 3 and the gains buffer has 4 elements, so the fourth element shows nothing is
  // written past the count.
  RuvoAiecProcessor_Process(aiec, &spectra[0], &spectra[1], &spectra[2], &spectra[3], 3, gains,
                            &score);
  // The fake writes its two scripted gains, then repeats the last one (0.5) for bin 3, and leaves
  // the fourth element at 9.
  EXPECT_THAT(gains, ::testing::ElementsAre(0.25f, 0.5f, 0.5f, 9.0f));
  EXPECT_EQ(score, 0.875f);

  FakeAiFilterProbe& dccrn_probe = *creators.created(FakeAiFilterKind::kAinsDccrn)[0];
  dccrn_probe.set_gains({0.125f});
  float power[2] = {};
  RuvoAinsProcessorDccrn_Process(dccrn, power, gains, 2);
  // The single scripted gain 0.125 fills both bins; elements 3 and 4 keep 0.5 and 9 from the aiec
  // call.
  EXPECT_THAT(gains, ::testing::ElementsAre(0.125f, 0.125f, 0.5f, 9.0f));

  kws_probe.set_value(1.0f);
  const int16_t pcm[320] = {};
  float result = 0.0f;
  // The kws fake is enabled by the creation script, so its scripted 1.0 reaches `result`.
  RuvoAiKwsProcessor_Process(kws, pcm, 16000, 1, 320, &result);
  EXPECT_EQ(result, 1.0f);

  RuvoAiecProcessor_Free(aiec);
  RuvoAinsProcessorDccrn_Free(dccrn);
  RuvoAiKwsProcessor_Free(kws);
  RuvoAinsProcessor_Free(ains);
  // Freeing the processors destroys their filters, and each filter releases its engine, so the
  // count returns to the start.
  EXPECT_EQ(tamrel::test::FakeNnEnginesAlive(), engines_before);
  for (const std::shared_ptr<FakeAiFilterProbe>& probe : creators.created())
    EXPECT_EQ(probe->destroyed_count(), 1);

  // A failing creator gives NULL and makes no engine.
  creators.set_fail_creation(true);
  // A failed creation returns NULL, calls no factory and records no probe, so the count of created
  // fakes stays at 4.
  EXPECT_EQ(tamrel::test::CreateFakeAiFilter(&tamrel::test::FakeNnEngineFactory), nullptr);
  EXPECT_EQ(tamrel::test::FakeNnEnginesAlive(), engines_before);
  EXPECT_EQ(creators.created().size(), 4u);
}

TEST(FakeAiFilterTest, AnInferenceTakesTheTimeItsActionAdvances) {
  // The virtual clock makes TimeTicks::Now() move only when the test calls Advance.
  base::test::ScopedVirtualClock clock;
  auto probe = std::make_shared<FakeAiFilterProbe>(FakeAiFilterKind::kAiFilter);
  probe->set_enabled(1);
  probe->set_on_process([&clock] { clock.Advance(base::TimeDelta::FromMilliseconds(7)); });
  RuvoAiMusicDetectProcessor* processor = RuvoAiMusicDetectProcessor_Create();
  RuvoAiMusicDetectProcessor_SetFilter(processor, tamrel::test::MakeFakeAiFilter(probe).release());

  const int16_t pcm[640] = {};
  float result = 0.0f;
  const base::TimeTicks start = base::TimeTicks::Now();
  RuvoAiMusicDetectProcessor_Process(processor, pcm, 32000, 1, 640, &result);
  // Exactly the 7 ms the process action advanced, which shows the clock moved only inside Process.
  EXPECT_EQ(base::TimeTicks::Now() - start, base::TimeDelta::FromMilliseconds(7));
  // A disabled filter runs nothing, so no time passes.
  RuvoAiMusicDetectProcessor_SetEnabled(processor, 0);
  RuvoAiMusicDetectProcessor_Process(processor, pcm, 32000, 1, 640, &result);
  EXPECT_EQ(base::TimeTicks::Now() - start, base::TimeDelta::FromMilliseconds(7));
  // The second Process call still asks IsEnabled, but no second "Process" is recorded, which is
  // why no time passed.
  EXPECT_THAT(probe->operations(),
              ::testing::ElementsAre("IsEnabled", "Process", "SetEnabled", "IsEnabled"));
  RuvoAiMusicDetectProcessor_Free(processor);
}

}  // namespace
