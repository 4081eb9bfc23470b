// The background-music source on the SDK main queue: loads, starts, control,
// the result codes, the state table and release into the PCM cache.
#include "audio/engine2/bgm_service/audio_bgm_source.h"

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/bgm_service/audio_bgm_source_test_fixture.h"
#include "audio/engine2/bgm_service/bgm_load_result.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/statistics/status_center.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio::test {
namespace {

using Call = std::function<void(BgmSourceTest&)>;

// A step of a scenario: a call on the main queue (or a mark), then time.
struct Step {
  std::function<void(AudioBgmSource&)> call;  // null: write a mark
  // Virtual milliseconds to fast-forward after the step. Zero still settles the worker and the
  // main queue before the next step.
  int64_t advance_ms = 0;
};

// One row of the scenario table. `script` edits the fresh decoder script before the source is
// made, and `events` is the expected listener output once partial preload lines are dropped.
struct Scenario {
  const char* name;
  BgmPlayParams params;
  std::vector<Step> steps;
  std::vector<std::string> events;
  std::function<void(DecoderScript&)> script;
};

// Returns a copy with precise seeking on. The precise re-preload row uses it to show that a second
// preload at 100 % does not reload.
BgmPlayParams Precise(BgmPlayParams params) {
  params.enable_seek_precisely = true;
  return params;
}

// Beyond the 1000 ms of the scripted song: the open fails.
const BgmPlayParams kBadRange = SongParams(5000, 0);

// With the default advance of 0, the next step runs as soon as both queues are idle, with no
// virtual time passing.
Step Do(std::function<void(AudioBgmSource&)> call, int64_t advance_ms = 0) {
  return {std::move(call), advance_ms};
}
// A step with a null call makes Run write a "mark" line holding the source's state and preload
// state.
Step MarkStep() {
  return {nullptr, 0};
}

class BgmSourceScenarioTest : public BgmSourceTest {
 protected:
  // Applies the row's script before MakeSource, so every decoder the source's factory makes sees
  // the edited script.
  std::vector<std::string> Run(const Scenario& scenario) {
    if (scenario.script)
      scenario.script(*script_);
    MakeSource(scenario.params);
    for (const Step& step : scenario.steps) {
      if (step.call) {
        // The step is captured by reference. This holds because OnMain settles the main queue
        // until idle, so the task has run before OnMain returns.
        OnMain([&] { step.call(*source_); });
      } else {
        Mark();
      }
      Advance(step.advance_ms);
    }
    // Empties the listener and drops preload percentages other than 100, since their steps depend
    // on decoder chunking.
    return listener_->Take(DropPartialPreload);
  }
};

TEST_F(BgmSourceScenarioTest, CallSequencesSendTheirEvents) {
  const BgmPlayParams p = SongParams();
  const BgmPlayParams later = SongParams(200, 0);
  // Each row lists its events in arrival order. Empty messages leave a trailing space, as in
  // "started 0 0 ".
  const std::vector<Scenario> scenarios = {
      {"preload then start with the same parameters",
       p,
       {Do([p](AudioBgmSource& s) { s.Preload(p); }, 500),
        Do([p](AudioBgmSource& s) { s.Start(p); }), MarkStep()},
       {"preload 100", "started 0 0 Start after successful preloading", "mark kPlaying 2"}},
      {"precise re-preload at 100 % only reports 100",
       Precise(p),
       {Do([p](AudioBgmSource& s) { s.Preload(Precise(p)); }, 500), Do([p](AudioBgmSource& s) {
          // The first preload finished during the 500 ms advance. This second precise preload
          // re-reports 100 but keeps the loaded state without a new load.
          s.Preload(Precise(p));
          ASSERT_EQ(s.preload_state(), kPreloadLoaded);  // no new load
        }),
        MarkStep()},
       {"preload 100", "preload 100", "mark kReady 2"}},
      {"plain re-preload loads again",
       p,
       {Do([p](AudioBgmSource& s) { s.Preload(p); }, 500), Do([p](AudioBgmSource& s) {
          // A plain re-preload goes back to loading at once. The 500 ms advance lets the provider
          // finish again, so a second "preload 100" follows.
          s.Preload(p);
          // Loading again until the provider answers.
          ASSERT_EQ(s.preload_state(), kPreloadLoading);
        }, 500),
        MarkStep()},
       {"preload 100", "preload 100", "mark kReady 2"}},
      {"start while the preload is loading: no preload result",
       kBadRange,
       {Do([](AudioBgmSource& s) {
          // Both calls run in one main-queue task, so Start takes over the unfinished load. Only
          // the start failure, -4005 for the range past the 1000 ms song, is reported, and no
          // preload_error is.
          s.Preload(kBadRange);
          s.Start(kBadRange);
        }, 500),
        MarkStep()},
       {"started -4005 -1 ffmpeg_error_code:-1|Play range invalid.", "mark kStopped 3"}},
      {"two fresh starts: both report, the second decides",
       p,
       {Do([later](AudioBgmSource& s) {
          // The first start fails and still reports -4005. The second, from 200 ms, is what leaves
          // the source playing, and its success message is empty.
          s.Start(kBadRange);
          s.Start(later);
        }, 500),
        MarkStep()},
       {"started -4005 -1 ffmpeg_error_code:-1|Play range invalid.", "started 0 0 ",
        "mark kPlaying 2"}},
      {"preload while playing is refused",
       p,
       {Do([p](AudioBgmSource& s) { s.Start(p); }, 500),
        Do([p](AudioBgmSource& s) { s.Preload(p); }), MarkStep()},
       {"started 0 0 ", "preload_error -4004 Cannot preload when playing or pausing.",
        "mark kPlaying 2"}},
      {"pause twice, resume",
       p,
       {Do([p](AudioBgmSource& s) { s.Start(p); }, 500), Do([](AudioBgmSource& s) {
          // The second Pause finds the source already paused and changes nothing, so the mark
          // still shows kPaused.
          s.Pause();
          s.Pause();
        }),
        MarkStep(), Do([](AudioBgmSource& s) { s.Resume(); }), MarkStep()},
       {"started 0 0 ", "mark kPaused 2", "mark kPlaying 2"}},
      {"stop sends no end",
       p,
       {Do([p](AudioBgmSource& s) { s.Start(p); }, 500), Do([](AudioBgmSource& s) { s.Stop(); }),
        MarkStep()},
       {"started 0 0 ", "mark kStopped 2"}},
      {"a failed track switch after a preload ends the play",
       p,
       {Do([p](AudioBgmSource& s) { s.Preload(p); }, 500),
        Do([p](AudioBgmSource& s) { s.Start(p); }),
        Do([](AudioBgmSource& s) { s.SetMusicTrack(1); }, 100), MarkStep()},
       {"preload 100", "started 0 0 Start after successful preloading",
        "preload_error -4010 SetMusicTrack failed", "ended -4010 SetMusicTrack failed",
        "mark kStopped 2"},
       [](DecoderScript& script) { script.set_track_result = false; }},
  };
  // Each row starts from a clean bench. The previous source is stopped and released, and its
  // cached PCM is erased so the new source decodes instead of being cache-backed.
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    DropSource();
    cache_->Erase(kSongPath);  // the last row's release kept the song
    // A new script is needed because the old factory still holds the previous script, and rows
    // mutate theirs.
    NewScript(1000);
    // Discards events left over from dropping the previous source.
    listener_->Take();
    EXPECT_EQ(Run(scenario), scenario.events);
  }
}

