// The background-music source on the playout side: a fake playout reader
// pulls 20 ms from the driver and publish tracks every 20 ms of virtual time.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/bgm_service/audio_bgm_source.h"
#include "audio/engine2/bgm_service/audio_bgm_source_test_fixture.h"
#include "audio/engine2/bgm_service/bgm_source_frames.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio::test {
namespace {

// Converts the millisecond lengths used by the script and the events into byte counts of played
// PCM; for example, the 3000 ms file is expected as 3000 * kBytesPerMs bytes.
constexpr int64_t kBytesPerMs = AudioBgmDataProviderByDecode::kBytesPerMs;

// A prefix match: rfind from position 0 can only hit at the start. So "ended" matches "ended 0 "
// and "loop" matches "loop -2".
bool IsEvent(const std::string& line, const char* kind) {
  return line.rfind(kind, 0) == 0;
}

// Every test starts from a 3000 ms scripted file, which the numbers in the expectations below rely
// on, unless the test calls NewScript again.
class BgmSourcePlayoutTest : public BgmSourceTest {
 protected:
  BgmSourcePlayoutTest() { NewScript(3000); }

  // Makes the source with both tracks at unity volume and starts it.
  void StartSong(const BgmPlayParams& params) {
    MakeSource(params);
    auto settings = std::make_shared<BgmSourceParams>();
    settings->bgm_id = kSourceId;
    settings->playout_volume = 100;
    settings->publish_volume = 100;
    settings->playout_track = playout_;
    settings->publish_track = publish_;
    // Both calls go through the main queue, as every operation of the source must. The params come
    // first so that Start already finds both tracks.
    OnMain([&] {
      source_->SetBgmSourceParams(settings);
      source_->Start(params);
    });
  }

  // One 20 ms read of each track, then 20 ms of time; false when the
  // driver track gave nothing.
  bool Tick() {
    // A null frame means the source had nothing ready for this read; the first test counts such
    // reads as blocked.
    auto frame = playout_->ReadFrame(20);
    if (frame)
      played_.insert(played_.end(), frame->data(), frame->data() + frame->size());
    // The publish copy is read every tick too, so how full the publish track gets depends on these
    // reads; the end-wait test relies on that.
    if (auto copy = publish_->ReadFrame(20))
      published_.insert(published_.end(), copy->data(), copy->data() + copy->size());
    ++reads_;
    // Virtual time moves 20 ms per read, so the progress interval and the end timeout are measured
    // in ticks.
    Advance(20);
    return frame != nullptr;
  }

  // Ticks until an event of `kind` arrives (at most `limit` reads); the
  // events are kept.
  bool TickUntil(const char* kind, int limit = 2000) {
    // Only the events that are new in each round are scanned. Events seen earlier are already in
    // events_ and are never checked again.
    for (int i = 0; i < limit; ++i) {
      Tick();
      for (const std::string& line : events_peek()) {
        if (IsEvent(line, kind))
          return true;
      }
    }
    return false;
  }

  std::vector<std::string> events_peek() {
    // Take hands over only the lines not yet taken. They are appended to events_ so that later
    // Events calls still see the whole history.
    std::vector<std::string> lines = listener_->Take();
    events_.insert(events_.end(), lines.begin(), lines.end());
    return lines;
  }
  std::vector<std::string> Events(const char* kind) {
    events_peek();
    std::vector<std::string> picked;
    for (const std::string& line : events_) {
      if (IsEvent(line, kind))
        picked.push_back(line);
    }
    return picked;
  }

