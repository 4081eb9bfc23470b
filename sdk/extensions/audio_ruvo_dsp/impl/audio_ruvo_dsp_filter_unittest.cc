/*
 * Tests the DSP extension filter with no audio IO service. RuvoDspInternals gives them access to
 * the private steps. The fixture supplies counting AI-filter creators, a model path manager whose
 * downloads go through fake HTTP clients, an in-memory configuration center, and one queue that
 * serves as both the notify queue and the preprocess queue, running on the test thread in virtual
 * time. Most checks read the captured log lines, the per-slot creator counts, the fake filters'
 * recorded calls, the command recorder's records and the filter's frame counts. The tests run in
 * this order: the apply steps and model lookup, power save and missing models, the processor's
 * events and the internal log bridge, the configuration each device status leads to, and the
 * capture and playout paths.
 */
#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/engine2/io_service/dsp_command_recorder.h"
#include "ruvo_wrapper/ruvo_model_id.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_ai_filter_creators.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_internals.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_test_support.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_model_paths_test_support.h"
#include "src/aiec/ruvo_aiec_filter.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/statistics/status_center.h"
#include "testing/audio/audio_test_frames.h"
#include "testing/dsp/fake_ai_filters.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using test::CountLinesContaining;
using test::FakeAiFilterKind;
using test::FakeAiFilterProbe;

// The creators of the filter's table, counted; each makes the fake of its
// interface.
enum FilterCreatorSlot : int {
  // The six echo-cancellation slots must stay first and end with kSlot140mMdf, because
  // CountingFilterCreator picks the echo-cancellation fake by comparing Slot with kSlot140mMdf.
  kSlot95mAmdf,
  kSlot95mMdf,
  kSlot105mMdf,
  kSlot80mSmdf,
  kSlot80mMdf,
  kSlot140mMdf,
  kSlotDccrn,
  kSlotDf2Meeting,
  kSlotPercepnet,
  kSlotDf2Asr,
  kSlotMusicDetect,
  // Must stay last: it sizes the count array and every vector that TwoCallsOf builds or
  // TakeFilterCreatorCounts returns.
  kFilterCreatorSlots,
};

// One array for the whole process, zeroed once at first use. Counts add up across filters and
// tests until TakeFilterCreatorCounts swaps them back to zero, which SetUp does so each test
// starts from nothing.
std::array<std::atomic<int>, kFilterCreatorSlots>& FilterCreatorCounts() {
  static std::array<std::atomic<int>, kFilterCreatorSlots> counts{};
  return counts;
}

// A template gives every table entry its own function with the slot built in, so the table can
// hold plain function addresses with no captured state.
template <int Slot>
void* CountingFilterCreator(RuvoNnEngineFactory engine_factory) {
  // Counted before the fake is made, so a creator whose fake fails still shows up in the counts.
  ++FilterCreatorCounts()[Slot];
  // Shows when the filter was made among the processor's lines.
  LogPrint(LOG_INFO, __FILE__, __LINE__, "test filter creator: %d", Slot);
  // Every slot up to kSlot140mMdf makes the echo-cancellation fake, whichever model variant it
  // stands for. The comparison is on the template argument, so each instance keeps one branch.
  if (Slot <= kSlot140mMdf)
    return test::CreateFakeAiecFilter(engine_factory);
  if (Slot == kSlotDccrn)
    return test::CreateFakeAinsDccrnFilter(engine_factory);
  if (Slot == kSlotMusicDetect)
    return test::CreateFakeAiFilter(engine_factory);
  // The three noise-suppression slots other than DCCRN (meeting, PercepNet, ASR) share the plain
  // suppressor fake.
  return test::CreateFakeAinsFilter(engine_factory);
}

// Built once and never destroyed. The filter keeps the table as a const reference (creators_), so
// the table must outlive every filter made in any test.
const RuvoAiFilterCreators& CountingFilterCreators() {
  static const RuvoAiFilterCreators creators = [] {
    RuvoAiFilterCreators table;
    // The fake engine factory is the argument every creator receives, and the fakes are built over
    // it.
    table.engine_factory = &test::FakeNnEngineFactory;
    table.aiec_95m_amdf = &CountingFilterCreator<kSlot95mAmdf>;
    table.aiec_95m_mdf = &CountingFilterCreator<kSlot95mMdf>;
    table.aiec_105m_mdf = &CountingFilterCreator<kSlot105mMdf>;
    table.aiec_80m_smdf = &CountingFilterCreator<kSlot80mSmdf>;
    table.aiec_80m_mdf = &CountingFilterCreator<kSlot80mMdf>;
    table.aiec_140m_mdf = &CountingFilterCreator<kSlot140mMdf>;
    table.ains_dccrn = &CountingFilterCreator<kSlotDccrn>;
    table.ains_df2_meeting = &CountingFilterCreator<kSlotDf2Meeting>;
    table.ains_percepnet = &CountingFilterCreator<kSlotPercepnet>;
    table.ains_df2_asr = &CountingFilterCreator<kSlotDf2Asr>;
    table.music_detect = &CountingFilterCreator<kSlotMusicDetect>;
    return table;
  }();
  return creators;
}

// Counts per slot since the last reset.
std::vector<int> TakeFilterCreatorCounts() {
  std::vector<int> counts;
  // exchange(0) reads and clears in one step, so the next call counts only the creator calls made
  // after this one.
  for (std::atomic<int>& count : FilterCreatorCounts())
    counts.push_back(count.exchange(0));
  return counts;
}

// Two calls (one per channel core) of the slots given, none of the others.
std::vector<int> TwoCallsOf(std::initializer_list<int> slots) {
  // The vector is as long as the slot list and in slot order, so it compares with
  // TakeFilterCreatorCounts element by element. A slot named twice still gets 2, because the value
  // is assigned, not added.
  std::vector<int> counts(kFilterCreatorSlots, 0);
  for (int slot : slots)
    counts[slot] = 2;
  return counts;
}

// Records what the filter tells its listeners.
class RecordingDspListener : public AudioRuvoDspFilterListener {
 public:
  // Each callback adds a tagged string, so one Take shows which notifications arrived, in what
  // order and with what text. They run on the notify queue, which here is the test thread, so no
  // lock is needed.
  void OnAiecDowngraded(const std::string& text) override { Add("aiec downgraded: " + text); }
  void OnProcessTimeout(int32_t count, const std::string& text) override {
    Add("timeout " + std::to_string(count) + ": " + text);
  }
  void OnSceneReport(const std::string& text) override { Add("scene: " + text); }
  void OnInternalEvent(const std::string& text) override { Add("internal: " + text); }
  void OnAdaptiveAnsSceneReport(const std::string& text) override { Add("adaptive: " + text); }
  void OnKeywordDetected() override { Add("keyword"); }

  // Hands back and clears the events, so each check sees only what arrived since the previous
  // Take.
  std::vector<std::string> Take() { return std::exchange(events_, {}); }

 private:
  void Add(std::string event) { events_.push_back(std::move(event)); }
  std::vector<std::string> events_;
};

// Keeps what the filter asks the DSP command recorder to write.
class RecordingDspCommandRecorder : public audio::DspCommandRecorder {
 public:
  // The settings, direction and delay text of one RecordProcess call. The frame itself is not
  // kept.
  struct Record {
    audio::DspCommandSettings settings;
    int32_t direction;
    std::string text;
  };

  // Built in kNormal mode, as the filter's own recorder is when Options leaves it unset.
  RecordingDspCommandRecorder() : DspCommandRecorder(kNormal) {}

  // The tests compare the settings, the direction (kRecord or kPlayout) and the text, which is the
  // processor's last delay, or empty with no processor.
  void RecordProcess(const audio::AudioFrame& /*frame*/, const audio::DspCommandSettings& settings,
                     int32_t direction, const std::string& text) override {
    records_.push_back({settings, direction, text});
  }
  // Counts calls only. The reset test expects one call for each ResetAecStatus.
  void Reset() override { ++resets_; }

  std::vector<Record> TakeRecords() { return std::exchange(records_, {}); }
  int resets() const { return resets_; }

 private:
  std::vector<Record> records_;
  int resets_ = 0;
};

// For each captured line that contains one of `markers`, the first such
// marker: the order in which the marked lines were written.
std::vector<std::string> MarkedLines(const test::ScopedLogSinkCapture& capture,
                                     const std::vector<std::string>& markers) {
  // Each line adds at most one entry: the first marker in `markers` order that it contains. The
  // break keeps a line that holds two markers from being counted twice.
  std::vector<std::string> order;
  for (const test::ScopedLogSinkCapture::Line& line : capture.lines()) {
    for (const std::string& marker : markers) {
      if (line.text.find(marker) != std::string::npos) {
        order.push_back(marker);
        break;
      }
    }
  }
  return order;
}

// A filter over counting creators, a model path manager whose model file
// manager downloads through fake HTTP clients, the fixture's in-memory
// configuration center, and a notify queue; all queues run on the test
// thread in virtual time.
class AudioRuvoDspFilterTest : public test::RuvoModelPathsTest {
 protected:
  // paths_ is made first because MakeFilter passes it into Options. Running until idle lets any
  // work the construction posted finish, and taking the counts discards creator calls from earlier
  // tests.
  void SetUp() override {
    RuvoModelPathsTest::SetUp();
    paths_ = MakePathManager();
    filter_ = MakeFilter();
    runner_.RunUntilIdle();
    TakeFilterCreatorCounts();
  }

  // The filter holds the path manager, so it is dropped first, leaving paths_ as the manager's
  // last owner before the base fixture tears down the fake downloads.
  void TearDown() override {
    filter_.reset();
    paths_.reset();
    RuvoModelPathsTest::TearDown();
  }

  // The same queue serves as notify queue and preprocess queue, so notifications and deferred work
  // both wait for runner_. Filters made in one test share paths_ and commands_, so their downloads
  // and records add up. No audio IO service source is set because these tests never call
  // Initialize.
  std::shared_ptr<AudioRuvoDspFilter> MakeFilter() {
    AudioRuvoDspFilter::Options options;
    options.config_center = &center_;
    options.model_paths = paths_;
    options.creators = &CountingFilterCreators();
    options.notify_queue = queue_;
    options.preprocess_queue = queue_;
    options.command_recorder = commands_;
    return std::make_shared<AudioRuvoDspFilter>(std::move(options));
  }

