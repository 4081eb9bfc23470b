// Housekeeping and the enabled gate of all six AI processor families, over
// the fake filters of testing/dsp (which these tests pin as well).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "src/ai_music_detect/ruvo_ai_music_detect_processor.h"
#include "src/aiec/ruvo_aiec_processor.h"
#include "src/ains/ruvo_ains_processor.h"
#include "src/ains/ruvo_ains_processor_dccrn.h"
#include "src/aivad/ruvo_aivad_processor.h"
#include "src/kws/ruvo_ai_kws_processor.h"
#include "testing/dsp/fake_ai_filters.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"

namespace {

using tamrel::test::FakeAiFilterCall;
using tamrel::test::FakeAiFilterKind;
using tamrel::test::FakeAiFilterProbe;
using tamrel::test::ScopedRuvoAllocationFailure;
using tamrel::test::ScopedRuvoLogCapture;
using ::testing::ElementsAre;

// Fixed arguments of one processing call per family.
struct RuvoAiFamilyInputs {
  // All members are zeroed, except value, which starts at -1. The runs case compares the fake's
  // pointers with these members' addresses, so the fake must receive them as they are.
  int16_t pcm[640] = {};
  // The float output of the PCM and aiec calls; its address is among the checked pointers.
  float value = -1.0f;
  // Four spectra, passed to aiec as four separate pointers.
  RuvoSplitComplex spectra[4] = {};
  // 257 matches the bin count the aiec and dccrn calls pass.
  float gains[257] = {};
  float power[257] = {};
};

// One processor family behind type-erased calls, so that one table covers
// all six.
struct RuvoAiFamily {
  // Shown by SCOPED_TRACE, so a failure names the family.
  const char* name;
  // Tells the probe which fake interface it records for.
  FakeAiFilterKind kind;
  // The exact log text expected once for every gated call that does not run.
  const char* failure_text;
  // The operation the gated processing call reaches, and its scalar
  // arguments as the family's call below passes them.
  const char* process_operation;
  // Compared in order with the scalars the fake recorded for the last call. For example, the PCM
  // families expect {32000, 2, 320}.
  std::vector<double> process_values;
  // May return null when memory fails, as the creation test checks.
  std::function<void*()> create;
  std::function<void(void*)> free;
  std::function<void(void*)> reset;
  // `filter` is a fake's interface pointer.
  std::function<void(void*, void* filter)> set_filter;
  // Runs the gated call on the members of the given inputs.
  std::function<void(void*, RuvoAiFamilyInputs&)> process;
  // The pointer arguments the call passes.
  std::function<std::vector<const void*>(RuvoAiFamilyInputs&)> process_pointers;
  // A fake of the family's interface, released.
  std::function<void*(std::shared_ptr<FakeAiFilterProbe>)> make_fake;
};

// Wraps a typed function so the table can hold void*. The matching wrappers cast back, so a family
// must use the same Record type throughout.
template <typename Record>
std::function<void*()> RuvoAiCreateOf(Record* (*create)()) {
  // The function pointer is captured by value, so the std::function stays valid after this call
  // returns.
  return [create] { return static_cast<void*>(create()); };
}

// free and reset share the shape void(Record*), so one wrapper serves both.
template <typename Record>
std::function<void(void*)> RuvoAiCallOf(void (*call)(Record*)) {
  // static_cast keeps a null pointer null, so the null-processor cases reach the real function
  // with NULL.
  return [call](void* processor) { call(static_cast<Record*>(processor)); };
}

// The filter must be the Filter type that this family's make_fake produced.
template <typename Record, typename Filter>
std::function<void(void*, void*)> RuvoAiSetFilterOf(void (*set)(Record*, Filter*)) {
  return [set](void* processor, void* filter) {
    set(static_cast<Record*>(processor), static_cast<Filter*>(filter));
  };
}

template <typename Filter>
std::function<void*(std::shared_ptr<FakeAiFilterProbe>)> RuvoAiMakeFakeOf(
    std::unique_ptr<Filter> (*make)(std::shared_ptr<FakeAiFilterProbe>, void*)) {
  // Releasing the unique_ptr makes the processor that set_filter hands it to the only owner. The
  // probe's destroyed_count then shows when that processor frees it.
  return [make](std::shared_ptr<FakeAiFilterProbe> probe) {
    return static_cast<void*>(make(std::move(probe), nullptr).release());
  };
}

// The three families over RuvoAiFilter differ only in names.
template <typename Record>
RuvoAiFamily RuvoAiPcmFamily(const char* name, const char* failure_text, Record* (*create)(),
                             void (*free)(Record*), void (*reset)(Record*),
                             void (*set_filter)(Record*, RuvoAiFilter*),
                             void (*process)(Record*, const int16_t*, int, int, int, float*)) {
  // The aggregate initializer follows RuvoAiFamily's field order: operation "Process", scalars
  // {32000, 2, 320}, and pointers pcm and &value.
  return {name,
          FakeAiFilterKind::kAiFilter,
          failure_text,
          "Process",
          {32000, 2, 320},
          RuvoAiCreateOf(create),
          RuvoAiCallOf(free),
          RuvoAiCallOf(reset),
          RuvoAiSetFilterOf(set_filter),
          [process](void* processor, RuvoAiFamilyInputs& in) {
            // These scalars must equal process_values above, since the runs case compares them.
            process(static_cast<Record*>(processor), in.pcm, 32000, 2, 320, &in.value);
          },
          [](RuvoAiFamilyInputs& in) {
            // The same member addresses the call passes, so the check shows the pointers are
            // forwarded unchanged.
            return std::vector<const void*>{in.pcm, &in.value};
          },
          RuvoAiMakeFakeOf(&tamrel::test::MakeFakeAiFilter)};
}

// A new table is built on each call, and every test loops over all six families, so a family added
// here is covered by every test.
std::vector<RuvoAiFamily> RuvoAiFamilies() {
  std::vector<RuvoAiFamily> families;
  families.push_back(
      RuvoAiPcmFamily("music detect", "music detect inference failed, check ai filter settings.",
                      &RuvoAiMusicDetectProcessor_Create, &RuvoAiMusicDetectProcessor_Free,
                      &RuvoAiMusicDetectProcessor_Reset, &RuvoAiMusicDetectProcessor_SetFilter,
                      &RuvoAiMusicDetectProcessor_Process));
  families.push_back(RuvoAiPcmFamily("kws", "kws inference failed, check kws filter settings.",
                                     &RuvoAiKwsProcessor_Create, &RuvoAiKwsProcessor_Free,
                                     &RuvoAiKwsProcessor_Reset, &RuvoAiKwsProcessor_SetFilter,
                                     &RuvoAiKwsProcessor_Process));
  families.push_back(RuvoAiPcmFamily("aivad", "aivad inference failed, check ai filter settings.",
                                     &RuvoAivadProcessor_Create, &RuvoAivadProcessor_Free,
                                     &RuvoAivadProcessor_Reset, &RuvoAivadProcessor_SetFilter,
                                     &RuvoAivadProcessor_Process));
  // aiec passes only the bin count, 257, as a scalar, plus six pointers: four spectra, the gains
  // and the value.
  families.push_back({"aiec",
                      FakeAiFilterKind::kAiec,
                      "aiec inference failed, check ai filter settings.",
                      "Process",
                      {257},
                      RuvoAiCreateOf(&RuvoAiecProcessor_Create),
                      RuvoAiCallOf(&RuvoAiecProcessor_Free),
                      RuvoAiCallOf(&RuvoAiecProcessor_Reset),
                      RuvoAiSetFilterOf(&RuvoAiecProcessor_SetFilter),
                      [](void* processor, RuvoAiFamilyInputs& in) {
                        RuvoAiecProcessor_Process(static_cast<RuvoAiecProcessor*>(processor),
                                                  &in.spectra[0], &in.spectra[1], &in.spectra[2],
                                                  &in.spectra[3], 257, in.gains, &in.value);
                      },
                      [](RuvoAiFamilyInputs& in) {
                        return std::vector<const void*>{&in.spectra[0], &in.spectra[1],
                                                        &in.spectra[2], &in.spectra[3],
                                                        in.gains,       &in.value};
                      },
                      RuvoAiMakeFakeOf(&tamrel::test::MakeFakeAiecFilter)});
  // ains reaches "lowband_process" rather than "Process", and passes the two ints 640 and 320
  // along with the PCM pointer.
  families.push_back({"ains",
                      FakeAiFilterKind::kAins,
                      "ains inference failed, check ai filter settings.",
                      "lowband_process",
                      {640, 320},
                      RuvoAiCreateOf(&RuvoAinsProcessor_Create),
                      RuvoAiCallOf(&RuvoAinsProcessor_Free),
                      RuvoAiCallOf(&RuvoAinsProcessor_Reset),
                      RuvoAiSetFilterOf(&RuvoAinsProcessor_SetFilter),
                      [](void* processor, RuvoAiFamilyInputs& in) {
                        RuvoAinsProcessor_Process(static_cast<RuvoAinsProcessor*>(processor),
                                                  in.pcm, 640, 320);
                      },
                      [](RuvoAiFamilyInputs& in) { return std::vector<const void*>{in.pcm}; },
                      RuvoAiMakeFakeOf(&tamrel::test::MakeFakeAinsFilter)});
  // dccrn passes power in, gains and 257 bins.
  families.push_back({"ains dccrn",
                      FakeAiFilterKind::kAinsDccrn,
                      "ains dccrn inference failed, check ai filter settings.",
                      "Process",
                      {257},
                      RuvoAiCreateOf(&RuvoAinsProcessorDccrn_Create),
                      RuvoAiCallOf(&RuvoAinsProcessorDccrn_Free),
                      RuvoAiCallOf(&RuvoAinsProcessorDccrn_Reset),
                      RuvoAiSetFilterOf(&RuvoAinsProcessorDccrn_SetFilter),
                      [](void* processor, RuvoAiFamilyInputs& in) {
                        RuvoAinsProcessorDccrn_Process(
                            static_cast<RuvoAinsProcessorDccrn*>(processor), in.power, in.gains,
                            257);
                      },
                      [](RuvoAiFamilyInputs& in) {
                        return std::vector<const void*>{in.power, in.gains};
                      },
                      RuvoAiMakeFakeOf(&tamrel::test::MakeFakeAinsDccrnFilter)});
  return families;
}

// Collects each captured line's code in order, for comparison with ElementsAre.
std::vector<int> RuvoAiLogCodes(const ScopedRuvoLogCapture& log) {
  std::vector<int> codes;
  for (const ScopedRuvoLogCapture::Line& line : log.lines()) codes.push_back(line.code);
  return codes;
}

// Setting the filter a processor already holds must not destroy it, and replacing it must destroy
// the old one exactly once. A null filter afterwards leaves the second filter in place, and free
// destroys only the filter held at that moment.
TEST(RuvoAiProcessorTest, SetFilterKeepsTheHeldObjectAndDestroysAReplacedOneOnce) {
  for (const RuvoAiFamily& family : RuvoAiFamilies()) {
    SCOPED_TRACE(family.name);
    auto first = std::make_shared<FakeAiFilterProbe>(family.kind);
    auto second = std::make_shared<FakeAiFilterProbe>(family.kind);
    void* processor = family.create();
    ASSERT_NE(processor, nullptr);
    void* first_filter = family.make_fake(first);
    family.set_filter(processor, first_filter);
    // Setting the same pointer again checks that the processor does not free the filter it goes on
    // holding.
    family.set_filter(processor, first_filter);
    family.reset(processor);
    EXPECT_EQ(first->destroyed_count(), 0);
    EXPECT_EQ(first->CallCount("Reset"), 1);

    family.set_filter(processor, family.make_fake(second));
    EXPECT_EQ(first->destroyed_count(), 1);
    // A null filter is ignored: the reset below still reaches `second`, and `second` is not
    // destroyed.
    family.set_filter(processor, nullptr);
    family.reset(processor);
    // Still one, so the reset after the replacement did not reach the destroyed first filter.
    EXPECT_EQ(first->CallCount("Reset"), 1);
    EXPECT_EQ(second->CallCount("Reset"), 1);
    EXPECT_EQ(second->destroyed_count(), 0);

    // Only `second` is destroyed here; `first` stays at one, so nothing is destroyed twice.
    family.free(processor);
    EXPECT_EQ(first->destroyed_count(), 1);
    EXPECT_EQ(second->destroyed_count(), 1);
  }
}

TEST(RuvoAiProcessorTest, WithoutAFilterOrRecordNothingIsCalledOrDestroyed) {
  for (const RuvoAiFamily& family : RuvoAiFamilies()) {
    SCOPED_TRACE(family.name);
    // A processor that never held a filter frees only its record (the
    // AddressSanitizer lane sees a leak or a bad free).
    void* processor = family.create();
    ASSERT_NE(processor, nullptr);
    // Reset and free without a filter must not touch a filter pointer.
    family.reset(processor);
    family.free(processor);

    // A NULL processor ignores everything, and never takes the filter.
    auto probe = std::make_shared<FakeAiFilterProbe>(family.kind);
    void* filter = family.make_fake(probe);
    family.free(nullptr);
    family.reset(nullptr);
    family.set_filter(nullptr, filter);
    // An empty call list and no destruction show that the null processor did not take the filter.
    EXPECT_EQ(probe->destroyed_count(), 0);
    EXPECT_TRUE(probe->calls().empty());
    // Hand it to a real processor, which owns it from then on.
    processor = family.create();
    family.set_filter(processor, filter);
    family.free(processor);
    // Destroyed once on free, so ownership passed at set_filter.
    EXPECT_EQ(probe->destroyed_count(), 1);
  }
}

// Each family's create must give null when an allocation fails.
TEST(RuvoAiProcessorTest, CreateGivesNullWhenMemoryCannotBeHad) {
  for (const RuvoAiFamily& family : RuvoAiFamilies()) {
    SCOPED_TRACE(family.name);
    void* processor;
    {
      // The failure scope ends before the check, so allocations later in the loop behave normally.
      ScopedRuvoAllocationFailure failure(1);
      processor = family.create();
    }
    EXPECT_EQ(processor, nullptr);
  }
}

// Only enabled == 1 runs; 2 and -1 are refused too, so the gate tests equality with one, not
// nonzero. Each refused call logs the family's failure text at code 12.
TEST(RuvoAiProcessorTest, ProcessRunsOnlyAFilterWhoseEnabledGetterReturnsExactlyOne) {
  struct Case {
    const char* what;
    bool with_record;
    bool with_filter;
    int enabled;
    bool runs;
  };
  // In the null-processor case no fake is made, yet the probe still exists, so its call count can
  // be read as zero.
  const Case kCases[] = {
      {"enabled", true, true, 1, true},          {"disabled", true, true, 0, false},
      {"enabled state 2", true, true, 2, false}, {"enabled state -1", true, true, -1, false},
      {"no filter", true, false, 1, false},      {"null processor", false, false, 1, false},
  };
  for (const RuvoAiFamily& family : RuvoAiFamilies()) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(family.name) + ", " + c.what);
      auto probe = std::make_shared<FakeAiFilterProbe>(family.kind);
      // Sets the value the fake gives when its enabled state is asked for.
      probe->set_enabled(c.enabled);
      void* processor = c.with_record ? family.create() : nullptr;
      if (c.with_filter)
        family.set_filter(processor, family.make_fake(probe));
      RuvoAiFamilyInputs inputs;
      ScopedRuvoLogCapture log;
      // Two calls show that every call is gated and logged, not only the first.
      family.process(processor, inputs);
      family.process(processor, inputs);

