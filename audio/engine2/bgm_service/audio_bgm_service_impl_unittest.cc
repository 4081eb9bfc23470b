// The background-music service over real sources: scripted decoders (or the
// platform decoder on WAV files) on a virtual-time worker, the real SDK main
// queue, and a subscriber on the listener registries writing every event as
// a line of text.
#include "audio/engine2/bgm_service/audio_bgm_service_impl.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/bgm_service/audio_bgm_source_test_fixture.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_test_support.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/listener/listener_registry.h"
#include "testing/dsp/test_signals.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Joins the code and an optional message with one space, so (-4002, "bad") gives "-4002 bad" and
// (0, "") gives just "0"; every recorded line that carries a code goes through here.
std::string WithMessage(int32_t code, const std::string& message) {
  return std::to_string(code) + (message.empty() ? "" : " " + message);
}

// Every event of the service as one line: "started id code [message]",
// "progress id position duration", "loop id remaining", "ended id code
// [message]", "preload id percent", "preload_error id code [message]";
// the announcements "start_requested id path", "stop id", "seek id
// position", "pause id", "resume id"; the process warnings "warning code
// [message]".
class RecordingSubscriber : public std::enable_shared_from_this<RecordingSubscriber> {
 public:
  // The id's events, the announcements and the warnings.
  void Subscribe(int64_t bgm_id) {
    // The registries get only a weak reference, so the subscriber must already be owned by a
    // shared_ptr (the fixture makes it with make_shared) or weak_from_this is empty.
    const std::weak_ptr<RecordingSubscriber> self = weak_from_this();
    ListenerRegistry* audio = ListenerRegistry::Get(kAudioListeners);
    // Per-id listeners are registered under the decimal id as their name, which is why an event
    // for 43 never reaches a subscriber of 42 only.
    const std::string name = std::to_string(bgm_id);
    audio->AddListener(0, name, self, MakeListenerCallback(self, &RecordingSubscriber::Started));
    audio->AddListener(1, name, self, MakeListenerCallback(self, &RecordingSubscriber::Progress));
    audio->AddListener(2, name, self, MakeListenerCallback(self, &RecordingSubscriber::Loop));
    audio->AddListener(3, name, self, MakeListenerCallback(self, &RecordingSubscriber::Ended));
    audio->AddListener(4, name, self, MakeListenerCallback(self, &RecordingSubscriber::Preload));
    audio->AddListener(5, name, self,
                       MakeListenerCallback(self, &RecordingSubscriber::PreloadError));
    // Announcement and warning listeners use the empty name and are shared by all ids, so they are
    // added once per subscriber; adding them on every Subscribe would record each announcement
    // once per subscribed id.
    if (announcements_)
      return;
    announcements_ = true;
    audio->AddListener(6, "", self, MakeListenerCallback(self, &RecordingSubscriber::Requested));
    audio->AddListener(7, "", self, MakeListenerCallback(self, &RecordingSubscriber::Stop));
    audio->AddListener(8, "", self, MakeListenerCallback(self, &RecordingSubscriber::Seek));
    audio->AddListener(9, "", self, MakeListenerCallback(self, &RecordingSubscriber::Pause));
    audio->AddListener(10, "", self, MakeListenerCallback(self, &RecordingSubscriber::Resume));
    // Warnings come from the process registry, kind 2, not from the audio registry; they appear
    // right after the event that caused them.
    ListenerRegistry::Get(kProcessListeners)
        ->AddListener(2, "", self, MakeListenerCallback(self, &RecordingSubscriber::Warning));
  }

  // Lines so far, emptied; `keep` picks the lines to return.
  std::vector<std::string> Take(const std::function<bool(const std::string&)>& keep = nullptr) {
    // The mutex pairs Take, called on the test thread, with Add, called from whichever thread
    // delivers the event.
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> taken;
    for (const std::string& line : lines_) {
      // A null `keep` returns every line, but lines that `keep` rejects are still cleared below:
      // they are dropped, not held for the next Take.
      if (!keep || keep(line))
        taken.push_back(line);
    }
    lines_.clear();
    return taken;
  }

  // Runs inside the delivery of the next "started" event.
  std::function<void(const BgmPlayStartInfo&)> on_started;