  // Writes the packages of model files `ids` (both of each one's files) in
  // one run of the maker, for Provide to use: a table of ids would otherwise
  // start the maker once per id.
  void MakePackages(const std::vector<int32_t>& ids) {
    std::vector<test::PackageSpec> specs;
    for (int32_t id : ids) {
      // insert reports false for an id already in the set, so each package is written at most once
      // per test, whether it comes through MakePackages or Provide.
      if (!packaged_.insert(id).second)
        continue;
      // ModelFileNames gives (proto, model). The model file always goes in as the weights, and the
      // proto file only when its name is not empty.
      const RuvoModelPaths names = RuvoAiModelPathManager::ModelFileNames(id);
      std::vector<test::PackageFile> files = {{names.second, "weights"}};
      if (!names.first.empty())
        files.push_back({names.first, "graph"});
      // The version comes from the model file's definition at index 0, the same one Provide
      // reports on completion, so the two agree.
      specs.push_back({PackageDir(id), defines_.GetModelFileInfo(id, 0).version, files, {}});
    }
    // MakeAll returns one digest per spec. An empty digest means the package was not written, and
    // the later Provide would then fail.
    for (const std::string& digest : maker_.MakeAll(specs))
      EXPECT_FALSE(digest.empty());
  }
  base::FilePath PackageDir(int32_t id) { return Path("package" + std::to_string(id)); }

  // Downloads model file `id` (its package made first unless MakePackages
  // made it); returns (proto path, model path).
  RuvoModelPaths Provide(int32_t id) {
    // Runs request, completion, request, completion in that order. Running until idle after each
    // step lets the manager's posted work happen before the next step. A package that exists
    // already is not written again.
    MakePackages({id});
    const base::FilePath dir = PackageDir(id);
    const std::string version = defines_.GetModelFileInfo(id, 0).version;
    paths_->RequestModel(id);
    runner_.RunUntilIdle();
    // A successful completion pointing at the package folder, with the defined version. After it
    // the manager must report the model ready.
    paths_->OnModelFileCompleted(id, true, false, dir, version);
    runner_.RunUntilIdle();
    EXPECT_TRUE(paths_->IsModelReady(id));
    // The pair is (proto path, model path), the reverse of the (model, proto) order the fake
    // filters record.
    return paths_->GetModelPaths(id);
  }

  // Gives model file `id` an entry without files, as a failed download.
  void Fail(int32_t id) {
    // A failed completion with an empty folder. The later tests count such a model as present
    // without files, so the config check lowers nothing for it.
    paths_->RequestModel(id);
    runner_.RunUntilIdle();
    paths_->OnModelFileCompleted(id, false, false, base::FilePath(), "");
    runner_.RunUntilIdle();
  }

  // How many downloads of model file `id` were asked of the HTTP client.
  int Downloads(int32_t id) {
    // Matches the URL of the model file's definition at index 0. The fake HTTP client keeps every
    // request, so the count covers the whole test.
    const std::string url = defines_.GetModelFileInfo(id, 0).url;
    int count = 0;
    for (const test::FakeHttpRequest& request : http_.requests())
      count += request.request.url == url;
    return count;
  }

  // Lets the throttled call sites write again. They remember their last
  // line across the tests of this process, whose clocks each start near the
  // real time: the clock moves an hour past the latest time any test of this
  // process moved it to.
  void PassLogIntervals() {
    // The static outlives each test's clock. Each call moves the clock to an hour past the larger
    // of the latest earlier target and now. Every throttled log site therefore sees more than its
    // interval since its last line, even if an earlier test's clock ran later.
    static base::TimeTicks latest;
    latest = std::max(latest, runner_.NowTicks()) + base::TimeDelta::FromHours(1);
    // latest is at least now plus one hour, so the clock only ever moves forward.
    runner_.AdvanceClock(latest - runner_.NowTicks());
  }

  // Sets the key at override level, so it wins over the other levels. RemoveKey clears that same
  // level, and tests that set a key inside a loop remove it so the next case starts from the
  // defaults.
  void SetKey(size_t index, int64_t value) {
    center_.SetInt(audio::AudioConfigKeys::GetCommonKeys()[index], value, ConfigLevel::kOverride);
  }
  void RemoveKey(size_t index) {
    center_.Remove(audio::AudioConfigKeys::GetCommonKeys()[index], ConfigLevel::kOverride);
  }

  // Made before SetUp and passed to every filter the test makes. Its records and reset count are
  // shared by all of them.
  std::shared_ptr<RecordingDspCommandRecorder> commands_ =
      std::make_shared<RecordingDspCommandRecorder>();
  std::shared_ptr<RuvoAiModelPathManager> paths_;
  std::shared_ptr<AudioRuvoDspFilter> filter_;
  std::set<int32_t> packaged_;  // ids whose package MakePackages wrote
  // Replaces the fake AI filter creators for the test's lifetime. created() lists the probes of
  // every fake made, in order of creation, optionally filtered by kind.
  test::ScopedFakeAiFilterCreators fakes_;
};

// The paths the AI filter probes were last handed, (model, proto).
std::vector<std::vector<std::string>> LastPathsOf(
    const std::vector<std::shared_ptr<FakeAiFilterProbe>>& probes) {
  // For each probe, the texts of its last SetModelFilePath call. A probe that never got paths
  // gives an empty vector, which is what the first check of the aec test expects.
  std::vector<std::vector<std::string>> result;
  for (const auto& probe : probes) {
    std::vector<std::string> last;
    for (const test::FakeAiFilterCall& call : probe->calls()) {
      if (call.operation == "SetModelFilePath")
        last = call.texts;
    }
    result.push_back(last);
  }
  return result;
}

// Checks the mapping from echo-cancellation model id to creator slot and model file, and that both
// channel cores' filters get that file's paths.
TEST_F(AudioRuvoDspFilterTest, ApplyAecConfigHandsTheCreatorAndFilesOfEachModelId) {
  struct Case {
    int32_t ruvo_model_id;
    int slot;  // -1: no creator
    int32_t file_id;
  };
  // Ids 5 and 7 share a creator and file 13. Ids 15 and 16 share a creator but use files 37 and
  // 43. Id 2 has no creator, so only its creator count of zero is checked. Its file 10 is also id
  // 3's file.
  const Case kCases[] = {
      {3, kSlot95mAmdf, 10},  {5, kSlot95mMdf, 13},   {7, kSlot95mMdf, 13},
      {6, kSlot105mMdf, 14},  {10, kSlot80mSmdf, 24}, {11, kSlot80mMdf, 26},
      {15, kSlot140mMdf, 37}, {16, kSlot140mMdf, 43}, {2, -1, 10},
  };
  // Before its files are known, model 15 gets two empty paths, which the
  // processor does not pass on to its filters.
  RuvoDspInternals::CreateProcessor(*filter_, true, 0);
  test::ScopedLogSinkCapture capture;
  // Level 120, adaptive mode -1, beginning mute on, model 15, sent before file 37 is downloaded.
  RuvoDspInternals::ApplyAecConfig(*filter_, 120, -1, true, 15);
  // Two calls because the processor has a filter per channel core.
  EXPECT_EQ(TakeFilterCreatorCounts(), TwoCallsOf({kSlot140mMdf}));
  EXPECT_EQ(LastPathsOf(fakes_.created(FakeAiFilterKind::kAiec)),
            (std::vector<std::vector<std::string>>(2)));

  // All file ids go into one MakePackages call, so the package maker runs once instead of once per
  // case.
  std::vector<int32_t> ids;
  for (const Case& c : kCases)
    ids.push_back(c.file_id);
  MakePackages(ids);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.ruvo_model_id);
    // Files 10 and 13 are used by two cases each. A second Provide would ask the manager again, so
    // the existing paths are read instead.
    const RuvoModelPaths paths =
        paths_->IsModelReady(c.file_id) ? paths_->GetModelPaths(c.file_id) : Provide(c.file_id);
    // A new filter per case keeps creator counts and probes per case. The counts taken right after
    // CreateProcessor clear anything the creation itself caused.
    auto filter = MakeFilter();
    RuvoDspInternals::CreateProcessor(*filter, true, 0);
    TakeFilterCreatorCounts();
    // The probes made before this apply call. Erasing them leaves only this case's fakes.
    const size_t made_before = fakes_.created().size();
    RuvoDspInternals::ApplyAecConfig(*filter, 120, -1, true, c.ruvo_model_id);
    EXPECT_EQ(TakeFilterCreatorCounts(), c.slot < 0 ? TwoCallsOf({}) : TwoCallsOf({c.slot}));
    std::vector<std::shared_ptr<FakeAiFilterProbe>> made = fakes_.created();
    made.erase(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(made_before));
    if (c.slot >= 0) {
      // Each core's fake got (model path, proto path), which is the manager's pair reversed.
      EXPECT_EQ(LastPathsOf(made),
                (std::vector<std::vector<std::string>>(2, {paths.second, paths.first})));
    }
  }
}

// Adaptive mode 1 at level 100 is classic echo cancellation: no AI creator runs and no fake is
// made, even though file 37 for model 15 is ready.
TEST_F(AudioRuvoDspFilterTest, ClassicEchoCancellationSendsNoCreatorNorModel) {
  Provide(37);
  RuvoDspInternals::CreateProcessor(*filter_, true, 0);
  test::ScopedLogSinkCapture capture;
  RuvoDspInternals::ApplyAecConfig(*filter_, 100, 1, false, 15);
  EXPECT_EQ(TakeFilterCreatorCounts(), TwoCallsOf({}));
  EXPECT_TRUE(fakes_.created().empty());
  // The level, the soundcard mode and the beginning mute (one setting at a
  // time), without model files.
  std::string last;
  // The filter can log one setting line per change, so only the last line holds all the values at
  // once.
  for (const test::ScopedLogSinkCapture::Line& line : capture.lines()) {
    if (line.text.find("Set aec level: ") != std::string::npos)
      last = line.text;
  }
  EXPECT_NE(last.find("Set aec level: 100, "), std::string::npos) << last;
  EXPECT_NE(last.find("soundcard mode: 1, enable aec beginning mute: 0, proto_file_path: , "
                      "model_file_path: ,"),
            std::string::npos)
      << last;
}