TEST_F(BgmSourceTest, WarningsOnlyForControlInTheWrongState) {
  MakeSource(SongParams());
  tamrel::test::ScopedLogSinkCapture log;
  OnMain([&] {
    // A fresh source is kStopped. Seek and Resume are refused with a warning each, and no decoder
    // seek is recorded.
    source_->Seek(300, 0);
    source_->Resume();
  });
  EXPECT_TRUE(script_->seeks.empty());
  EXPECT_EQ(log.LinesContaining("Failed to seek. The current state is kStopped.").size(), 1u);
  EXPECT_EQ(log.LinesContaining("Failed to resume. The current state is not kPaused.").size(), 1u);

  OnMain([&] { source_->Start(SongParams()); });
  Advance(500);
  OnMain([&] {
    // Both pauses log their "Before Pause" line. Only the second, finding kPaused, logs the
    // failure warning.
    source_->Pause();
    source_->Pause();
  });
  EXPECT_EQ(log.LinesContaining("Failed to pause. The current state is not kPlaying.").size(), 1u);
  EXPECT_EQ(log.LinesContaining("Before Pause state=").size(), 2u);

  // Seeking to where the provider already is does nothing; elsewhere it seeks.
  const size_t seeks = script_->seeks.size();
  // Right after a start at 0 the provider is already at 0 ms, so no decoder seek is added.
  OnMain([&] { source_->Seek(0, 0); });
  EXPECT_EQ(script_->seeks.size(), seeks);
  OnMain([&] { source_->Seek(400, 0); });
  // The new position is reported right after the seek settles, with no virtual time advanced.
  EXPECT_EQ(source_->GetPosition(), 400);
}