  std::shared_ptr<AudioTrack> playout_ = CreateAudioTrack(kBgmSourcePlayout, "bgm_playout");
  std::shared_ptr<AudioTrack> publish_ = CreateAudioTrack(kBgmSourcePublish, "bgm_publish");
  std::vector<uint8_t> played_;
  std::vector<uint8_t> published_;
  std::vector<std::string> events_;
  int reads_ = 0;
};

TEST_F(BgmSourcePlayoutTest, PlaysTheFileToBothTracksAndEndsOnce) {
  StartSong(SongParams());
  int first_frame_read = -1;
  int empty_before_end = 0;
  // Stops at the first "ended" or after 400 reads, which is 8 s of virtual time.
  for (int i = 0; i < 400 && Events("ended").empty(); ++i) {
    const bool got = Tick();
    if (got && first_frame_read < 0)
      first_frame_read = reads_ - 1;
    // Counts only the empty reads before the whole file arrived; later empty reads do not add to
    // the expected block time.
    if (!got && played_.size() < 3000 * kBytesPerMs)
      ++empty_before_end;
  }
  ASSERT_EQ(played_.size(), static_cast<size_t>(3000 * kBytesPerMs));
  EXPECT_TRUE(MatchesPattern(played_.data(), static_cast<int64_t>(played_.size()), 0));
  EXPECT_EQ(published_, played_);
  // Code 0 with an empty message; the space after the code comes from the event format.
  EXPECT_EQ(Events("ended"), (std::vector<std::string>{"ended 0 "}));
  EXPECT_EQ(Events("progress").back(), "progress 3000 3000");
  EXPECT_EQ(source_->state(), kStopped);

  // Every read until the end was a request; the ones that found no data
  // before the provider's end count as blocked, less the load time.
  const std::vector<BgmExtraInfo> infos = listener_->end_infos();
  ASSERT_EQ(infos.size(), 1u);
  const BgmExtraInfo& info = infos[0];
  // played_ms counts every request, empty ones included: 20 ms per read.
  EXPECT_EQ(info.played_ms, int64_t{20} * reads_);
  EXPECT_EQ(info.load_time_ms, 20 * first_frame_read);
  // Empty reads minus the load time, with the load time capped at 200 ms and the result floored at
  // 0. For example, 5 empty reads and a 60 ms load give 100 - 60 = 40 ms.
  EXPECT_EQ(info.block_ms,
            std::max<int64_t>(20 * empty_before_end - std::min(info.load_time_ms, 200), 0));
  // The scripted decoder counts (chunks, bytes): 30 chunks of 100 ms.
  EXPECT_DOUBLE_EQ(info.decoded_kib, 30.0 / 1024);
  // The whole file's bytes over the played seconds, in KiB; for example, 3000 ms of PCM over 3.1 s
  // played.
  EXPECT_DOUBLE_EQ(info.decode_rate_kib_per_s,
                   static_cast<float>(3000 * kBytesPerMs) /
                       (static_cast<float>(info.played_ms) / 1000.0f) / 1024.0f);

  // Reads after the end ask for nothing.
  const size_t bytes = played_.size();
  // One read after the end must add no bytes and no second "ended".
  Tick();
  EXPECT_EQ(played_.size(), bytes);
  EXPECT_EQ(Events("ended").size(), 1u);
}

TEST_F(BgmSourcePlayoutTest, LoopsPlayTheRangeAgain) {
  // A 1000 ms file with loop_count 2 plays three passes. The remaining-loop events count down 1,
  // then 0, and each pass ends with a "progress 1000 1000".
  NewScript(1000);
  BgmPlayParams twice_more = SongParams();
  twice_more.loop_count = 2;
  StartSong(twice_more);
  ASSERT_TRUE(TickUntil("ended"));
  EXPECT_EQ(Events("loop"), (std::vector<std::string>{"loop 1", "loop 0"}));
  const int64_t pass = 1000 * kBytesPerMs;
  ASSERT_EQ(played_.size(), static_cast<size_t>(3 * pass));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(MatchesPattern(played_.data() + i * pass, pass, 0)) << "pass " << i;
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "progress 1000 1000"), 3);

  DropSource();
  events_.clear();
  BgmPlayParams endless = SongParams();
  // With loop_count -1 the reported remainder keeps falling from -2, one per pass. 700 reads is 14
  // s, which is enough for at least ten 1 s passes.
  endless.loop_count = -1;
  StartSong(endless);
  for (int i = 0; i < 700; ++i)
    Tick();
  const std::vector<std::string> loops = Events("loop");
  ASSERT_GE(loops.size(), 10u);
  EXPECT_EQ(loops[0], "loop -2");
  EXPECT_EQ(loops[9], "loop -11");
  EXPECT_TRUE(Events("ended").empty());
}

TEST_F(BgmSourcePlayoutTest, ProgressAtMostOncePerInterval) {
  for (int32_t interval : {300, 100}) {
    SCOPED_TRACE(interval);
    DropSource();
    events_.clear();
    // The interval is process-wide, so it is put back to 300 straight after each run; otherwise it
    // would leak into later tests.
    SetBgmProgressIntervalMs(interval);
    StartSong(SongParams());
    ASSERT_TRUE(TickUntil("ended"));
    SetBgmProgressIntervalMs(300);
    const std::vector<std::string> progress = Events("progress");
    // 3 s of play: one per interval, plus the end's.
    EXPECT_GE(progress.size(), static_cast<size_t>(3000 / interval));
    EXPECT_LE(progress.size(), static_cast<size_t>(3000 / interval + 2));
    EXPECT_EQ(progress.back(), "progress 3000 3000");
    std::vector<std::string> unique = progress;
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    // No two consecutive reports may be identical, so the same position is never reported twice in
    // a row.
    EXPECT_EQ(unique, progress);
  }
}