TEST_F(AudioRuvoDspFilterTest, ApplyAnsConfigHandsTheFourSuppressorsAndTheStylesModel) {
  RuvoDspInternals::CreateProcessor(*filter_, true, 0);
  // Packages all five noise-suppression files in one maker run. Only file 29 is downloaded here;
  // the cases download the rest.
  MakePackages({29, 9, 4, 5, 23});
  const RuvoModelPaths meeting = Provide(29);
  test::ScopedLogSinkCapture capture;
  // Content detection alone brings the suppressors and the model, with
  // adaptive noise suppression on.
  RuvoDspInternals::ApplyAnsConfig(*filter_, 80, 6, false, true, -1.0f);
  // Level 80 with style 6 and content detection on brings all four suppressor creators, twice each
  // for the two cores. Adaptive mode 0 hands over the paths of file 29.
  EXPECT_EQ(TakeFilterCreatorCounts(),
            TwoCallsOf({kSlotDccrn, kSlotDf2Meeting, kSlotPercepnet, kSlotDf2Asr}));
  EXPECT_TRUE(capture.HasLineContaining("adaptive ans mode: 0, proto_file_path: " +
                                        meeting.first + ", model_file_path: " + meeting.second))
      << capture.lines().size();

  struct Case {
    int32_t style;
    int32_t file_id;
    int ans_code;  // the library's suppressor of the style's model
  };
  // Style to file and library suppressor code: styles 1, 3, 4 and 9 all use file 4 and code 5.
  // Style 2 uses file 5 and also code 5. Style 0 uses file 9 and code 6, style 5 file 23 and code
  // 7, style 6 file 29 and code 8.
  const Case kCases[] = {{0, 9, 6},  {1, 4, 5},  {2, 5, 5}, {3, 4, 5},
                         {4, 4, 5},  {5, 23, 7}, {6, 29, 8}, {9, 4, 5}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.style);
    const RuvoModelPaths paths =
        paths_->IsModelReady(c.file_id) ? paths_->GetModelPaths(c.file_id) : Provide(c.file_id);
    auto filter = MakeFilter();
    RuvoDspInternals::CreateProcessor(*filter, true, 0);
    test::ScopedLogSinkCapture lines;
    // Level 120 with content detection off: exactly one line names the style's suppressor code,
    // and adaptive mode stays -1 but still gets the style's model paths.
    RuvoDspInternals::ApplyAnsConfig(*filter, 120, c.style, false, false, -1.0f);
    EXPECT_EQ(CountLinesContaining(lines, "[ans_level=" + std::to_string(c.ans_code) + ","), 1u);
    EXPECT_EQ(CountLinesContaining(lines, "adaptive ans mode: -1, proto_file_path: " + paths.first +
                                              ", model_file_path: " + paths.second),
              1u);
  }
}

TEST_F(AudioRuvoDspFilterTest, MusicDetectionAndKeywordsSendOnlyTheirModesWhenOff) {
  // Nothing without a processor.
  RuvoDspInternals::ApplyAecConfig(*filter_, 120, -1, true, 15);
  // With no processor, every apply call returns without making anything, including the music
  // detector and the keyword model.
  RuvoDspInternals::ApplyAnsConfig(*filter_, 120, 6, false, true, -1.0f);
  RuvoDspInternals::ApplyAsdMode(*filter_, 1);
  RuvoDspInternals::ApplyKwsModel(*filter_, 13);
  EXPECT_EQ(RuvoDspInternals::Processor(*filter_), nullptr);
  EXPECT_EQ(TakeFilterCreatorCounts(), TwoCallsOf({}));

  RuvoDspInternals::CreateProcessor(*filter_, true, 0);
  // Mode -1 for music detection and model -1 for keywords send their settings but call no creator.
  RuvoDspInternals::ApplyAsdMode(*filter_, -1);
  RuvoDspInternals::ApplyKwsModel(*filter_, -1);
  EXPECT_EQ(TakeFilterCreatorCounts(), TwoCallsOf({}));
  // Music detection makes one detector, not one per core as the echo and noise filters do.
  RuvoDspInternals::ApplyAsdMode(*filter_, 1);
  std::vector<int> music(kFilterCreatorSlots, 0);
  music[kSlotMusicDetect] = 1;
  EXPECT_EQ(TakeFilterCreatorCounts(), music);
}