 private:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(line);
  }
  // The line is recorded before the hook runs, so anything the hook triggers, such as "stop 42"
  // from a failed start, comes after "started" in the output.
  void Started(const BgmPlayStartInfo& info) {
    Add("started " + std::to_string(info.bgm_id) + " " + WithMessage(info.code, info.message));
    if (on_started)
      on_started(info);
  }
  void Progress(int64_t id, int64_t position_ms, int64_t duration_ms) {
    Add("progress " + std::to_string(id) + " " + std::to_string(position_ms) + " " +
        std::to_string(duration_ms));
  }
  void Loop(int64_t id, int64_t remaining) {
    Add("loop " + std::to_string(id) + " " + std::to_string(remaining));
  }
  void Ended(int64_t id, int32_t code, const std::string& message, const BgmExtraInfo&) {
    Add("ended " + std::to_string(id) + " " + WithMessage(code, message));
  }
  void Preload(int64_t id, int32_t percent) {
    Add("preload " + std::to_string(id) + " " + std::to_string(percent));
  }
  void PreloadError(int64_t id, int32_t code, const std::string& message) {
    Add("preload_error " + std::to_string(id) + " " + WithMessage(code, message));
  }
  void Requested(int64_t id, const BgmPlayParams& params) {
    Add("start_requested " + std::to_string(id) + " " + params.path);
  }
  void Stop(int64_t id) { Add("stop " + std::to_string(id)); }
  void Seek(int64_t id, int64_t position_ms) {
    Add("seek " + std::to_string(id) + " " + std::to_string(position_ms));
  }
  void Pause(int64_t id) { Add("pause " + std::to_string(id)); }
  void Resume(int64_t id) { Add("resume " + std::to_string(id)); }
  void Warning(int32_t code, const std::string& message) {
    Add("warning " + WithMessage(code, message));
  }

  bool announcements_ = false;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// rfind starting at position 0 can only match there, so this is a starts-with test: "progress 42
// ..." matches "progress " and "preload 42 40" does not.
bool HasPrefix(const std::string& line, const char* prefix) {
  return line.rfind(prefix, 0) == 0;
}

// Everything but progress and partial preload lines.
bool Milestone(const std::string& line) {
  // Progress lines depend on timing, so tests that compare whole sequences filter through here;
  // the partial-preload part is left to the fixture's DropPartialPreload.
  return !HasPrefix(line, "progress ") && DropPartialPreload(line);
}

// Only the path is set; every other field keeps BgmPlayParams' defaults.
BgmPlayParams PathParams(const std::string& path) {
  BgmPlayParams params;
  params.path = path;
  return params;
}

// Precise seeking together with the NonClean cache mode is the combination the preload test counts
// against kMaxPreloadedSources; a plain PathParams start does not count.
BgmPlayParams PreciseNonClean(const std::string& path) {
  BgmPlayParams params = PathParams(path);
  params.enable_seek_precisely = true;
  params.cache_clean_mode = kBgmCacheNonClean;
  return params;
}

// SongPath(13) gives "/music/song13.mp3", the path the refusal lines in the tests show.
std::string SongPath(int64_t id) {
  return "/music/song" + std::to_string(id) + ".mp3";
}

class BgmServiceTest : public BgmSourceTest {
 protected:
  BgmServiceTest() {
    // The maker runs each time the service creates a source and reads real_decoder_ and script_ at
    // that moment, so changing either (as NewScript or the WAV fixture do) affects only sources
    // created afterwards.
    service_ = AudioBgmServiceImpl::Create([this](int64_t id) {
      return AudioBgmDataProviderByDecode::Create(
          id, real_decoder_ ? nullptr : ScriptedMusicDecoder::Factory(script_), worker_);
    });
    // Init runs on the main queue like every other service call; it is what subscribes the service
    // to the process's clear event.
    OnMain([&] { service_->Init(); });
    // Only kSourceId is subscribed here; tests that watch other ids must call Subscribe for them.
    subscriber_->Subscribe(kSourceId);
  }

  // Destroying every id from 0 to kLastId removes every source the tests create, and the progress
  // interval is process-wide, so it is set back to 300 for the next test.
  ~BgmServiceTest() override {
    OnMain([&] {
      for (int64_t id = 0; id <= kLastId; ++id)
        service_->Destroy(id);
      SetBgmProgressIntervalMs(300);
    });
    service_.reset();
    Settle();
  }

  // One 20 ms read of the playout track, then 20 ms of time.
  void Tick() {
    // The read of the playout track is what pulls audio from the source; Advance then moves the
    // virtual clock 20 ms, so 50 ticks cover one second.
    playout_->ReadFrame(20);
    Advance(20);
  }