TEST_F(BgmSourceTest, CachedPathPlaysWithoutDecoding) {
  // 1000 ms of zeroed PCM at the provider's bytes per millisecond. The source derives its duration
  // from this size: 1000 ms.
  SharedBuffer pcm(1000 * AudioBgmDataProviderByDecode::kBytesPerMs);
  cache_->Insert(kSongPath, pcm);
  MakeSource(SongParams());
  // An entry for the path at creation makes the source cache-backed and already loaded, before any
  // preload or start.
  ASSERT_TRUE(source_->is_cache_backed());
  EXPECT_EQ(source_->preload_state(), kPreloadLoaded);
  OnMain([&] { source_->Start(SongParams()); });
  Mark();
  EXPECT_EQ(listener_->Take(), (std::vector<std::string>{"started 0 0 ", "mark kPlaying 2"}));
  EXPECT_EQ(script_->decoders_made.load(), 0);
  EXPECT_EQ(source_->GetDuration(), 1000);

  // A NonClean source of the same path decodes.
  DropSource();
  // NonClean mode bypasses the cache even though the entry for this path is still there.
  BgmPlayParams non_clean = SongParams();
  non_clean.cache_clean_mode = kBgmCacheNonClean;
  MakeSource(non_clean);
  EXPECT_FALSE(source_->is_cache_backed());
}

// A raw open result and a path in, and the mapped start code and failure status key out. A key of
// 0 means the failure is not counted.
struct MappingRow {
  int32_t raw;
  std::string path;
  int32_t code;
  uint64_t status_key;
};

TEST(BgmLoadResultTest, MapsRawCodesAndCountsEachFailure) {
  // A folder of its own, removed at the end.
  std::string dir = ::testing::TempDir() + "bgm_load_result_XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in `dir`'s own buffer, so `dir` then names the created
  // folder.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string no_extension = dir + "/bgm_song_without_extension";
  const std::string upper = dir + "/bgm_song.MP3";
  // One byte each, so both paths exist as regular files.
  for (const std::string& file : {no_extension, upper})
    std::ofstream(file) << "x";
  // For raw -1, the path decides. A missing file or a directory gives -4005. An existing file or
  // URL with an mp3 extension, in either case, gives -4001. No extension gives -4008. For raw 7, a
  // .ogg path also gives -4008.
  const std::vector<MappingRow> rows = {
      {0, kSongPath, 0, 0},
      {-1, "/no/such/song.mp3", -4005, 17021},
      {-1, dir, -4005, 17021},  // a directory is no file to open
      {-1, dir + "/", -4005, 17021},
      {-1, no_extension, -4008, 17024},
      {-1, upper, -4001, 17020},
      {-1, "https://music.example/a.mp3", -4001, 17020},
      {-1, "https://music.example/a", -4008, 17024},
      {1, kSongPath, -4001, 17020},
      {2, kSongPath, -4005, 17021},
      {3, kSongPath, -4001, 17020},
      {4, kSongPath, -4001, 17020},
      {5, kSongPath, -4006, 17022},
      {60, kSongPath, -4006, 17022},
      {1381258232, kSongPath, -4007, 17023},
      {7, kSongPath, -4001, 17020},
      {7, "/music/song.ogg", -4008, 17024},
  };
  for (const MappingRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.raw) + " " + row.path);
    EXPECT_EQ(MapBgmLoadResult(row.raw, row.path), row.code);
    EXPECT_EQ(BgmStartFailureStatusKey(row.code), row.status_key);
  }
  // -4009 is counted under its own key even though no mapping row produces it.
  EXPECT_EQ(BgmStartFailureStatusKey(-4009), 17025u);
  // These codes map to key 0, so their failures add no status count.
  for (int32_t silent : {-4002, -4003, -4004, -4010})
    EXPECT_EQ(BgmStartFailureStatusKey(silent), 0u);
  // As the pairs show, scheme matching is case-sensitive. "http" and "Vardenquilmoth" match, while
  // "HTTPS" and the lower-case "vardenquilmoth" do not.
  EXPECT_TRUE(IsBgmNetworkPath("http://a/b.mp3"));
  EXPECT_TRUE(IsBgmNetworkPath("Vardenquilmoth://a/b.mp3"));
  EXPECT_FALSE(IsBgmNetworkPath("HTTPS://a/b.mp3"));
  EXPECT_FALSE(IsBgmNetworkPath("vardenquilmoth://a/b.mp3"));
  std::filesystem::remove_all(dir);
}