TEST_F(AudioRuvoDspFilterTest, PowerSaveLimitsTheDecidedConfigWhileActive) {
  RuvoDspConfig decided;
  decided.aec_level = 100;
  decided.ans_level = 100;
  // Every model file the limits might need is marked present without files, so EnsureModelsReady
  // lowers nothing and any change comes from the power-save limits alone.
  for (int32_t id : {10, 13, 14, 24, 26, 37, 43, 4, 5, 9, 23, 29, 19})
    Fail(id);  // every model present, so only the limits act

  struct Case {
    audio::PowerSaveFeature feature;
    const char* line;
    void (*decide)(RuvoDspConfig*);
    void (*limited)(RuvoDspConfig*);
  };
  // What each feature's limit does while active: AI echo cancellation 120 falls to 60, AI noise
  // suppression 120 to 80, content detection turns off, and music detection goes to -1.
  const Case kCases[] = {
      {audio::PowerSaveFeature::kDspAiec, "Power save mode changed, kDspAiec, mode: ",
       [](RuvoDspConfig* c) { c->aec_level = 120; }, [](RuvoDspConfig* c) { c->aec_level = 60; }},
      {audio::PowerSaveFeature::kDspAins, "Power save mode changed, kDspAins, mode: ",
       [](RuvoDspConfig* c) { c->ans_level = 120; }, [](RuvoDspConfig* c) { c->ans_level = 80; }},
      {audio::PowerSaveFeature::kSceneDetect, "Power save mode changed, kSceneDetect, mode: ",
       [](RuvoDspConfig* c) { c->enable_audio_content_detect = true; },
       [](RuvoDspConfig* c) { c->enable_audio_content_detect = false; }},
      {audio::PowerSaveFeature::kMusicDetect, "Power save mode changed, kMusicDetect, mode: ",
       [](RuvoDspConfig* c) { c->asd_mode = 1; }, [](RuvoDspConfig* c) { c->asd_mode = -1; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    RuvoDspConfig config = decided;
    c.decide(&config);
    RuvoDspConfig limited = config;
    c.limited(&limited);
    test::ScopedLogSinkCapture capture;
    // The second call repeats the same state. The log check below expects one line per state, so a
    // repeated state writes no line.
    filter_->OnPowerSaveModeChanged(c.feature, true);
    filter_->OnPowerSaveModeChanged(c.feature, true);
    // LimitAndCheckModels applies the power-save limits and the model check to a copy of the
    // config, with the given scene, and returns the result.
    EXPECT_EQ(RuvoDspInternals::LimitAndCheckModels(*filter_, config, Scene::kHifi), limited);
    filter_->OnPowerSaveModeChanged(c.feature, false);
    // Once the feature is inactive again, the decided config passes through unchanged.
    EXPECT_EQ(RuvoDspInternals::LimitAndCheckModels(*filter_, config, Scene::kHifi), config);
    EXPECT_EQ(CountLinesContaining(capture, std::string(c.line) + "1"), 1u);
    EXPECT_EQ(CountLinesContaining(capture, std::string(c.line) + "0"), 1u);
  }
  // Features other than these four change nothing.
  filter_->OnPowerSaveModeChanged(audio::PowerSaveFeature::kHowlingProcess, true);
  // kHowlingProcess stays active for the rest of the test and limits nothing, so the remaining
  // checks show only the stereo rule.
  RuvoDspConfig ai = decided;
  ai.aec_level = 120;
  EXPECT_EQ(RuvoDspInternals::LimitAndCheckModels(*filter_, ai, Scene::kHifi), ai);

  // Stereo capture: only when the key's lowest bit is 0.
  RuvoDspInternals::SetRecordChannels(*filter_, 2);
  // Two capture channels with the key unset leave the config alone.
  EXPECT_EQ(RuvoDspInternals::LimitAndCheckModels(*filter_, ai, Scene::kHifi), ai);
  // Value 4 has bit 0 clear, so stereo capture drops the AI echo level from 120 to 60.
  center_.SetInt("Tamrel.Audio.common.disable.stereo.3a.processing", 4, ConfigLevel::kOverride);
  RuvoDspConfig stereo = ai;
  stereo.aec_level = 60;
  EXPECT_EQ(RuvoDspInternals::LimitAndCheckModels(*filter_, ai, Scene::kHifi), stereo);
  // Back to one channel, the same key limits nothing, so the rule needs both the key bit and
  // stereo capture.
  RuvoDspInternals::SetRecordChannels(*filter_, 1);
  EXPECT_EQ(RuvoDspInternals::LimitAndCheckModels(*filter_, ai, Scene::kHifi), ai);
}

TEST_F(AudioRuvoDspFilterTest, MissingModelsAreRequestedAndLowerTheConfigUntilPresent) {
  RuvoDspConfig decided;
  decided.aec_level = 120;
  // Model 15 needs file 37, which has not been downloaded, so the hifi result keeps every field
  // except the echo level, which falls from 120 to 60.
  decided.model_id = 15;
  decided.ans_level = 80;
  decided.agc_level = 100;
  decided.use_32k_process = true;
  RuvoDspConfig hifi = decided;
  hifi.aec_level = 60;

  // Two calls while the file is missing give the same lowered config and, once the queue runs,
  // still only one download request.
  EXPECT_EQ(RuvoDspInternals::LimitAndCheckModels(*filter_, decided, Scene::kHifi), hifi);
  EXPECT_EQ(RuvoDspInternals::LimitAndCheckModels(*filter_, decided, Scene::kHifi), hifi);
  runner_.RunUntilIdle();
  EXPECT_EQ(Downloads(37), 1);
  Provide(37);
  // With file 37 ready, the decided config passes unchanged and no second download starts.
  EXPECT_EQ(RuvoDspInternals::LimitAndCheckModels(*filter_, decided, Scene::kHifi), decided);
  EXPECT_EQ(Downloads(37), 1);

  // Two missing: both requested, the second queued behind the first.
  RuvoDspConfig both = decided;
  // Model 11 needs file 26 and style 6 needs file 29, neither present. File 19 for music detection
  // is marked present just below.
  both.model_id = 11;  // file 26
  both.ans_level = 120;
  both.ains_style = 6;  // file 29
  both.asd_mode = 1;    // file 19, present
  Fail(19);
  // While files 26 and 29 are missing, echo falls to 60 and noise to 80, and music detection goes
  // to -1 although its own file is present.
  RuvoDspConfig lowered = both;
  lowered.aec_level = 60;
  lowered.ans_level = 80;
  lowered.asd_mode = -1;
  EXPECT_EQ(RuvoDspInternals::LimitAndCheckModels(*filter_, both, Scene::kKtv), lowered);
  runner_.RunUntilIdle();
  // Only file 26 is requested now. File 29 waits behind it.
  EXPECT_EQ(Downloads(26), 1);
  EXPECT_EQ(Downloads(29), 0);
  // Even a failed completion of file 26 starts the next download. The config stays lowered while
  // file 29 is missing.
  paths_->OnModelFileCompleted(26, false, false, base::FilePath(), "");
  runner_.RunUntilIdle();
  EXPECT_EQ(Downloads(29), 1);
  EXPECT_EQ(RuvoDspInternals::LimitAndCheckModels(*filter_, both, Scene::kKtv), lowered);
  paths_->OnModelFileCompleted(29, false, false, base::FilePath(), "");
  runner_.RunUntilIdle();
  // With both files present (without files), the config passes unchanged with music detection back
  // on.
  EXPECT_EQ(RuvoDspInternals::LimitAndCheckModels(*filter_, both, Scene::kKtv), both);

  // The downgrade by scene, with the keyword model 13 (file 31) missing.
  struct Case {
    Scene scene;
    int32_t aec_level;
    int32_t ans_level;
  };
  // Keyword model 13's file is never provided, so in every scene the keyword model goes to -1 and
  // 32k processing is turned on. The echo and noise levels become the scene's: 60 and 80 for hifi
  // and ktv, 60 and 0 for asr, 100 and 100 for the rest, which raises noise from 60 to 100.
  const Case kCases[] = {{Scene::kHifi, 60, 80},     {Scene::kKtv, 60, 80},
                         {Scene::kAsr, 60, 0},       {Scene::kDefault, 100, 100},
                         {Scene::kSilence, 100, 100}, {Scene::kClose3A, 100, 100}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(SceneToString(c.scene));
    RuvoDspConfig kws;
    kws.aec_level = 100;
    kws.ans_level = 60;
    kws.kws_model_id = 13;
    kws.enable_audio_content_detect = false;
    RuvoDspConfig expected = kws;
    expected.aec_level = c.aec_level;
    expected.ans_level = c.ans_level;
    expected.use_32k_process = true;
    expected.kws_model_id = -1;
    EXPECT_EQ(RuvoDspInternals::LimitAndCheckModels(*filter_, kws, c.scene), expected);
  }
}

TEST_F(AudioRuvoDspFilterTest, ProcessorEventsMarkNotifyAndLog) {
  auto owner = std::make_shared<int>(0);
  RecordingDspListener listener;
  // Listeners are held by a weak owner. The second owner is released at once, so its listener must
  // get nothing.
  RuvoDspInternals::AddListener(*filter_, owner, &listener);
  auto gone_owner = std::make_shared<int>(0);
  RecordingDspListener gone;
  RuvoDspInternals::AddListener(*filter_, gone_owner, &gone);
  gone_owner.reset();

  // A snapshot taken before the events, so the snapshot after them can be checked for the two
  // status ids.
  StatusCenter::GetInstance()->TakeSnapshot(0);
  test::ScopedLogSinkCapture capture;
  filter_->OnAiecProcessTime(3.0f);
  RuvoDspConfig applied;
  applied.model_id = 15;
  // The applied model 15 makes the downgrade text name its file, 37.
  RuvoDspInternals::SetAppliedConfig(*filter_, applied);
  filter_->OnAiecDowngrade();
  // Notifications are posted to the notify queue, so the listener sees nothing until the queue
  // runs.
  runner_.RunUntilIdle();
  const StatusSnapshot snapshot = StatusCenter::GetInstance()->TakeSnapshot(0);
  EXPECT_EQ(snapshot.values.count(67015), 1u);
  EXPECT_EQ(snapshot.values.count(67016), 1u);
  EXPECT_EQ(listener.Take(), std::vector<std::string>{"aiec downgraded: aiec model: 37"});
  EXPECT_TRUE(capture.HasLineContaining("aiec down grade to classic aec"));

  struct TimeoutCase {
    int32_t aec_level;
    int32_t ans_level;
    const char* text;
  };
  // The timeout text names the noise model (file 29 for style 6) when noise is at 120, even with
  // echo also at 120. It names the echo model when only echo is at 120, and says no AI model when
  // neither is.
  const TimeoutCase kTimeouts[] = {{120, 120, "ains model: 29"},
                                   {120, 80, "aiec model: 37"},
                                   {60, 80, "no ai model enabled"}};
  int count = 0;
  for (const TimeoutCase& c : kTimeouts) {
    applied.aec_level = c.aec_level;
    applied.ans_level = c.ans_level;
    applied.ains_style = 6;
    RuvoDspInternals::SetAppliedConfig(*filter_, applied);
    // The count in the listener's text and in the log line is the one passed in: 1, 2 and 3 here.
    // The window values (6 frames, 2000 ms) are only logged.
    filter_->OnProcessTimeout(++count, 6, 2000);
    runner_.RunUntilIdle();
    EXPECT_EQ(listener.Take(), std::vector<std::string>{"timeout " + std::to_string(count) +
                                                        ": " + c.text});
    EXPECT_TRUE(capture.HasLineContaining("process timeout count: " + std::to_string(count)));
  }

  // The play route is part of each adaptive scene report.
  RuvoDspInternals::SetPlayRoute(*filter_, audio::kAudioRouteSpeakerPhone);
  // Each report lists every code seen so far with 30 s per report, ordered by code. First 3 gives
  // NoisyOutdoor(30s), the second 3 gives NoisyOutdoor(60s), and 0 then adds QuietIndoor(30s)
  // ahead of it.
  for (int code : {3, 3, 0})
    filter_->OnAdaptiveAnsScene(code);
  // The inference-error downgrade and the reserved event reach no listener. Only the keyword event
  // adds an entry.
  filter_->OnInferenceErrorDowngrade();
  filter_->OnReservedEvent();
  filter_->OnKwsTriggered();
  runner_.RunUntilIdle();
  EXPECT_EQ(listener.Take(),
            (std::vector<std::string>{
                "adaptive: Route: kSpeakerPhone, Adaptive ans scene detect result: "
                "NoisyOutdoor(30s) ",
                "adaptive: Route: kSpeakerPhone, Adaptive ans scene detect result: "
                "NoisyOutdoor(60s) ",
                "adaptive: Route: kSpeakerPhone, Adaptive ans scene detect result: "
                "QuietIndoor(30s) NoisyOutdoor(60s) ",
                "keyword"}));
  // The listener whose owner expired got none of the events above.
  EXPECT_TRUE(gone.Take().empty());

  // A notification whose filter is gone runs no listener.
  filter_->OnKwsTriggered();
  // The keyword notification was posted before the filter is dropped. It holds the filter weakly,
  // so when the queue runs it calls no listener.
  filter_.reset();
  runner_.RunUntilIdle();
  EXPECT_TRUE(listener.Take().empty());
}

TEST_F(AudioRuvoDspFilterTest, TheInternalEventBridgeNamesCountsAndThrottlesEvents) {
  auto owner = std::make_shared<int>(0);
  RecordingDspListener listener;
  RuvoDspInternals::AddListener(*filter_, owner, &listener);
  // Creating the processor installs OnInternalLog as the library's log callback, and the calls
  // below go through it directly.
  RuvoDspInternals::CreateProcessor(*filter_, true, 0);  // installs the bridge
  runner_.RunUntilIdle();

  struct Case {
    int event;
    const char* name;
  };
  // Known events log their name. Events 3, 11 and 40 log an empty name, and each of these events
  // writes a line on every call.
  const Case kCases[] = {{0, "aec delay estimate switch"},
                         {2, "aec delay compensate switch"},
                         {3, ""},
                         {4, "aec data feed playout lack"},
                         {5, "aec data feed playout lack recover"},
                         {9, "agc gain switch"},
                         {10, "agc gain lock"},
                         {11, ""},
                         {40, ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.event);
    test::ScopedLogSinkCapture capture;
    // The context is null. These events need only the event number and the text.
    AudioRuvoDspFilter::OnInternalLog(nullptr, c.event, "text");
    AudioRuvoDspFilter::OnInternalLog(nullptr, c.event, "text");
    EXPECT_EQ(CountLinesContaining(capture, std::string("[ruvo-dsp internal][event: ") + c.name +
                                                "], log: text"),
              2u);
  }

  test::ScopedLogSinkCapture capture;
  // Event 1 writes one line per 20 events, so 45 events give lines at the 20th and 40th.
  for (int i = 0; i < 45; ++i)
    AudioRuvoDspFilter::OnInternalLog(nullptr, 1, "jitter");
  EXPECT_EQ(CountLinesContaining(capture, "[event: delay compensate jitter 20 count], log: jitter"),
            2u);
  // Event 6 writes no line at all.
  AudioRuvoDspFilter::OnInternalLog(nullptr, 6, "reset");
  EXPECT_EQ(CountLinesContaining(capture, "reset"), 0u);

  // Clears any earlier throttle on event 7's log site, so the first call below writes.
  PassLogIntervals();
  std::vector<int> logged_at;
  // One call per virtual second from 0 to 45. A line needs more than 20 s since the last one, so
  // the lines come at 0, 21 and 42, not at 20 and 40.
  for (int second = 0; second <= 45; ++second) {
    const size_t before = CountLinesContaining(capture, "[ruvo-dsp internal]: plain");
    AudioRuvoDspFilter::OnInternalLog(nullptr, 7, "plain");
    if (CountLinesContaining(capture, "[ruvo-dsp internal]: plain") > before)
      logged_at.push_back(second);
    runner_.AdvanceClock(base::TimeDelta::FromSeconds(1));
  }
  EXPECT_EQ(logged_at, (std::vector<int>{0, 21, 42}));  // more than 20 s apart

  // Event 8 logs with an empty name and also goes to listeners as an internal event once the queue
  // runs.
  AudioRuvoDspFilter::OnInternalLog(nullptr, 8, "to listeners");
  EXPECT_EQ(CountLinesContaining(capture, "[ruvo-dsp internal][event: ], log: to listeners"), 1u);
  runner_.RunUntilIdle();
  EXPECT_EQ(listener.Take(), std::vector<std::string>{"internal: to listeners"});
}

TEST_F(AudioRuvoDspFilterTest, ConfigReportsNameEachSceneOnceAndWriteLevelsOnChange) {
  // Drops the registry's capture status set, so the one fetched next starts from zero for this
  // test. The set is dropped again at the end.
  audio::AudioStatusRegistry::RemoveCaptureStatusSet();
  std::shared_ptr<audio::CaptureStatusSet> set = audio::AudioStatusRegistry::GetCaptureStatusSet();
  auto owner = std::make_shared<int>(0);
  RecordingDspListener listener;
  RuvoDspInternals::AddListener(*filter_, owner, &listener);
  RuvoDspConfig config;
  config.aec_level = 100;
  config.ans_level = 80;
  config.agc_level = 120;

  // Nothing without a processor.
  RuvoDspInternals::SetDeciderScene(*filter_, Scene::kHifi);
  // With no processor, ReportConfig sends no report and no line, even when the config changed.
  RuvoDspInternals::ReportConfig(*filter_, config, true);
  runner_.RunUntilIdle();
  EXPECT_TRUE(listener.Take().empty());

  RuvoDspInternals::CreateProcessor(*filter_, true, 0);
  test::ScopedLogSinkCapture capture;
  // Called twice without a change: the count line is logged both times, but the scene text (scene
  // kHifi, printed as 3) goes to listeners once, and no levels are written.
  RuvoDspInternals::ReportConfig(*filter_, config, false);
  RuvoDspInternals::ReportConfig(*filter_, config, false);
  runner_.RunUntilIdle();
  EXPECT_EQ(listener.Take(), std::vector<std::string>{"scene: current scene: 3, " +
                                                      RuvoDspConfigToString(config)});
  EXPECT_EQ(CountLinesContaining(capture,
                                 "current scene: 3, capture count: 0, playout count: 0, capture "
                                 "count sync to dsp: 0, playout count sync to dsp: 0"),
            2u);
  EXPECT_EQ(set->aec_level.GetValue(), 0u);

  // A change writes the three levels straight into the status set, with no queue run needed.
  RuvoDspInternals::ReportConfig(*filter_, config, true);
  EXPECT_EQ(set->aec_level.GetValue(), 100u);
  EXPECT_EQ(set->ans_level.GetValue(), 80u);
  EXPECT_EQ(set->agc_level.GetValue(), 120u);
  // A new scene (kAsr, printed as 5) is reported once more with the same config.
  RuvoDspInternals::SetDeciderScene(*filter_, Scene::kAsr);
  RuvoDspInternals::ReportConfig(*filter_, config, false);
  runner_.RunUntilIdle();
  EXPECT_EQ(listener.Take(), std::vector<std::string>{"scene: current scene: 5, " +
                                                      RuvoDspConfigToString(config)});
  audio::AudioStatusRegistry::RemoveCaptureStatusSet();
}

// --- Lifecycle: the configuration of each status ----------------------------

struct FilterDeviceSituation {
  // The defaults describe an idle device with unknown route and APIs. The cases name only the
  // fields that differ.
  bool capturing = false;
  bool playing = false;
  bool voip = false;
  int32_t route = audio::kAudioRouteUnknown;
  int32_t capture_api = audio::kAudioApiUnspecified;
  int32_t playout_api = audio::kAudioApiUnspecified;
};

// All other fields keep their default values.
audio::AudioDeviceStatus FilterStatusOf(const FilterDeviceSituation& situation) {
  audio::AudioDeviceStatus status;
  status.is_capturing = situation.capturing;
  status.is_playing = situation.playing;
  status.is_VOIP_mode = situation.voip;
  status.play_route = situation.route;
  status.capture_api_type = situation.capture_api;
  status.playout_api_type = situation.playout_api;
  return status;
}

// Only capture: the first such status makes the decider and the processor.
const audio::AudioDeviceStatus kCapturingStatus = FilterStatusOf({.capturing = true});

// The processor's setup lines, in the order the filter sends the settings.
const std::vector<std::string> kProcessorSetupLines = {
    "create ruvo processor: ", "Set agc level: ", "Set aec level: ", "Set ans level: "};

// The marked lines in order, each run of one marker counted once.
std::vector<std::string> MarkedRuns(const test::ScopedLogSinkCapture& capture,
                                    const std::vector<std::string>& markers) {
  // std::unique drops runs of the same marker, so a setting logged on several lines in a row
  // counts once while the order across settings stays.
  std::vector<std::string> runs = MarkedLines(capture, markers);
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  return runs;
}

TEST_F(AudioRuvoDspFilterTest, TheProcessorIsMadeAndRemadeWithTheWholeConfig) {
  {
    test::ScopedLogSinkCapture capture;
    // The first status makes the processor at 32k with filter type 0, then sends gain control,
    // echo and noise in that order.
    filter_->OnAudioDeviceStatus(kCapturingStatus);
    ASSERT_NE(RuvoDspInternals::Processor(*filter_), nullptr);
    EXPECT_EQ(CountLinesContaining(capture, "use 32k: 1, filter type: 0,"), 1u);
    EXPECT_EQ(MarkedRuns(capture, kProcessorSetupLines), kProcessorSetupLines);
  }
  // Every other field as applied: the new processor still gets them all.
  struct Case {
    const char* name;
    bool use_32k;
    int32_t linear_filter_type;
  };
  const Case kCases[] = {{"use_32k", false, 0}, {"linear filter type", true, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto filter = MakeFilter();
    filter->OnAudioDeviceStatus(kCapturingStatus);
    // Change just the stored copy of the applied config. The next identical decision then differs
    // from it in one processor parameter, so the processor is rebuilt, and still at 32k and type 0
    // as decided.
    RuvoDspConfig stored = RuvoDspInternals::AppliedConfig(*filter);
    stored.use_32k_process = c.use_32k;
    stored.linear_filter_type = c.linear_filter_type;
    RuvoDspInternals::SetAppliedConfig(*filter, stored);
    test::ScopedLogSinkCapture capture;
    filter->OnAudioDeviceStatus(kCapturingStatus);
    EXPECT_EQ(CountLinesContaining(capture, "create ruvo processor: "), 1u);
    EXPECT_EQ(CountLinesContaining(capture, "use 32k: 1, filter type: 0,"), 1u);
    EXPECT_EQ(MarkedRuns(capture, kProcessorSetupLines), kProcessorSetupLines);
  }
  // The same decision again touches nothing.
  test::ScopedLogSinkCapture capture;
  // The same decision again matches the applied config, so nothing is created or sent.
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  EXPECT_TRUE(MarkedLines(capture, kProcessorSetupLines).empty());
}

TEST_F(AudioRuvoDspFilterTest, AGainControlChangeSendsTheLevelThenTheMode) {
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  const RuvoDspConfig decided = RuvoDspInternals::AppliedConfig(*filter_);
  // A gain-control mode that is sure to differ from the decided one.
  const int32_t other_mode = decided.agc_mode == 1 ? 2 : 1;
  RuvoDspConfig stored = decided;
  stored.agc_level = 0;
  stored.agc_mode = other_mode;
  // The processor and the stored config both take level 0 and the other mode, so the next decision
  // must change both back.
  RuvoDspInternals::Processor(*filter_)->SetAgcLevel(0);
  RuvoDspInternals::Processor(*filter_)->SetAgcMode(other_mode);
  RuvoDspInternals::SetAppliedConfig(*filter_, stored);

  test::ScopedLogSinkCapture capture;
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  std::vector<std::string> sent;
  for (const test::ScopedLogSinkCapture::Line& line : capture.lines()) {
    const size_t at = line.text.find("Set agc level: ");
    if (at != std::string::npos)
      sent.push_back(line.text.substr(at, line.text.find(", agc gain") - at));
  }
  const std::string level = "Set agc level: " + std::to_string(decided.agc_level);
  // Two lines: first the restored level with the still-current other mode, then the decided mode.
  EXPECT_EQ(sent, (std::vector<std::string>{level + ", agc mode: " + std::to_string(other_mode),
                                            level + ", agc mode: " +
                                                std::to_string(decided.agc_mode)}));
}

TEST_F(AudioRuvoDspFilterTest, MusicDetectionGoesFirstThenEchoCancellationThenNoiseSuppression) {
  // File 19 counts as present, so music detection is not held back waiting for its model.
  Fail(19);  // the music detection model: present, without files
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  // One decision changes all three: music detection for the application
  // scene, and forced echo and noise levels.
  SetKey(audio::AudioConfigKeys::kSmart3aStrategyFlag, 4);
  SetKey(audio::AudioConfigKeys::kForceSetAecLevel, 40);
  SetKey(audio::AudioConfigKeys::kForceSetAnsLevel, 60);
  // Application scene 3 in the music-detection decider, which with the strategy flag above gives
  // music detection mode 0.
  RuvoDspInternals::SetAppScene(
      *RuvoDspInternals::AsdDeciderOf(*RuvoDspInternals::DeciderOf(*filter_)), 3);
  test::ScopedLogSinkCapture capture;
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  const RuvoDspConfig& applied = RuvoDspInternals::AppliedConfig(*filter_);
  EXPECT_EQ(applied.asd_mode, 0);
  EXPECT_EQ(applied.aec_level, 40);
  EXPECT_EQ(applied.ans_level, 60);
  const std::vector<std::string> order = {
      "test filter creator: " + std::to_string(kSlotMusicDetect), "Set aec level: 40",
      "Set ans level: 60"};
  // The music detector is made before the echo level is sent, and the echo level before the noise
  // level.
  EXPECT_EQ(MarkedRuns(capture, order), order);
}

TEST_F(AudioRuvoDspFilterTest, FarFieldThresholdChangesWithinTheToleranceApplyNothing) {
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  const RuvoDspConfig decided = RuvoDspInternals::AppliedConfig(*filter_);
  struct Case {
    float offset;
    bool applied;
  };
  // An offset of 1e-6 counts as no change and one of 1e-4 counts as a change, so the threshold's
  // tolerance lies between the two.
  for (const Case& c : {Case{1e-6f, false}, Case{1e-4f, true}}) {
    SCOPED_TRACE(c.offset);
    RuvoDspConfig stored = decided;
    stored.far_field_threshold += c.offset;
    RuvoDspInternals::SetAppliedConfig(*filter_, stored);
    // A level the processor would send again, were the settings applied.
    RuvoDspInternals::Processor(*filter_)->SetAnsLevel(decided.ans_level == 60 ? 40 : 60);
    test::ScopedLogSinkCapture capture;
    filter_->OnAudioDeviceStatus(kCapturingStatus);
    EXPECT_EQ(CountLinesContaining(capture, "Set ans level: " + std::to_string(decided.ans_level) +
                                                ","),
              c.applied ? 1u : 0u);
  }
}

TEST_F(AudioRuvoDspFilterTest, APlayRouteChangeRestartsTheStereoDetectorUnlessFromUnknown) {
  // 960 pairs (20 ms at 48 kHz) with equal channels except one left sample set to 0, so one pair
  // differs by 1200.
  std::vector<int16_t> samples(960 * 2, 1200);
  samples[960] = 0;  // one pair differs by 1200
  const audio::AudioFrame stereo = test::PcmFrame(samples, 48000, 2);
  RuvoStereoDetector& detector = RuvoDspInternals::StereoDetectorOf(*filter_);
  // 251 such frames are enough for the detector to report stereo. The rest of the test checks what
  // the route changes do to that state.
  for (int i = 0; i < 251; ++i)
    detector.Feed(stereo);
  ASSERT_TRUE(detector.IsStereo());

  struct Step {
    int32_t route;
    bool stereo_after;
  };
  // Unknown to wired headset keeps the state, a repeated wired route keeps it, and wired to
  // speakerphone restarts the detector, which clears stereo.
  const Step kSteps[] = {{audio::kAudioRouteWiredHeadset, true},  // from unknown
                         {audio::kAudioRouteWiredHeadset, true},
                         {audio::kAudioRouteSpeakerPhone, false}};
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.route);
    filter_->OnAudioDeviceStatus(FilterStatusOf({.capturing = true, .route = step.route}));
    EXPECT_EQ(detector.IsStereo(), step.stereo_after);
  }
}

TEST_F(AudioRuvoDspFilterTest, EchoCancellationTurningOffClearsThePublishedDelay) {
  audio::AudioStatusRegistry::RemoveCaptureStatusSet();
  std::shared_ptr<audio::CaptureStatusSet> set = audio::AudioStatusRegistry::GetCaptureStatusSet();
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  // A published delay of 52 and a last estimate of 40 survive a repeated status while echo
  // cancellation stays on.
  set->echo_delay.Set(52);
  RuvoDspInternals::SetLastEchoDelay(*filter_, 40);
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  EXPECT_EQ(set->echo_delay.GetValue(), 52u);
  EXPECT_EQ(RuvoDspInternals::LastEchoDelay(*filter_), 40);

  // The forced echo level 0 turns echo cancellation off. The published delay and the last estimate
  // both return to 0.
  SetKey(audio::AudioConfigKeys::kForceSetAecLevel, 0);
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  EXPECT_EQ(RuvoDspInternals::AppliedConfig(*filter_).aec_level, 0);
  EXPECT_EQ(set->echo_delay.GetValue(), 0u);
  EXPECT_EQ(RuvoDspInternals::LastEchoDelay(*filter_), 0);
  audio::AudioStatusRegistry::RemoveCaptureStatusSet();
}

TEST_F(AudioRuvoDspFilterTest, DeviceChangesResetTheEchoCancellerByTheFirstRuleThatMatches) {
  using S = FilterDeviceSituation;
  constexpr int32_t kWired = audio::kAudioRouteWiredHeadset;
  constexpr int32_t kBluetooth = audio::kAudioRouteBluetoothHeadset;
  constexpr int32_t kSoundCard = audio::kAudioRouteSoundCard;
  constexpr int32_t kSpeaker = audio::kAudioRouteSpeakerPhone;
  struct Case {
    S before;
    S after;
    const char* line;     // null: no reset
    int reset_delay = 1;  // the reset's delay flag
    int64_t forced_aec_level = -1;
  };
  // Cases in rule order: VOIP changes only while capture was on before, otherwise the capture rule
  // reports. An API change from unspecified resets nothing. Routes from wired, bluetooth or sound
  // card to speaker reset, but speaker to wired does not. Playout starting resets with delay flag
  // 0, capture starting with 1. Playout stopping and a forced echo level 0 reset nothing.
  const Case kCases[] = {
      {{.capturing = true, .playing = true}, {.capturing = true, .playing = true, .voip = true},
       "voip mode changed from: 0 to 1"},
      // The VOIP rule needs capture before; the capture rule takes it.
      {{.playing = true}, {.capturing = true, .playing = true, .voip = true},
       "capture status from: 0 to 1"},
      {{.capturing = true, .playing = true, .capture_api = audio::kAudioApiOpenSLES},
       {.capturing = true, .playing = true, .capture_api = audio::kAudioApiAAudio},
       "capture api changed from: OpenSLES to AAudio"},
      {{.capturing = true, .playing = true},
       {.capturing = true, .playing = true, .capture_api = audio::kAudioApiAAudio}, nullptr},
      {{.capturing = true, .playing = true, .playout_api = audio::kAudioApiAndroidJava},
       {.capturing = true, .playing = true, .playout_api = audio::kAudioApiOpenSLES},
       "playout api changed from: AndroidJava to OpenSLES"},
      {{.capturing = true, .playing = true, .route = kWired},
       {.capturing = true, .playing = true, .route = kSpeaker},
       "audio route changed from: kWiredHeadset to kSpeakerPhone"},
      {{.capturing = true, .playing = true, .route = kBluetooth},
       {.capturing = true, .playing = true, .route = kSpeaker},
       "audio route changed from: kBluetoothHeadset to kSpeakerPhone"},
      {{.capturing = true, .playing = true, .route = kSoundCard},
       {.capturing = true, .playing = true, .route = kSpeaker},
       "audio route changed from: kSoundCard to kSpeakerPhone"},
      {{.capturing = true, .playing = true, .route = kSpeaker},
       {.capturing = true, .playing = true, .route = kWired}, nullptr},
      {{.capturing = true}, {.capturing = true, .playing = true}, "playing status from: 0 to 1", 0},
      {{.playing = true}, {.capturing = true, .playing = true}, "capture status from: 0 to 1"},
      // Only while capturing and playing, with echo cancellation on.
      {{.capturing = true, .playing = true}, {.capturing = true}, nullptr},
      {{.capturing = true}, {.capturing = true, .playing = true}, nullptr, 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line ? c.line : "no reset");
    // The forced level is set before the filter is made and removed after each case.
    if (c.forced_aec_level >= 0)
      SetKey(audio::AudioConfigKeys::kForceSetAecLevel, c.forced_aec_level);
    auto filter = MakeFilter();
    // The earlier status builds the processor before the capture starts, so only the change to
    // `after` is looked at.
    filter->OnAudioDeviceStatus(FilterStatusOf(c.before));
    test::ScopedLogSinkCapture capture;
    filter->OnAudioDeviceStatus(FilterStatusOf(c.after));
    if (c.line) {
      EXPECT_EQ(CountLinesContaining(capture, c.line), 1u);
      EXPECT_EQ(CountLinesContaining(capture, "Reset aec status, reset delay: " +
                                                  std::to_string(c.reset_delay)),
                1u);
    } else {
      EXPECT_EQ(CountLinesContaining(capture, "Reset aec status"), 0u);
    }
    RemoveKey(audio::AudioConfigKeys::kForceSetAecLevel);
  }
}

TEST_F(AudioRuvoDspFilterTest, AnEchoCancellerResetRestartsCountsCacheAndCommandRecord) {
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  // Seven counts in the order capture, playout, capture sync, playout sync, playout lead, smallest
  // difference and last logged difference, all nonzero.
  RuvoDspInternals::SetCounts(*filter_, {7, 5, 6, 4, 2, 3, 3});
  // A queued capture frame gives the reset a cache to clean.
  RuvoDspInternals::QueueCaptureFrame(
      RuvoDspInternals::CacheOf(*filter_),
      std::make_unique<audio::AudioFrame>(test::PcmFrame(std::vector<int16_t>(320), 16000, 1)));
  test::ScopedLogSinkCapture capture;
  RuvoDspInternals::ResetAecStatus(*filter_, true);
  constexpr int32_t kNone = std::numeric_limits<int32_t>::max();
  // The five counts go back to 0 and both differences to the int maximum, the value they start
  // from.
  EXPECT_EQ(RuvoDspInternals::CountsOf(*filter_),
            (RuvoDspInternals::FrameCounts{0, 0, 0, 0, 0, kNone, kNone}));
  const RuvoDspInternals::CacheCounts cache =
      RuvoDspInternals::Counts(RuvoDspInternals::CacheOf(*filter_));
  EXPECT_EQ(cache.queued, 0);
  EXPECT_EQ(cache.input_frames, 0u);
  EXPECT_EQ(commands_->resets(), 1);
  // The cache is cleaned and logged before the reset line.
  EXPECT_EQ(MarkedLines(capture, {"clean buffer.", "Reset aec status, reset delay: 1"}),
            (std::vector<std::string>{"clean buffer.", "Reset aec status, reset delay: 1"}));
}

TEST_F(AudioRuvoDspFilterTest, ContentStatisticsExistWhileContentDetectionIsOn) {
  // All noise-suppression files are marked present, so turning on content detection is not held
  // back by a missing model.
  for (int32_t id : {4, 5, 9, 23, 29})
    Fail(id);  // every noise model present
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  EXPECT_FALSE(RuvoDspInternals::HasContentStatistics(*filter_));
  // Adaptive mode 2 turns on content detection, and the statistics object exists only while it
  // stays on.
  SetKey(audio::AudioConfigKeys::kAdaptiveAnsMode, 2);
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  EXPECT_TRUE(RuvoDspInternals::AppliedConfig(*filter_).enable_audio_content_detect);
  EXPECT_TRUE(RuvoDspInternals::HasContentStatistics(*filter_));
  RemoveKey(audio::AudioConfigKeys::kAdaptiveAnsMode);
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  EXPECT_FALSE(RuvoDspInternals::HasContentStatistics(*filter_));
}

// --- Audio paths -----------------------------------------------------------

// 20 ms of a 1 kHz tone, the right channel at half the left's level.
std::shared_ptr<audio::AudioFrame> ToneFrame(int rate, int channels) {
  // rate / 50 samples per channel is 20 ms: 960 at 48 kHz, 320 at 16 kHz. Samples are interleaved
  // by channel.
  const int samples = rate / 50;
  std::vector<int16_t> pcm(static_cast<size_t>(samples * channels));
  for (int i = 0; i < samples; ++i) {
    // A peak of 8000, well inside int16, so the half-level right channel is never clipped.
    const double value = 8000.0 * std::sin(2.0 * 3.14159265358979 * 1000.0 * i / rate);
    for (int channel = 0; channel < channels; ++channel)
      pcm[static_cast<size_t>(i * channels + channel)] =
          static_cast<int16_t>(channel == 0 ? value : value / 2);
  }
  return std::make_shared<audio::AudioFrame>(test::PcmFrame(pcm, rate, channels));
}

// Capture and playout together on speakerphone, which lets the playout side and the echo canceller
// take part.
const audio::AudioDeviceStatus kDuplexStatus =
    FilterStatusOf({.capturing = true, .playing = true, .route = audio::kAudioRouteSpeakerPhone});

TEST_F(AudioRuvoDspFilterTest, ACaptureFormatChangeRebuildsTheProcessorOnce) {
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  struct Step {
    int rate;
    int channels;
    const char* change;  // null: none
  };
  const Step kSteps[] = {
      {48000, 1, "record format changed from [0, 0] to [48000, 1]."},
      {48000, 1, nullptr},
      {16000, 1, "record format changed from [48000, 1] to [16000, 1]."},
      {16000, 2, "record format changed from [16000, 1] to [16000, 2]."},
      {16000, 2, nullptr},  // the format is the captured one, before the downmix
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(testing::Message() << step.rate << " Hz, " << step.channels << " channels");
    // A cached capture frame in every step makes a rebuild's "clean buffer." line show up.
    RuvoDspInternals::QueueCaptureFrame(RuvoDspInternals::CacheOf(*filter_),
                                        std::make_unique<audio::AudioFrame>(*ToneFrame(16000, 1)));
    test::ScopedLogSinkCapture capture;
    filter_->ProcessRecordData(ToneFrame(step.rate, step.channels));
    const size_t changed = step.change ? 1u : 0u;
    EXPECT_EQ(CountLinesContaining(capture, "record format changed"), changed);
    if (step.change) {
      EXPECT_EQ(CountLinesContaining(capture, step.change), 1u);
    }
    // A format change rebuilds the processor, sends the whole configuration, cleans the cache and
    // reports once. A repeated format does none of these.
    EXPECT_EQ(CountLinesContaining(capture, "create ruvo processor: "), changed);
    // The whole configuration again, the cache cleaned, the report.
    EXPECT_EQ(MarkedRuns(capture, kProcessorSetupLines),
              step.change ? kProcessorSetupLines : std::vector<std::string>{});
    EXPECT_EQ(CountLinesContaining(capture, "clean buffer."), changed);
    EXPECT_EQ(CountLinesContaining(capture, "current scene: "), changed);
  }
}

TEST_F(AudioRuvoDspFilterTest, StereoCaptureIsProcessedAsMonoUnlessKeptStereo) {
  struct Case {
    const char* name;
    std::optional<int64_t> stereo_key;
    int32_t route;
    int channels_processed;
  };
  // The default key and key 5 (bit 0 set) fold stereo to mono. Key 4 (bit 0 clear) keeps stereo.
  // The sound card route keeps stereo even with the default key.
  const Case kCases[] = {
      {"default key", std::nullopt, audio::kAudioRouteSpeakerPhone, 1},
      {"key 5", 5, audio::kAudioRouteSpeakerPhone, 1},
      {"key 4", 4, audio::kAudioRouteSpeakerPhone, 2},
      // The sound card runs adaptive echo cancellation in stereo mode.
      {"sound card", std::nullopt, audio::kAudioRouteSoundCard, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.stereo_key)
      SetKey(audio::AudioConfigKeys::kDisableStereo3aProcessing, *c.stereo_key);
    else
      RemoveKey(audio::AudioConfigKeys::kDisableStereo3aProcessing);
    auto filter = MakeFilter();
    filter->OnAudioDeviceStatus(FilterStatusOf({.capturing = true, .route = c.route}));
    // The second frame goes through the downmixer and mono frame made for the first.
    for (int i = 0; i < 2; ++i) {  // the downmixer is made once and reused
      std::shared_ptr<audio::AudioFrame> frame = ToneFrame(48000, 2);
      filter->ProcessRecordData(frame);
      EXPECT_EQ(frame->channels(), c.channels_processed);
      // 960 × 2 per channel processed: 1920 for mono, 3840 for stereo.
      EXPECT_EQ(frame->size(), 960u * 2 * static_cast<size_t>(c.channels_processed));
    }
  }
}

TEST_F(AudioRuvoDspFilterTest, ProcessedFramesCarryTheMusicValueAndSpeechScore) {
  // A music detector that hears music.
  fakes_.set_on_create([](FakeAiFilterProbe& probe) {
    probe.set_enabled(1);
    probe.set_value(1.0f);
  });
  Provide(19);
  // Music detection for the bitrate of the built-in microphone's captures.
  SetKey(audio::AudioConfigKeys::kAdaptiveBitrateFlagByMusicDetecting, 2);
  audio::AudioDeviceStatus status = kCapturingStatus;
  status.capture_device_type = audio::kAudioDeviceTypeLabBuiltIn;
  // The first status makes the decider. Setting application scene 3 and sending the status again
  // then applies music detection.
  filter_->OnAudioDeviceStatus(status);
  AudioRuvoDspConfigDecider& decider = *RuvoDspInternals::DeciderOf(*filter_);
  RuvoDspInternals::SetAppScene(*RuvoDspInternals::AsdDeciderOf(decider), 3);
  filter_->OnAudioDeviceStatus(status);

  std::shared_ptr<audio::AudioFrame> frame;
  // Each frame starts with speech score 0.123 and result kOther. After processing it must carry
  // the processor's speech probability and the decider's music result.
  for (int i = 0; i < 3; ++i) {
    frame = ToneFrame(48000, 1);
    frame->SetVoiceProbability(0.123f);
    frame->SetMusicDetectResult(audio::kOther);
    filter_->ProcessRecordData(frame);
  }
  bool is_voice = false;
  EXPECT_EQ(frame->GetVoiceProbability(&is_voice),
            RuvoDspInternals::Processor(*filter_)->GetStatus().speech_probability);
  EXPECT_EQ(frame->music_detect_result(), decider.GetMusicDetectResultForFrame());
  EXPECT_EQ(frame->music_detect_result(), audio::kMusic);

  // An empty frame, and any frame while all three levels are 0, end before
  // processing: nothing is counted or written onto the frame.
  const RuvoDspInternals::FrameCounts counted = RuvoDspInternals::CountsOf(*filter_);
  // A frame of no samples stops before processing: its speech score stays -1 and no count moves.
  auto empty = std::make_shared<audio::AudioFrame>(0, 48000, 1);
  filter_->ProcessRecordData(empty);
  EXPECT_EQ(empty->GetVoiceProbability(&is_voice), -1.0f);
  EXPECT_EQ(RuvoDspInternals::CountsOf(*filter_), counted);

  // All three levels forced to 0 and applied through a status.
  for (size_t key : {audio::AudioConfigKeys::kForceSetAecLevel,
                     audio::AudioConfigKeys::kForceSetAnsLevel,
                     audio::AudioConfigKeys::kForceSetAgcLevel}) {
    SetKey(key, 0);
  }
  filter_->OnAudioDeviceStatus(status);
  const RuvoDspInternals::FrameCounts before_silence = RuvoDspInternals::CountsOf(*filter_);
  test::ScopedLogSinkCapture capture;
  std::shared_ptr<audio::AudioFrame> silent_config = ToneFrame(16000, 1);
  // The frame's rate is 16 kHz, unlike the earlier 48 kHz frames, yet no format change is logged:
  // with every level at 0, the path returns before the format check.
  filter_->ProcessRecordData(silent_config);
  EXPECT_EQ(silent_config->GetVoiceProbability(&is_voice), -1.0f);
  EXPECT_EQ(CountLinesContaining(capture, "record format changed"), 0u);
  EXPECT_EQ(RuvoDspInternals::CountsOf(*filter_), before_silence);
}

TEST_F(AudioRuvoDspFilterTest, BothPathsRecordTheirCommandsAndCountTheirFrames) {
  // Without a processor: recorded with an empty delay text, nothing else.
  filter_->ProcessPlayoutData(ToneFrame(48000, 1));
  std::vector<RecordingDspCommandRecorder::Record> records = commands_->TakeRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].direction, audio::DspCommandRecorder::kPlayout);
  EXPECT_EQ(records[0].text, "");

  filter_->OnAudioDeviceStatus(kDuplexStatus);
  const RuvoDspConfig& applied = RuvoDspInternals::AppliedConfig(*filter_);
  // Record, record, playout, record: four command records, all with the applied levels and the
  // processor's last delay as text.
  filter_->ProcessRecordData(ToneFrame(48000, 1));
  filter_->ProcessRecordData(ToneFrame(48000, 1));
  filter_->ProcessPlayoutData(ToneFrame(48000, 1));
  filter_->ProcessRecordData(ToneFrame(48000, 1));
  records = commands_->TakeRecords();
  ASSERT_EQ(records.size(), 4u);
  const std::string delay =
      std::to_string(RuvoDspInternals::Processor(*filter_)->GetLastDelay());
  for (const RecordingDspCommandRecorder::Record& record : records) {
    EXPECT_EQ(record.settings.aec_level, applied.aec_level);
    EXPECT_EQ(record.settings.ans_level, applied.ans_level);
    EXPECT_EQ(record.settings.agc_level, applied.agc_level);
    // With these settings fixed, the records differ only in direction.
    EXPECT_EQ(record.settings.aec_stereo_reference_pcm_strategy, 0);
    EXPECT_TRUE(record.settings.enable_dsp_dc_suppress);
    EXPECT_EQ(record.settings.agc_mode, 1);
    EXPECT_EQ(record.text, delay);
  }
  EXPECT_EQ(records[2].direction, audio::DspCommandRecorder::kPlayout);
  EXPECT_EQ(records[3].direction, audio::DspCommandRecorder::kRecord);
  // Each side's sync count starts once the other side has started.
  const RuvoDspInternals::FrameCounts counts = RuvoDspInternals::CountsOf(*filter_);
  // Three captures and one playout. Only the capture after playout began counts as capture sync,
  // and the one playout came after capture started, so each sync count is 1.
  EXPECT_EQ(counts.capture, 3);
  EXPECT_EQ(counts.playout, 1);
  EXPECT_EQ(counts.capture_sync, 1);
  EXPECT_EQ(counts.playout_sync, 1);

  // A waiting capture frame is processed on the playout path.
  RuvoDspInternals::QueueCaptureFrame(RuvoDspInternals::CacheOf(*filter_),
                                      std::make_unique<audio::AudioFrame>(*ToneFrame(48000, 1)));
  // The playout path processes the capture frame waiting in the cache, leaving none queued and one
  // processed.
  filter_->ProcessPlayoutData(ToneFrame(48000, 1));
  const RuvoDspInternals::CacheCounts cache =
      RuvoDspInternals::Counts(RuvoDspInternals::CacheOf(*filter_));
  EXPECT_EQ(cache.input_frames, 0u);
  EXPECT_EQ(cache.processed_frames, 1u);
}