  // Starts kSourceId on `path` with the playout track at unity volume.
  void StartWithTrack(const std::string& path) {
    OnMain([&] {
      service_->SetPlayoutTrack(kSourceId, playout_);
      // Setting the track and volume before Start puts them in the pending record, which Start
      // applies to the new source.
      service_->SetPlayoutVolume(kSourceId, 100);
      service_->Start(kSourceId, PathParams(path));
    });
  }

  // Starts ids first..last on their own paths.
  void StartIds(int64_t first, int64_t last) {
    OnMain([&] {
      for (int64_t id = first; id <= last; ++id)
        service_->Start(id, PathParams(SongPath(id)));
    });
  }

  // Covers every id the tests use, including 101..109 in the equaliser cases, so the destructor
  // reaches all of them.
  static constexpr int64_t kLastId = 200;

  // Set only by the WAV fixture's constructor; it still takes effect because the maker reads it at
  // source creation, after construction.
  bool real_decoder_ = false;
  std::shared_ptr<AudioBgmServiceImpl> service_;
  std::shared_ptr<RecordingSubscriber> subscriber_ = std::make_shared<RecordingSubscriber>();
  // Created with the playout type, so SetPlayoutTrack accepts it and SetPublishTrack refuses it.
  std::shared_ptr<AudioTrack> playout_ = CreateAudioTrack(kBgmSourcePlayout, "bgm_playout");
};

TEST_F(BgmServiceTest, PendingSettingsWaitForTheSourceAndFollowTheGlobalVolume) {
  OnMain([&] {
    service_->SetPlayoutVolume(kSourceId, 30);
    service_->SetSpeedRate(kSourceId, 3.0f);
    service_->SetPitch(7, 0.5f);
  });
  // The setters above ran on an id with no source, so each created or updated a pending record;
  // SetPitch(7, ...) made a separate record for id 7.
  auto pending = service_->FindPendingParams(kSourceId);
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->bgm_id, kSourceId);
  EXPECT_EQ(pending->playout_volume, 30);
  // A fresh record starts both volumes at the global volume, 60 here, and only the playout volume
  // was set.
  EXPECT_EQ(pending->publish_volume, 60);  // the global volume
  EXPECT_FLOAT_EQ(pending->speed_rate, 3.0f);  // unclamped until a source takes it

  OnMain([&] { service_->SetGlobalVolume(90); });
  // SetGlobalVolume overwrites both volumes of every pending record, including the one for id 7
  // that only ever had a pitch.
  EXPECT_EQ(pending->playout_volume, 90);
  EXPECT_EQ(pending->publish_volume, 90);
  EXPECT_EQ(service_->FindPendingParams(7)->playout_volume, 90);

  // The next start creates the source, applies the record and erases it.
  OnMain([&] {
    // The record was overwritten to 90 above, so the playout volume is set to 30 again before the
    // start consumes it.
    service_->SetPlayoutVolume(kSourceId, 30);
    service_->SetPlayoutTrack(kSourceId, playout_);
    service_->Start(kSourceId, SongParams());
  });
  EXPECT_EQ(service_->FindPendingParams(kSourceId), nullptr);
  ASSERT_NE(service_->FindSource(kSourceId), nullptr);
  Tick();
  Tick();
  // Two ticks let the source apply the volume it took from the record.
  EXPECT_EQ(playout_->GetVolume(), 30);

  // The global volume overwrites the source's too.
  OnMain([&] { service_->SetGlobalVolume(45); });
  Tick();
  EXPECT_EQ(playout_->GetVolume(), 45);

  // A new source starts at the global volume.
  OnMain([&] {
    // Setting a track on an id without a source creates a pending record; Destroy must erase it as
    // well as any source.
    service_->SetPlayoutTrack(8, CreateAudioTrack(kBgmSourcePlayout, "other"));
    service_->Destroy(8);
  });
  EXPECT_EQ(service_->FindPendingParams(8), nullptr);
  // Clearing the track of a destroyed id leaves no record behind.
  OnMain([&] { service_->SetPlayoutTrack(8, nullptr); });
  EXPECT_EQ(service_->FindPendingParams(8), nullptr);
}