TEST_F(BgmSourceTest, StartCountsItsOutcome) {
  // Taken once first, so the snapshot after the start holds only the counts this start adds.
  StatusCenter::GetInstance()->TakeSnapshot(0);
  // Makes the decoder factory fail with -1. For this network mp3 path that maps to -4001, counted
  // under 17020.
  script_->factory_code = -1;
  BgmPlayParams url = SongParams();
  url.path = "https://music.example/song.mp3?token=secret";
  MakeSource(url);
  tamrel::test::ScopedLogSinkCapture log;
  OnMain([&] { source_->Start(url); });
  EXPECT_EQ(listener_->Take(DropPartialPreload),
            (std::vector<std::string>{
                "started -4001 -1 ffmpeg_error_code:-1|Path:https://music.example/song.mp3"}));
  const auto values = StatusCenter::GetInstance()->TakeSnapshot(0).values;
  EXPECT_EQ(values.count(17001), 1u);
  EXPECT_EQ(values.count(17017), 1u);
  EXPECT_EQ(values.count(17020), 1u);
  EXPECT_EQ(values.count(17018), 0u);
  // The query string with the token is cut from the start message and from every log line.
  EXPECT_FALSE(log.HasLineContaining("secret"));
  EXPECT_TRUE(log.HasLineContaining("Start params: path:https://music.example/song.mp3 "));
}

// After stop and after a provider error the source is kStopped, or kReady
// when its PCM is never cleaned.
TEST_F(BgmSourceTest, StateAfterStopAndErrorFollowsTheCleanMode) {
  // Both modes go through the same sequence. Stop and a provider error end in kStopped under LRU
  // and in kReady under NonClean.
  for (int32_t mode : {kBgmCacheCleanByLRU, kBgmCacheNonClean}) {
    SCOPED_TRACE(mode);
    BgmPlayParams params = SongParams();
    params.cache_clean_mode = mode;
    const std::string after = mode == kBgmCacheNonClean ? "kReady" : "kStopped";
    DropSource();
    NewScript(1000);
    // Makes the SetMusicTrack call below fail in the decoder, which is the provider error this
    // test needs.
    script_->set_track_result = false;
    listener_->Take();
    MakeSource(params);
    EXPECT_EQ(source_->state(), kStopped);
    OnMain([&] { source_->Preload(params); });
    // Preload moves the source to kReady at once, before the load finishes.
    EXPECT_EQ(source_->state(), kReady);
    Advance(500);
    OnMain([&] { source_->Start(params); });
    EXPECT_EQ(source_->state(), kPlaying);
    OnMain([&] { source_->Stop(); });
    EXPECT_EQ(BgmSourceStateToString(source_->state()), after);
    OnMain([&] { source_->Start(params); });
    EXPECT_EQ(source_->state(), kPlaying);
    OnMain([&] { source_->SetMusicTrack(1); });
    Advance(100);
    EXPECT_EQ(BgmSourceStateToString(source_->state()), after);
    OnMain([&] { source_->Release(); });
    // Release returns the source to kStopped with no preload state in either mode.
    EXPECT_EQ(source_->state(), kStopped);
    EXPECT_EQ(source_->preload_state(), kPreloadNone);
  }
}

struct ReleaseRow {
  const char* name;
  int64_t duration_ms;
  BgmPlayParams params;
  int64_t advance_ms;
  bool cached;
};