      // For example, enabled 1 gives two calls of the operation, and enabled 2 gives none.
      EXPECT_EQ(probe->CallCount(family.process_operation), c.runs ? 2 : 0);
      if (c.runs) {
        EXPECT_TRUE(log.lines().empty());
        // calls().back() is taken as the second processing call, whose scalars and pointers are
        // checked.
        FakeAiFilterCall call = probe->calls().back();
        EXPECT_EQ(call.values, family.process_values);
        EXPECT_EQ(call.pointers, family.process_pointers(inputs));
      } else {
        // One line per call, at the inference-failure level.
        EXPECT_THAT(log.TextsContaining(""), ElementsAre(family.failure_text, family.failure_text));
        EXPECT_THAT(RuvoAiLogCodes(log), ElementsAre(12, 12));
      }
      // In the null-processor case this is free(nullptr), which is ignored, as the test above
      // shows.
      family.free(processor);
    }
  }
}

// Process32khz has a different gate from Process. A held filter is called whether enabled or not,
// and its enabled state is never asked. Only a missing filter or a null processor logs.
TEST(RuvoAiProcessorTest, Process32khzReachesAnyHeldFilterAndLogsOnlyWithoutOne) {
  auto probe = std::make_shared<FakeAiFilterProbe>(FakeAiFilterKind::kAins);
  // The enabled fake scales each sample by 0.5.
  probe->set_pcm_gain(0.5f);
  RuvoAinsProcessor* processor = RuvoAinsProcessor_Create();
  int16_t frame[640];
  // Values run from -16000 to 16589 (639·51 - 16000), covering both signs. Odd negatives check
  // truncation: for example, i = 1 gives -15949, and -15949 / 2 = -7974.
  for (int i = 0; i < 640; ++i) frame[i] = static_cast<int16_t>(i * 51 - 16000);
  const std::vector<int16_t> original(frame, frame + 640);

  ScopedRuvoLogCapture log;
  // The processor without a filter and the null processor each log one line.
  RuvoAinsProcessor_Process32khz(processor, frame, 640);
  RuvoAinsProcessor_Process32khz(nullptr, frame, 640);
  EXPECT_THAT(log.TextsContaining(""),
              ElementsAre("ains inference failed, check ai filter settings.",
                          "ains inference failed, check ai filter settings."));
  log.Clear();

  // A disabled filter is still called, and leaves the frame alone itself.
  RuvoAinsProcessor_SetFilter(processor, tamrel::test::MakeFakeAinsFilter(probe).release());
  RuvoAinsProcessor_Process32khz(processor, frame, 640);
  EXPECT_EQ(probe->CallCount("Process32khz"), 1);
  // Zero IsEnabled calls show this path never asks the filter whether it is enabled.
  EXPECT_EQ(probe->CallCount("IsEnabled"), 0);
  EXPECT_EQ(std::vector<int16_t>(frame, frame + 640), original);
  FakeAiFilterCall call = probe->calls().back();
  // The only scalar passed is the sample count, 640, and the frame's own address is passed, so the
  // fake works in place.
  EXPECT_EQ(call.values, std::vector<double>{640});
  EXPECT_EQ(call.pointers, std::vector<const void*>{frame});

  // Enabled, the fake halves the frame in place, truncating toward zero.
  RuvoAinsProcessor_SetEnabled(processor, 1);
  RuvoAinsProcessor_Process32khz(processor, frame, 640);
  // Integer division of the original truncates toward zero, matching the fake's rounding. ASSERT
  // stops at the first index that differs.
  for (int i = 0; i < 640; ++i) ASSERT_EQ(frame[i], original[i] / 2) << i;
  // The log was cleared above, so a held filter must not have logged anything since.
  EXPECT_TRUE(log.lines().empty());
  RuvoAinsProcessor_Free(processor);
}

}  // namespace