TEST_F(AudioRuvoDspFilterTest, FarEndFramesTooFarAheadOfCaptureAreDropped) {
  const std::string kWarning = "too much than capture: ";
  struct Case {
    const char* name;
    std::optional<int64_t> feed_patch;
    audio::AudioDeviceStatus status;
    std::vector<int32_t> leads;
    std::vector<bool> dropped;
  };
  // Each value is the lead the next playout frame would have over capture, in sync counts.
  const std::vector<int32_t> kLeads = {4, 4, 4, 4, 3, 4, 4, 4, 5};
  // With the default key, a lead of 4 passes twice and then drops. A lead of 3 passes and starts
  // the run again, and a lead of 5 drops. Key 4 clears bit 1 and turns dropping off, and without
  // playing nothing drops.
  const Case kCases[] = {
      {"default", std::nullopt, kDuplexStatus, kLeads,
       {false, false, true, true, false, false, false, true, true}},
      {"bit 1 clear", 4, kDuplexStatus, kLeads, std::vector<bool>(kLeads.size(), false)},
      {"not playing", std::nullopt, kCapturingStatus, kLeads,
       std::vector<bool>(kLeads.size(), false)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.feed_patch)
      SetKey(audio::AudioConfigKeys::kDspFeedPatchStrategy, *c.feed_patch);
    else
      RemoveKey(audio::AudioConfigKeys::kDspFeedPatchStrategy);
    auto filter = MakeFilter();
    filter->OnAudioDeviceStatus(c.status);
    // Capture, playout and both sync counts start at 10. The lead and both differences start at 0.
    RuvoDspInternals::SetCounts(*filter, {10, 10, 10, 10, 0, 0, 0});
    // Clears the warning's 20 s throttle, so the first drop writes its line.
    PassLogIntervals();
    test::ScopedLogSinkCapture capture;
    std::vector<bool> dropped;
    for (int32_t lead : c.leads) {
      RuvoDspInternals::FrameCounts counts = RuvoDspInternals::CountsOf(*filter);
      // Sets capture sync so that playout sync + 1 − capture sync equals the wanted lead.
      counts.capture_sync = counts.playout_sync + 1 - lead;
      RuvoDspInternals::SetCounts(*filter, counts);
      filter->ProcessPlayoutData(ToneFrame(48000, 1));
      // A dropped frame leaves the playout count where it was.
      dropped.push_back(RuvoDspInternals::CountsOf(*filter).playout == counts.playout);
    }
    EXPECT_EQ(dropped, c.dropped);
    // One warning per 20 s.
    const bool drops = std::find(c.dropped.begin(), c.dropped.end(), true) != c.dropped.end();
    EXPECT_EQ(CountLinesContaining(capture, kWarning), drops ? 1u : 0u);
    if (drops) {
      // Trace: two passes raise playout sync from 10 to 12. The third lead of 4 sets capture sync
      // to 12 + 1 − 4 = 9, so the line names playout 13 against capture 9.
      EXPECT_EQ(CountLinesContaining(capture, "playout count:13 too much than capture: 9 , drop "
                                              "one playout frame."),
                1u);
    }
  }
}