TEST_F(BgmSourcePlayoutTest, EndWaitsUpToASecondForThePublishTrack) {
  for (bool drains : {false, true}) {
    SCOPED_TRACE(drains);
    DropSource();
    events_.clear();
    played_.clear();
    // Drops what the previous run left on the publish track, so that each run starts from an empty
    // track.
    publish_->Clear();
    publish_->SetMinCacheMs(500);
    StartSong(SongParams());
    while (played_.size() < static_cast<size_t>(3000 * kBytesPerMs) && reads_ < 1000)
      Tick();
    if (drains)
      publish_->SetMinCacheMs(0);
    int reads_to_end = 0;
    while (Events("ended").empty() && reads_to_end < 200) {
      Tick();
      ++reads_to_end;
    }
    // Held: the provider's end plus 1 s; drained: the 500 ms held empty.
    if (drains) {
      EXPECT_LE(reads_to_end, 27);
    } else {
      EXPECT_GE(reads_to_end, 50);
      EXPECT_LE(reads_to_end, 52);
    }
  }
}

TEST_F(BgmSourcePlayoutTest, DataMuteAndOtherTracks) {
  // 200 ms of silence, then the pattern.
  SharedBuffer pcm(1000 * kBytesPerMs);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm.MutableData()[i] = i < 200 * kBytesPerMs ? 0 : PatternByte(static_cast<int64_t>(i)) | 1;
  cache_->Insert(kSongPath, pcm);
  StartSong(SongParams());
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(Tick());
    EXPECT_TRUE(source_->data_mute());
  }
  // The 11th read, covering 200 to 220 ms, is the first one with non-zero data.
  ASSERT_TRUE(Tick());
  EXPECT_FALSE(source_->data_mute());

  tamrel::test::ScopedLogSinkCapture log;
  const int32_t cached = playout_->GetCachedDurationMs();
  // A request that names another track is ignored: the playout track holds no more than before.
  source_->OnTrackDataRequested("some_other_track", 20);
  EXPECT_EQ(playout_->GetCachedDurationMs(), cached);
  OnMain([&] { source_->Pause(); });
  // played=220 is the 11 reads of 20 ms made so far.
  EXPECT_EQ(log.LinesContaining("Before Pause state=kPlaying played=220 ").size(), 1u);
}

struct ChannelRow {
  int32_t channel;
  int channels;
  std::vector<int16_t> expected;
};

TEST(BgmSourceFramesTest, ActiveChannelOnStereoAndMono) {
  const std::vector<int16_t> stereo = {1000, 3000, -2000, 4000, 10, 30};
  // Left and right copy one side into both channels. Mix averages the two, for example (1000 +
  // 3000) / 2 = 2000. The unknown channel 4 and the mono frame leave the samples unchanged. The
  // tolerance of 1 allows for rounding in the mixdown.
  const std::vector<ChannelRow> rows = {
      {kBgmChannelDefault, 2, stereo},
      {kBgmChannelLeft, 2, {1000, 1000, -2000, -2000, 10, 10}},
      {kBgmChannelRight, 2, {3000, 3000, 4000, 4000, 30, 30}},
      {kBgmChannelMix, 2, {2000, 2000, 1000, 1000, 20, 20}},
      {4, 2, stereo},
      {kBgmChannelLeft, 1, stereo},
  };
  std::unique_ptr<AudioResampleInterface> mixdown;
  for (const ChannelRow& row : rows) {
    // Tags a failure with channel * 10 + channel count.
    SCOPED_TRACE(row.channel * 10 + row.channels);
    AudioFrame frame(0, 48000, row.channels);
    // Two bytes per int16 sample.
    frame.SetData(reinterpret_cast<const uint8_t*>(stereo.data()), stereo.size() * 2);
    ApplyBgmActiveChannel(&frame, row.channel, &mixdown);
    std::vector<int16_t> out(stereo.size());
    std::memcpy(out.data(), frame.data(), frame.size());
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_NEAR(out[i], row.expected[i], 1) << i;
  }
}

// The pairs {1,2}, {3,4}, {5,6} are reordered as whole sample frames, so the channels stay
// together. A single 4-byte frame is left as it was.
TEST(BgmSourceFramesTest, ReversesSampleFramesKeepingChannelsTogether) {
  const std::vector<int16_t> samples = {1, 2, 3, 4, 5, 6};
  AudioFrame stereo(0, 48000, 2);
  stereo.SetData(reinterpret_cast<const uint8_t*>(samples.data()), 12);
  ReverseSampleFrames(&stereo);
  std::vector<int16_t> out(6);
  std::memcpy(out.data(), stereo.data(), 12);
  EXPECT_EQ(out, (std::vector<int16_t>{5, 6, 3, 4, 1, 2}));
  AudioFrame one(0, 48000, 2);
  one.SetData(reinterpret_cast<const uint8_t*>(samples.data()), 4);
  ReverseSampleFrames(&one);
  EXPECT_EQ(std::memcmp(one.data(), samples.data(), 4), 0);
}