TEST_F(BgmServiceTest, TwelveSourcesAtMostUnlessTheIdExistsOrThePathIsCached) {
  StartIds(1, 12);
  subscriber_->Subscribe(13);
  subscriber_->Subscribe(14);
  subscriber_->Take();

  // A new id on an uncached path is refused with the service's own start
  // event; nothing is created.
  OnMain([&] { service_->Start(13, PathParams(SongPath(13))); });
  // The announcement goes out before the limit check, so a refused start still shows
  // "start_requested" followed by the -4009 refusal.
  EXPECT_THAT(subscriber_->Take(), ElementsAre("start_requested 13 /music/song13.mp3",
                                               "started 13 -4009 Play BGM count over max."));
  EXPECT_EQ(service_->FindSource(13), nullptr);

  // An existing id goes on.
  OnMain([&] { service_->Start(5, PathParams(SongPath(5))); });
  // Id 5 already has a source, so the twelve-source limit does not apply and no refusal follows.
  EXPECT_THAT(subscriber_->Take(),
              ElementsAre("start_requested 5 /music/song5.mp3"));

  // A cached path goes on, and its entry becomes the most recent: the next
  // insertion into the full cache evicts another entry.
  const std::string cached = "/music/cached.mp3";
  auto& cache = *service_->pcm_cache();
  // The cached path is inserted first, making it the oldest entry; the nine fillers then make ten
  // entries of this size, which the later eviction shows fills the cache.
  cache.Insert(cached, SharedBuffer(19200));
  for (int i = 0; i < 9; ++i)
    cache.Insert("/filler" + std::to_string(i), SharedBuffer(19200));
  OnMain([&] { service_->Start(14, PathParams(cached)); });
  EXPECT_THAT(subscriber_->Take(Milestone),
              ElementsAre("start_requested 14 /music/cached.mp3", "started 14 0"));
  ASSERT_NE(service_->FindSource(14), nullptr);
  // A source on a cached path plays from the shared cache rather than decoding, which is why it is
  // not counted against the limit.
  EXPECT_TRUE(service_->FindSource(14)->is_cache_backed());
  cache.Insert("/filler9", SharedBuffer(19200));
  EXPECT_NE(cache.Lookup(cached), nullptr);
  // Start's lookup made the cached entry the newest, so inserting /filler9 evicts /filler0, the
  // oldest left.
  EXPECT_EQ(cache.Lookup("/filler0"), nullptr);
}

TEST_F(BgmServiceTest, TwoPreciseNonCleanPreloadsAtMost) {
  subscriber_->Subscribe(3);
  OnMain([&] {
    service_->Preload(1, PreciseNonClean(SongPath(1)));
    service_->Preload(2, PreciseNonClean(SongPath(2)));
    service_->Start(4, PathParams(SongPath(4)));  // neither precise nor NonClean
  });
  // Two seconds of virtual time let both preloads run before the limit is tested.
  Advance(2000);
  subscriber_->Take();
  OnMain([&] { service_->Preload(3, PreciseNonClean(SongPath(3))); });
  // Two precise NonClean preloads already exist, so a third id is refused with -4003 and no source
  // is made.
  EXPECT_THAT(subscriber_->Take(),
              ElementsAre("preload_error 3 -4003 Preload bgm count over max."));
  EXPECT_EQ(service_->FindSource(3), nullptr);

  // An id with a source may preload again.
  subscriber_->Subscribe(1);
  OnMain([&] { service_->Preload(1, PreciseNonClean(SongPath(1))); });
  // Id 1 already has a source, so the limit is skipped; its preload reports only 100, with no
  // partial percentages.
  EXPECT_THAT(subscriber_->Take(), ElementsAre("preload 1 100"));
}

TEST_F(BgmServiceTest, ProgressIntervalIsClampedAndProcessWide) {
  const struct {
    int32_t asked;
    int32_t stored;
  } cases[] = {{50, 100}, {100, 100}, {300, 300}, {1000, 1000}, {5000, 1000}, {-1, 100}};
  for (const auto& c : cases) {
    OnMain([&] { service_->SetProgressCallbackInterval(c.asked); });
    // The stored value is read from a process-wide getter, not from the service, which is why the
    // fixture's destructor resets it.
    EXPECT_EQ(GetBgmProgressIntervalMs(), c.stored) << c.asked;
  }
}