TEST_F(AudioRuvoDspFilterTest, AnEchoDelayIsPublishedOnceOnItsHundredAndSecondFrame) {
  audio::AudioStatusRegistry::RemoveCaptureStatusSet();
  std::shared_ptr<audio::CaptureStatusSet> set = audio::AudioStatusRegistry::GetCaptureStatusSet();
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  PassLogIntervals();
  test::ScopedLogSinkCapture capture;
  // The frame at which each publication came, counted from 1.
  std::vector<int> published_at;
  int frame = 0;
  // The published value is cleared before each frame, so a value found afterwards was published by
  // that frame.
  auto feed = [&](int32_t delay, int frames) {
    for (int i = 0; i < frames; ++i) {
      ++frame;
      set->echo_delay.Clear();
      RuvoDspInternals::UpdateEchoDelay(*filter_, delay);
      if (set->echo_delay.GetOptional()) {
        // The published value is the estimate plus 12: 40 gives 52, 33 gives 45.
        EXPECT_EQ(*set->echo_delay.GetOptional(), static_cast<uint32_t>(delay + 12));
        published_at.push_back(frame);
      }
    }
  };
  // 300 frames of 40 publish once, on the 102nd. Then 41 breaks the run, and 40 again publishes on
  // its 102nd frame, the 403rd overall. An estimate of 0 publishes nothing.
  feed(40, 300);
  feed(41, 1);
  feed(40, 102);
  feed(0, 200);  // no estimate
  EXPECT_EQ(published_at, (std::vector<int>{102, 403}));
  // At most one line per 100 s.
  EXPECT_EQ(CountLinesContaining(capture, "update echo delay: 52"), 1u);
  runner_.AdvanceClock(base::TimeDelta::FromSeconds(101));
  feed(33, 102);
  EXPECT_EQ(CountLinesContaining(capture, "update echo delay: 45"), 1u);

  // Nothing while echo cancellation is off.
  SetKey(audio::AudioConfigKeys::kForceSetAecLevel, 0);
  // With the forced echo level 0 applied, even 300 steady frames publish nothing.
  filter_->OnAudioDeviceStatus(kCapturingStatus);
  published_at.clear();
  feed(50, 300);
  EXPECT_TRUE(published_at.empty());
  audio::AudioStatusRegistry::RemoveCaptureStatusSet();
}