TEST_F(BgmSourcePlayoutTest, ScratchBackwardPlaysTheFileInReverse) {
  BgmPlayParams precise = SongParams();
  precise.enable_seek_precisely = true;
  StartSong(precise);
  while (played_.size() < static_cast<size_t>(1000 * kBytesPerMs) && reads_ < 500)
    Tick();
  // The played bytes give the position in ms that the backward scratch starts from.
  const int64_t position = static_cast<int64_t>(played_.size()) / kBytesPerMs;
  OnMain([&] { source_->SetScratchSpeedRate(-1.0f); });
  played_.clear();
  for (int i = 0; i < 20; ++i)
    Tick();
  // The audio before the position, sample frame by sample frame backwards.
  ASSERT_FALSE(played_.empty());
  const size_t frames = played_.size() / 4;
  ASSERT_LE(frames, static_cast<size_t>(position * 48));
  for (size_t k = 0; k < frames; ++k) {
    // The k-th output frame must be source frame position * 48 - 1 - k, at 4 bytes each. For
    // example, at 1000 ms the first output frame is source frame 47999.
    const int64_t source_byte = (position * 48 - 1 - static_cast<int64_t>(k)) * 4;
    ASSERT_TRUE(MatchesPattern(played_.data() + k * 4, 4, source_byte)) << k;
  }
}

TEST_F(BgmSourcePlayoutTest, PitchKeepsTheLengthAndSpeedHalvesThePass) {
  // Restarts the song with the given pitch and speed, and returns how many reads it took to reach
  // the end.
  auto reads_per_pass = [&](float pitch, float speed) {
    DropSource();
    events_.clear();
    played_.clear();
    reads_ = 0;
    StartSong(SongParams());
    OnMain([&] {
      source_->SetPitch(pitch);
      source_->SetSpeedRate(speed);
    });
    EXPECT_TRUE(TickUntil("ended"));
    return reads_;
  };
  const int plain = reads_per_pass(0.0f, 1.0f);
  reads_per_pass(1.0f, 1.0f);
  // Pitch alone: the whole file's length but for what the pipeline holds.
  EXPECT_NEAR(static_cast<double>(played_.size()), 3000.0 * kBytesPerMs, 200.0 * kBytesPerMs);
  const int fast = reads_per_pass(0.0f, 2.0f);
  // Double speed should take half the plain run's reads, give or take 3.
  EXPECT_GE(fast, plain / 2 - 3);
  EXPECT_LE(fast, plain / 2 + 3);
}

// Counts what the equaliser's chain is asked to do.
struct EqualizerCalls {
  // The counters are static so that the plain function pointers in kChain can reach them.
  static inline int processed = 0;
  static inline int resets = 0;
  static RuvoAudioEnhance* Create(int, int, int) {
    static int handle;
    // A non-null dummy handle; none of these functions dereference it.
    return reinterpret_cast<RuvoAudioEnhance*>(&handle);
  }
  static void SetConfig(RuvoAudioEnhance*, int, const void*) {}
  static void Process(RuvoAudioEnhance*, int16_t*, int, int, int) { ++processed; }
  static void Reset(RuvoAudioEnhance*) { ++resets; }
  static void Free(RuvoAudioEnhance*) {}
  static constexpr AudioBgmVolumeEqualizer::ChainFunctions kChain = {&Create, &SetConfig,
                                                                     &Process, &Reset, &Free};
};

TEST_F(BgmSourcePlayoutTest, EqualizerOnlyForLongMusicAndResetAtTheFirstFrame) {
  equalizer_ = std::make_shared<AudioBgmVolumeEqualizer>(EqualizerCalls::kChain);
  AudioFrame warm(0, 48000, 2);
  warm.Resize(20 * kBytesPerMs);
  equalizer_->Process(&warm);  // a chain exists, so a reset is seen
  // The two durations sit on either side of kLongMusicMs, 30001: only 30001 counts as long. A long
  // file must be processed once per delivered frame and reset exactly once; the other must never
  // touch the chain.
  for (int64_t duration : {30000, 30001}) {
    SCOPED_TRACE(duration);
    DropSource();
    NewScript(duration);
    EqualizerCalls::processed = 0;
    EqualizerCalls::resets = 0;
    StartSong(SongParams());
    int frames = 0;
    for (int i = 0; i < 20; ++i)
      frames += Tick() ? 1 : 0;
    const bool long_music = duration >= AudioBgmSource::kLongMusicMs;
    EXPECT_EQ(EqualizerCalls::processed, long_music ? frames : 0);
    EXPECT_EQ(EqualizerCalls::resets, long_music ? 1 : 0);
  }
}

}  // namespace
}  // namespace tamrel::audio::test