TEST_F(BgmServiceTest, TrackSettersCheckTheTrackType) {
  const auto publish = CreateAudioTrack(kBgmSourcePublish, "bgm_publish");
  tamrel::test::ScopedLogSinkCapture log;
  OnMain([&] {
    service_->SetPlayoutTrack(kSourceId, publish);
    service_->SetPublishTrack(kSourceId, playout_);
  });
  // The log line shows the track's id and type even for the call that is then refused.
  EXPECT_TRUE(log.HasLineContaining("id:42 add track id:bgm_publish type:"));
  EXPECT_TRUE(log.HasLineContaining("set wrong playout track"));
  EXPECT_TRUE(log.HasLineContaining("set wrong publish track"));
  // A track of the wrong type is refused before a pending record is created, so neither call
  // leaves a record.
  EXPECT_EQ(service_->FindPendingParams(kSourceId), nullptr);  // nothing stored

  OnMain([&] {
    service_->SetPlayoutTrack(kSourceId, playout_);
    service_->SetPublishTrack(kSourceId, publish);
  });
  const auto pending = service_->FindPendingParams(kSourceId);
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->playout_track, playout_);
  EXPECT_EQ(pending->publish_track, publish);

  // On a playing source: a wrong type leaves the track, an empty writer
  // clears it and the track asks the source for nothing more.
  OnMain([&] { service_->Start(kSourceId, SongParams()); });
  Tick();
  OnMain([&] { service_->SetPlayoutTrack(kSourceId, publish); });
  // A non-null frame shows the playing source still feeds playout_ after the refused call.
  EXPECT_NE(playout_->ReadFrame(20), nullptr);
  OnMain([&] { service_->SetPlayoutTrack(kSourceId, nullptr); });
  EXPECT_TRUE(log.HasLineContaining("id:42 add track null"));
  // The clear is checked only after 20 ms of virtual time; from then on reads of the old track get
  // nothing from the source.
  Advance(20);
  EXPECT_EQ(playout_->ReadFrame(20), nullptr);
}

TEST_F(BgmServiceTest, IdsWithoutASourceAnswerDefaultsAndAnnounceNothing) {
  tamrel::test::ScopedLogSinkCapture log;
  OnMain([&] {
    // Without a source the getters answer -1 for the track and 0 for duration and position, and an
    // empty track info.
    EXPECT_EQ(service_->GetMusicTrack(kSourceId), -1);
    EXPECT_EQ(service_->GetDuration(kSourceId), 0);
    EXPECT_EQ(service_->GetPosition(kSourceId), 0);
    EXPECT_EQ(service_->GetTrackInfo(kSourceId), "");
    service_->Pause(kSourceId);
    service_->Resume(kSourceId);
    service_->Seek(kSourceId, 500, 0);
    service_->Stop(kSourceId);
    service_->SetMusicTrack(kSourceId, 1);
    service_->Destroy(kSourceId);
  });
  // Control calls on an id without a source announce nothing, though the log still records them.
  EXPECT_THAT(subscriber_->Take(), IsEmpty());
  EXPECT_EQ(service_->FindPendingParams(kSourceId), nullptr);
  // Destroy logs even without a source, with the source pointer printed as null.
  EXPECT_TRUE(log.HasLineContaining("Destroyed bgm. bgm_id:42 bgm_source:0x0000"));
  EXPECT_TRUE(log.HasLineContaining("pause id:42"));
}

TEST_F(BgmServiceTest, ControlCallsOfASourceAreAnnounced) {
  OnMain([&] { service_->Start(kSourceId, SongParams()); });
  EXPECT_THAT(subscriber_->Take(Milestone),
              ElementsAre("start_requested 42 /music/song.mp3", "started 42 0"));
  OnMain([&] {
    service_->Pause(kSourceId);
    service_->Resume(kSourceId);
    // The announcement carries the position as asked, -300, while the source clamps it to 0.
    service_->Seek(kSourceId, -300, 0);
    service_->Stop(kSourceId);
  });
  EXPECT_THAT(subscriber_->Take(Milestone),
              ElementsAre("pause 42", "resume 42", "seek 42 -300", "stop 42"));
  OnMain([&] {
    EXPECT_EQ(service_->GetPosition(kSourceId), 0);  // the source's seek was clamped
    EXPECT_EQ(service_->GetDuration(kSourceId), 1000);
    // The getters answer from the source even after Stop; the scripted song is 1000 ms long.
    EXPECT_EQ(service_->GetMusicTrack(kSourceId), 0);
  });
}