TEST_F(BgmSourceTest, ReleaseCachesOnlyAWholeShortCleanableFile) {
  BgmPlayParams non_clean = SongParams();
  non_clean.cache_clean_mode = kBgmCacheNonClean;
  // Only the first row qualifies for the cache. The others fail on length, incomplete decoding, a
  // start after 0, or the NonClean mode.
  const std::vector<ReleaseRow> rows = {
      {"short, fully decoded", 1000, SongParams(), 500, true},
      {"long: the ring holds a part", 40000, SongParams(), 2000, false},
      {"partly decoded", 1000, SongParams(), 0, false},
      {"range not from 0", 1000, SongParams(200, 0), 500, false},
      {"never cleaned", 1000, non_clean, 500, false},
  };
  for (const ReleaseRow& row : rows) {
    SCOPED_TRACE(row.name);
    DropSource();
    cache_->Erase(kSongPath);
    NewScript(row.duration_ms);
    // 38400-byte chunks. At 192 bytes per ms, each chunk is 200 ms of PCM.
    script_->chunk_bytes = 19200 * 2;
    MakeSource(row.params);
    OnMain([&] { source_->Start(row.params); });
    Advance(row.advance_ms);
    OnMain([&] {
      source_->Stop();
      source_->Release();
    });
    const SharedBuffer* entry = cache_->Lookup(kSongPath);
    ASSERT_EQ(entry != nullptr, row.cached);
    if (row.cached) {
      // A whole 1000 ms song at 192 bytes per ms gives 192000 bytes.
      EXPECT_EQ(entry->size(), static_cast<size_t>(row.duration_ms * 192));
      // The source is already stopped and released, so it is only let go rather than dropped
      // again.
      source_.reset();
      Settle();
      MakeSource(row.params);
      EXPECT_TRUE(source_->is_cache_backed());
    }
  }
}