TEST_F(AudioRuvoDspFilterTest, ACaptureAndPlayoutDifferenceOfSixFramesResets) {
  struct Case {
    int32_t capture;
    int32_t playout;
    int32_t route;
    bool reset;
  };
  // |capture − playout| must reach 6 for a reset: 5 does not, 6 does in either direction.
  // Bluetooth never resets, and neither does a playout count of 0.
  const Case kCases[] = {
      {15, 10, audio::kAudioRouteSpeakerPhone, false},
      {16, 10, audio::kAudioRouteSpeakerPhone, true},
      {10, 16, audio::kAudioRouteSpeakerPhone, true},
      {16, 10, audio::kAudioRouteBluetoothHeadset, false},
      {6, 0, audio::kAudioRouteSpeakerPhone, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.capture << " " << c.playout << " " << c.route);
    auto filter = MakeFilter();
    const audio::AudioDeviceStatus duplex =
        FilterStatusOf({.capturing = true, .playing = true, .route = c.route});
    filter->OnAudioDeviceStatus(duplex);
    // The counts are set between two identical statuses, so only the difference check can cause a
    // reset.
    RuvoDspInternals::SetCounts(*filter, {c.capture, c.playout, 0, 0, 0, 0, 0});
    test::ScopedLogSinkCapture capture;
    filter->OnAudioDeviceStatus(duplex);
    const std::string line = "diff between capture and playout greater than 5, capture: " +
                             std::to_string(c.capture) + " playout: " + std::to_string(c.playout);
    EXPECT_EQ(CountLinesContaining(capture, line), c.reset ? 1u : 0u);
    EXPECT_EQ(CountLinesContaining(capture, "Reset aec status, reset delay: 1"), c.reset ? 1u : 0u);
  }
}