TEST_F(BgmServiceTest, SourceEventsAreRepublishedByIdWithWarnings) {
  const BgmExtraInfo extra;
  const struct {
    std::function<void(AudioBgmServiceImpl&)> call;
    std::vector<std::string> lines;
  } cases[] = {
      {[](AudioBgmServiceImpl& s) { s.OnPlayStarted({kSourceId, -4001, 7, "open"}); },
       {"started 42 -4001 open"}},
      {[](AudioBgmServiceImpl& s) { s.OnProgress(kSourceId, 300, 2000); },
       {"progress 42 300 2000"}},
      {[](AudioBgmServiceImpl& s) { s.OnLoopRemain(kSourceId, 3); }, {"loop 42 3"}},
      {[&](AudioBgmServiceImpl& s) { s.OnPlayEnded(kSourceId, 0, "", extra); }, {"ended 42 0"}},
      {[&](AudioBgmServiceImpl& s) { s.OnPlayEnded(kSourceId, -4002, "bad", extra); },
       {"ended 42 -4002 bad", "warning 10016 bad"}},
      {[](AudioBgmServiceImpl& s) { s.OnPreloadProgress(kSourceId, 40); }, {"preload 42 40"}},
      {[](AudioBgmServiceImpl& s) { s.OnPreloadError(kSourceId, -4001, "gone"); },
       {"preload_error 42 -4001 gone", "warning 10015 gone"}},
      {[](AudioBgmServiceImpl& s) { s.OnPreloadError(kSourceId, -4002, "bad"); },
       {"preload_error 42 -4002 bad", "warning 10016 bad"}},
      {[](AudioBgmServiceImpl& s) { s.OnPreloadError(kSourceId, -4005, "x"); },
       {"preload_error 42 -4005 x"}},
      // Another id's events reach only its own subscribers.
      {[](AudioBgmServiceImpl& s) { s.OnProgress(43, 300, 2000); }, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each case runs on the main queue, where source events are delivered, and Take empties the
    // lines so cases do not mix.
    OnMain([&] { cases[i].call(*service_); });
    EXPECT_EQ(subscriber_->Take(), cases[i].lines) << "case " << i;
  }
}

TEST_F(BgmServiceTest, DecodeFailuresReachTheSubscribersWithTheirWarnings) {
  // The scripted decoder reports -4002 once playback reaches it; ten ticks, 200 ms, are enough for
  // the failure to be published.
  script_->errors[1] = {-4002, "broken frame"};
  OnMain([&] { service_->Start(kSourceId, SongParams()); });
  for (int i = 0; i < 10; ++i)
    Tick();
  EXPECT_THAT(subscriber_->Take(Milestone),
              ElementsAre("start_requested 42 /music/song.mp3", "started 42 0",
                          "ended 42 -4002 broken frame", "warning 10016 broken frame"));

  OnMain([&] { service_->Destroy(kSourceId); });
  // A new script is needed because the maker passes the current script_ to the next source it
  // creates.
  NewScript(1000);
  script_->errors[1] = {-4001, "cannot read"};
  OnMain([&] { service_->Preload(kSourceId, SongParams()); });
  Advance(500);
  EXPECT_THAT(subscriber_->Take(Milestone),
              ElementsAre("preload_error 42 -4001 cannot read", "warning 10015 cannot read",
                          "ended 42 -4001 cannot read"));
}

TEST_F(BgmServiceTest, SubscriberMayDestroyTheIdInsideAFailedStart) {
  // The hook runs inside the delivery of "started", so these calls re-enter the service while it
  // is still publishing.
  subscriber_->on_started = [&](const BgmPlayStartInfo& info) {
    if (info.code == 0)
      return;
    service_->Stop(info.bgm_id);
    service_->SetPlayoutTrack(info.bgm_id, nullptr);
    service_->Destroy(info.bgm_id);
  };
  // A source's own failure.
  script_->factory_code = -1;
  OnMain([&] { service_->Start(kSourceId, PathParams("/music/missing.mp3")); });
  EXPECT_THAT(subscriber_->Take(Milestone),
              ElementsAre("start_requested 42 /music/missing.mp3",
                          StartsWith("started 42 -4005 "), "stop 42"));
  EXPECT_EQ(service_->FindSource(kSourceId), nullptr);
  EXPECT_EQ(service_->FindPendingParams(kSourceId), nullptr);

  // The service's own refusal, while still inside Start.
  script_->factory_code = 0;
  // Ids 1..12 fill the limit, so the next start of 42 is refused from inside Start and the hook
  // destroys the id there.
  StartIds(1, 12);
  OnMain([&] { service_->Start(kSourceId, SongParams()); });
  EXPECT_EQ(service_->FindSource(kSourceId), nullptr);
  EXPECT_EQ(service_->FindPendingParams(kSourceId), nullptr);
  subscriber_->Take();
  // The service goes on as before.
  OnMain([&] { service_->Start(kSourceId, PathParams(SongPath(12))); });
  // Song 12's path is not in the cache, so reusing it does not lift the limit.
  EXPECT_THAT(subscriber_->Take(), ElementsAre("start_requested 42 /music/song12.mp3",
                                               "started 42 -4009 Play BGM count over max."));
  // Destroying one source frees a slot, so the same start now succeeds.
  OnMain([&] { service_->Destroy(12); });
  OnMain([&] { service_->Start(kSourceId, SongParams()); });
  EXPECT_THAT(subscriber_->Take(Milestone),
              ElementsAre("start_requested 42 /music/song.mp3", "started 42 0"));
}

// The three configuration values and the DSP status slot decide whether new
// sources get the equaliser.
class BgmServiceEqualizerTest : public BgmServiceTest {
 protected:
  // The configuration center and the status slot are process-wide, so every key this fixture sets
  // is reset and the slot cleared after each test.
  ~BgmServiceEqualizerTest() override {
    for (size_t key : {kFlagKey, kDspKey, kModeKey})
      SetKey(key, std::nullopt);
    AudioStatusRegistry::GetCaptureStatusSet()->dsp_version_in_use.Clear();
  }

  // A nullopt value leaves the key at its default; the case table's first comment lists those
  // defaults.
  static void SetKey(size_t index, std::optional<int64_t> value) {
    ConfigCenter::GetInstance()->SetInt(AudioConfigKeys::GetCommonKeys()[index], value,
                                        ConfigLevel::kOverride);
  }

  // Indices into the common configuration keys: the flag, the configured DSP and the mode.
  static constexpr size_t kFlagKey = 34;
  static constexpr size_t kDspKey = 36;
  static constexpr size_t kModeKey = 47;
};

TEST_F(BgmServiceEqualizerTest, OnOnlyForTheLibraryDspWithEqualizingAndKtvMode) {
  const struct {
    std::optional<int64_t> dsp_config, mode, flag;
    std::optional<uint32_t> dsp_slot;
    bool enabled;
  } cases[] = {
      {{}, {}, {}, {}, false},     // defaults: dsp 2, mode 3, flag 0
      {{}, {}, 32, {}, true},      // ktv mode
      {{}, {}, 33, {}, true},
      {{}, {}, 16, {}, false},     // another bit
      {{}, 2, 32, {}, false},      // equalizing off (bit 0)
      {{}, 1, 32, {}, true},
      {1, {}, 32, {}, false},      // another DSP configured
      {1, {}, 32, 2, true},        // the slot wins over the configuration
      {{}, {}, 32, 3, false},
  };
  auto& slot = AudioStatusRegistry::GetCaptureStatusSet()->dsp_version_in_use;
  // Each case starts a fresh id, 101 to 109, so the decision is made again by a new source;
  // destroying it afterwards keeps the count under the limit.
  int64_t id = 100;
  for (const auto& c : cases) {
    SetKey(kDspKey, c.dsp_config);
    SetKey(kModeKey, c.mode);
    SetKey(kFlagKey, c.flag);
    slot.Clear();
    if (c.dsp_slot)
      slot.Set(*c.dsp_slot);
    tamrel::test::ScopedLogSinkCapture log;
    ++id;
    OnMain([&] { service_->Start(id, PathParams(SongPath(id))); });
    const bool made = service_->FindSource(id)->volume_equalizer() != nullptr;
    EXPECT_EQ(made, c.enabled) << "id " << id;
    // The service's own equaliser pointer follows the latest decision and is null when it was off.
    EXPECT_EQ(service_->volume_equalizer() != nullptr, c.enabled) << "id " << id;
    // The log reports "ruvo_dsp_used:1" only when the effective DSP is 2: the slot if set, else
    // the configuration, else 2; case {1,{},32,{}} gives 1 and so "0".
    EXPECT_TRUE(log.HasLineContaining(std::string("ruvo_dsp_used:") +
                                      (c.dsp_slot.value_or(c.dsp_config.value_or(2)) == 2
                                           ? "1"
                                           : "0")))
        << "id " << id;
    OnMain([&] { service_->Destroy(id); });
  }
}

TEST_F(BgmServiceEqualizerTest, SourcesKeepTheEqualizerTheyWereGiven) {
  SetKey(kFlagKey, 32);
  StartIds(1, 2);
  const auto equalizer = service_->volume_equalizer();
  ASSERT_NE(equalizer, nullptr);
  // Every source made while it is on gets the same equaliser object.
  EXPECT_EQ(service_->FindSource(2)->volume_equalizer(), equalizer);  // one for all

  SetKey(kFlagKey, 0);
  StartIds(3, 3);
  EXPECT_EQ(service_->volume_equalizer(), nullptr);
  EXPECT_EQ(service_->FindSource(3)->volume_equalizer(), nullptr);
  // Turning it off clears the service's pointer and gives new sources none, but source 1 keeps the
  // one it was given.
  EXPECT_EQ(service_->FindSource(1)->volume_equalizer(), equalizer);

  // The process's clear event drops it and empties the cache.
  SetKey(kFlagKey, 32);
  StartIds(4, 4);
  service_->pcm_cache()->Insert("/music/any.mp3", SharedBuffer(19200));
  // Process event 8 is the clear event the service subscribed to in Init; it is published on the
  // main queue, where the service's listeners run.
  OnMain([] { ListenerRegistry::Get(kProcessListeners)->Publish(8, std::string()); });
  EXPECT_EQ(service_->volume_equalizer(), nullptr);
  EXPECT_EQ(service_->pcm_cache()->size(), 0u);
}

// The platform decoder on WAV files made by sox.
class BgmServiceWavTest : public BgmServiceTest {
 protected:
  BgmServiceWavTest() {
    // Set after the base constructor has created the service; it still works because the maker
    // reads it when a source is made.
    real_decoder_ = true;
    EXPECT_TRUE(base::CreateNewTempDirectory("kelvora_bgm_", &dir_));
  }
  ~BgmServiceWavTest() override { base::DeletePathRecursively(dir_); }

  std::string WriteWav(const char* name, int64_t ms) {
    const std::string path = dir_.Append(name).value();
    // 48 frames per millisecond at 48000 Hz, so 2000 ms gives 96000 frames, copied to both
    // channels.
    const std::vector<float> signal = tamrel::test::StereoCopy(
        tamrel::test::Sine(48000, 440.0, 8000.0, static_cast<size_t>(48 * ms)));
    EXPECT_TRUE(WriteMasterWav(path, signal, 48000, 2, dir_.value()));
    return path;
  }

  base::FilePath dir_;
};

TEST_F(BgmServiceWavTest, FullPlayPublishesStartProgressAndEnd) {
  const std::string wav = WriteWav("two_seconds.wav", 2000);
  StartWithTrack(wav);
  // 150 ticks are 3000 ms of virtual time, past the file's 2000 ms, so the source reaches its end.
  for (int i = 0; i < 150; ++i)
    Tick();
  const std::vector<std::string> lines = subscriber_->Take();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "start_requested 42 " + wav);
  EXPECT_EQ(lines[1], "started 42 0");
  EXPECT_EQ(lines.back(), "ended 42 0");
  const std::vector<std::string> progress(lines.begin() + 2, lines.end() - 1);
  EXPECT_GE(progress.size(), 6u);
  for (const std::string& line : progress)
    EXPECT_TRUE(HasPrefix(line, "progress 42 ")) << line;
  // The last progress line reports the position at the full duration before "ended".
  EXPECT_EQ(progress.back(), "progress 42 2000 2000");
  OnMain([&] { EXPECT_EQ(service_->GetDuration(kSourceId), 2000); });
}