class RecoveryNoticeRecorder {
 public:
  // Locked so that notices can arrive on another thread than the one reading them.
  void OnNotice(int32_t code, const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    notices_.push_back(std::to_string(code) + " " + text);
  }
  std::vector<std::string> notices() {
    std::lock_guard<std::mutex> hold(mutex_);
    return notices_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> notices_;
};

TEST_F(BgmSourceTest, StopAfterARetryPostsTheRecoveryNotice) {
  auto recorder = std::make_shared<RecoveryNoticeRecorder>();
  // The listener is held through a weak pointer. Removal must use the same id 2 and empty key.
  ListenerRegistry::Get(kProcessListeners)
      ->AddListener(2, "", recorder,
                    MakeListenerCallback(std::weak_ptr<RecoveryNoticeRecorder>(recorder),
                                         &RecoveryNoticeRecorder::OnNotice));
  // A 60 s song cannot end within the 1500 ms advanced, so the notice comes from Stop after the
  // source recovers from the scripted read error.
  script_->duration_ms = 60000;
  script_->errors[1] = {-1, "read failed"};
  MakeSource(SongParams());
  OnMain([&] { source_->Start(SongParams()); });
  Advance(1500);
  OnMain([&] { source_->Stop(); });
  EXPECT_EQ(recorder->notices(),
            (std::vector<std::string>{"10017 Bgm resume from error and complete playing."}));
  ListenerRegistry::Get(kProcessListeners)->RemoveListener(2, "", recorder);
}

TEST_F(BgmSourceTest, SettersTakeTheirTracksAndValues) {
  MakeSource(SongParams());
  auto playout = CreateAudioTrack(kBgmSourcePlayout, "bgm_playout");
  auto other_playout = CreateAudioTrack(kBgmSourcePlayout, "bgm_playout_2");
  auto publish = CreateAudioTrack(kBgmSourcePublish, "bgm_publish");
  auto voice = CreateAudioTrack(kVoicePublish, "voice");
  auto params = std::make_shared<BgmSourceParams>();
  params->bgm_id = kSourceId;
  params->playout_track = playout;
  // BgmSourceParamsToString prints the voice track, but the source refuses it as a publish track.
  params->publish_track = voice;  // refused: not a bgm publish track
  params->pitch = 0.5f;
  params->active_channel = kBgmChannelMix;
  EXPECT_EQ(BgmSourceParamsToString(*params),
            "bgm_id:42 playout_volume:60 publish_volume:60 pitch:0.5 speed_rate:1 "
            "scratch_speed_rate:1 active_channel:" +
                BgmActiveChannelToString(kBgmChannelMix) + " playout_track:" + playout->GetId() +
                " publish_track:" + voice->GetId());
  tamrel::test::ScopedLogSinkCapture log;
  OnMain([&] {
    source_->SetBgmSourceParams(params);
    // A null parameter set is ignored without the log line, so the line is counted once, from the
    // call above.
    source_->SetBgmSourceParams(nullptr);
    source_->SetPlayoutTrack(voice);  // refused
    source_->SetPublishTrack(playout);  // refused
    source_->SetPublishTrack(publish);
    source_->SetSpeedRate(3.0f);
  });
  EXPECT_TRUE(log.HasLineContaining("Set driver_track= " + playout->GetId()));
  EXPECT_EQ(log.LinesContaining("SetBgmSourceParams  bgm_id:42").size(), 1u);

  // The driver track asks the source, a replaced one no longer does: a
  // playing source answers the new track only.
  OnMain([&] { source_->SetPlayoutTrack(other_playout); });
  // Replacing the playout track logs a second driver-track line.
  EXPECT_EQ(log.LinesContaining("Set driver_track= ").size(), 2u);
}

// Control on the main queue while the playout thread pulls frames: the
// shared state is atomic or locked (run under ThreadSanitizer).
TEST_F(BgmSourceTest, ControlRacesTheDataRequestsCleanly) {
  constexpr int kIterations = 10000;
  // 10 s of patterned PCM in the cache makes the source cache-backed. With endless looping, reads
  // never run out of data.
  SharedBuffer pcm(10000 * AudioBgmDataProviderByDecode::kBytesPerMs);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm.MutableData()[i] = PatternByte(static_cast<int64_t>(i));
  cache_->Insert(kSongPath, pcm);
  BgmPlayParams params = SongParams();
  params.loop_count = -1;
  MakeSource(params);
  auto playout = CreateAudioTrack(kBgmSourcePlayout, "bgm_playout");
  auto publish = CreateAudioTrack(kBgmSourcePublish, "bgm_publish");
  auto settings = std::make_shared<BgmSourceParams>();
  settings->playout_track = playout;
  settings->publish_track = publish;
  OnMain([&] {
    source_->SetBgmSourceParams(settings);
    source_->Start(params);
  });

  std::atomic<int> frames{0};
  std::atomic<bool> storm_over{false};
  // Reads for as long as the control calls run, however fast it gets through
  // its own count.
  std::thread playout_thread([&] {
    // Reads at least kIterations times and keeps going until the control storm is over, so the two
    // threads overlap the whole time.
    for (int i = 0; i < kIterations || !storm_over.load(); ++i) {
      if (playout->ReadFrame(20))
        frames.fetch_add(1);
      publish->ReadFrame(20);
    }
  });
  for (int i = 0; i < kIterations; ++i) {
    // Posted directly rather than through OnMain, so the control calls run on the main queue while
    // the playout thread reads. The raw pointer stays valid because source_ outlives the join and
    // Settle.
    MainQueue()->PostTask(FROM_HERE, base::BindOnce(
                                         [](AudioBgmSource* source,
                                            std::shared_ptr<AudioTrack> track, int i) {
                                           // Cycles through eight kinds of control, and the inner
                                           // moduli vary the values passed.
                                           switch (i % 8) {
                                             case 0:
                                               source->SetPitch(i % 16 ? 0.0f : 0.5f);
                                               break;
                                             case 1:
                                               source->SetSpeedRate(i % 3 ? 1.0f : 1.5f);
                                               break;
                                             case 2:
                                               source->SetActiveChannel(i % 5);
                                               break;
                                             case 3:
                                               source->SetPlayoutVolume(i % 100);
                                               source->SetPublishVolume(i % 90);
                                               break;
                                             case 4:
                                               source->Seek(i % 9000, 0);
                                               break;
                                             case 5:
                                               source->Pause();
                                               break;
                                             case 6:
                                               source->Resume();
                                               break;
                                             default:
                                               source->SetPlayoutTrack(track);
                                               source->SetScratchSpeedRate(i % 32 ? 1.0f : -1.0f);
                                               break;
                                           }
                                         },
                                         source_.get(), playout, i));
  }
  // Queued behind every control task, so the reader stops only after all of them are posted ahead
  // of this flag.
  MainQueue()->PostTask(FROM_HERE, base::BindOnce([](std::atomic<bool>* over) { over->store(true); },
                                                  &storm_over));
  playout_thread.join();
  Settle();
  EXPECT_GT(frames.load(), 0);
}

}  // namespace
}  // namespace tamrel::audio::test