TEST_F(AudioRuvoDspFilterTest, TheSmallestDifferenceOfEachHundredFramesIsLoggedOnChange) {
  filter_->OnAudioDeviceStatus(kDuplexStatus);  // closes a window at count 0
  PassLogIntervals();
  test::ScopedLogSinkCapture capture;
  // Windows of 100 captured frames; the playout side lags by 3 frames, by 1
  // on the window's 50th frame.
  auto window = [&](int index, int32_t smallest_lag) {
    // Capture counts run from index × 100 + 1 to (index + 1) × 100, with playout 3 behind, except
    // on the 50th frame, where it is `smallest_lag` behind.
    for (int32_t capture_count = index * 100 + 1; capture_count <= (index + 1) * 100;
         ++capture_count) {
      const int32_t lag = capture_count % 100 == 50 ? smallest_lag : 3;
      RuvoDspInternals::FrameCounts counts = RuvoDspInternals::CountsOf(*filter_);
      counts.capture = capture_count;
      counts.playout = capture_count - lag;
      RuvoDspInternals::SetCounts(*filter_, counts);
      filter_->OnAudioDeviceStatus(kDuplexStatus);
    }
  };
  const char kLine[] = "current diff between capture and playout is: ";
  // Window 0's smallest difference is 1, logged with the window's last counts, 100 and 97.
  window(0, 1);
  EXPECT_EQ(CountLinesContaining(capture, std::string(kLine) +
                                              "1, capture count is: 100, playout count is: 97"),
            1u);
  // Window 1 repeats 1, so no line. Window 2's 2 is a change, but it falls within 20 s of the last
  // line.
  window(1, 1);  // unchanged
  window(2, 2);  // changed, but within 20 s of the last line
  EXPECT_EQ(CountLinesContaining(capture, kLine), 1u);
  runner_.AdvanceClock(base::TimeDelta::FromSeconds(21));
  // After 21 s, window 3's 1 differs from window 2's 2 and is logged with counts 400 and 397.
  window(3, 1);
  EXPECT_EQ(CountLinesContaining(capture, std::string(kLine) +
                                              "1, capture count is: 400, playout count is: 397"),
            1u);
  EXPECT_EQ(CountLinesContaining(capture, kLine), 2u);
}

TEST_F(AudioRuvoDspFilterTest, AWiredHeadsetOutsideVoipWatchesForStereoContent) {
  std::vector<int16_t> samples(960 * 2, 1200);
  samples[960] = 0;  // one pair differs by 1200
  struct Case {
    FilterDeviceSituation situation;
    bool watched;
  };
  // Only a wired headset outside VOIP feeds capture frames to the stereo detector.
  const Case kCases[] = {
      {{.capturing = true, .route = audio::kAudioRouteWiredHeadset}, true},
      {{.capturing = true, .voip = true, .route = audio::kAudioRouteWiredHeadset}, false},
      {{.capturing = true, .route = audio::kAudioRouteSpeakerPhone}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.situation.route);
    auto filter = MakeFilter();
    filter->OnAudioDeviceStatus(FilterStatusOf(c.situation));
    test::ScopedLogSinkCapture capture;
    // 251 frames with one differing pair turn the detector from mono to stereo, which is logged
    // once.
    for (int i = 0; i < 251; ++i)
      filter->ProcessRecordData(
          std::make_shared<audio::AudioFrame>(test::PcmFrame(samples, 48000, 2)));
    EXPECT_EQ(CountLinesContaining(capture, "old stereo status: 0, new status: 1"),
              c.watched ? 1u : 0u);
  }
}

// The table the system uses makes a real filter for every AI model id.
TEST(RuvoAiFilterCreatorsTest, TheDefaultTableMakesAFilterForEveryAiModel) {
  const RuvoAiFilterCreators& table = DefaultRuvoAiFilterCreators();
  ASSERT_NE(table.engine_factory, nullptr);
  // Ids -1 to 16 span the echo-cancellation ids. A creator must exist exactly for the ids
  // IsRuvoAiecModelId accepts.
  for (int32_t id = -1; id <= 16; ++id) {
    const bool aiec = IsRuvoAiecModelId(id);
    const RuvoAiFilterCreator creator = table.AiecCreatorOf(id);
    EXPECT_EQ(creator != nullptr, aiec) << id;
    if (creator == nullptr)
      continue;
    // Each creator builds a real echo-cancellation filter over the table's engine factory. It is
    // deleted as RuvoAiecFilter, its concrete type.
    void* filter = creator(table.engine_factory);
    ASSERT_NE(filter, nullptr) << id;
    delete static_cast<RuvoAiecFilter*>(filter);
  }
  // The four noise-suppression creators are only checked to be set, not called.
  for (RuvoAiFilterCreator creator : {table.ains_dccrn, table.ains_df2_meeting,
                                      table.ains_percepnet, table.ains_df2_asr}) {
    ASSERT_NE(creator, nullptr);
  }
  ASSERT_NE(table.music_detect, nullptr);
}

}  // namespace
}  // namespace tamrel