TEST_F(BgmServiceWavTest, DurationByPathOnAnyThread) {
  const std::string wav = WriteWav("two_and_a_half.wav", 2500);
  int64_t found = 0;
  int64_t missing = 0;
  std::thread other([&] {
    // GetDurationByPath is static and called here off the main queue; a path that does not exist
    // gives -1.
    found = BgmService::GetDurationByPath(wav);
    missing = BgmService::GetDurationByPath(dir_.Append("none.wav").value());
  });
  other.join();
  EXPECT_EQ(found, 2500);
  EXPECT_EQ(missing, -1);
}

TEST(BgmServiceRegistryTest, MadeOnceUnderItsIdAndInitialised) {
  ServiceRegistry registry;
  std::shared_ptr<BgmService> first;
  std::shared_ptr<BgmService> second;
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<BgmService>(&registry, BgmService::kServiceId, first));
  // The second GetOrCreate returns the instance made by the first under the same id.
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<BgmService>(&registry, BgmService::kServiceId, second));
  EXPECT_EQ(first, second);
  // Init subscribed the service to the process's clear event.
  const std::weak_ptr<void> owner = first;
  int entries = 0;
  for (const ListenerEntry& entry :
       ListenerRegistry::Get(kProcessListeners)->GetListeners(8, std::string())) {
    // Two owner_before checks that are both false mean the entry and the service share one control
    // block, so only the service's own clear listeners are counted.
    if (!entry.owner.owner_before(owner) && !owner.owner_before(entry.owner))
      ++entries;
  }
  // Exactly one entry shows the registry initialised the service once, even though it was asked
  // for twice.
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace tamrel::audio::test
