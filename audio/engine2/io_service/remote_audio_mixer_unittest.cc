/*
 * Tests RemoteAudioMixer against tracks that answer every read with one constant sample value, so
 * each mixed sample can be checked exactly. A recording observer shows what the mixer passes it
 * per stream, and an underrun listener collects audio event 34. Tracks advance the fixture's
 * virtual clock when their reads are given a cost, which is how tests make reads look slow or late
 * to the mixer. Async tests call FlushCacheTaskForTesting after each step, so the reading thread's
 * work lands at known points. TearDown opens every gate before stopping the mixer, so a read hung
 * in a track can finish.
 */
#include "audio/engine2/io_service/remote_audio_mixer.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine2/audio_config_keys.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/main_queue.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/run_on_queue.h"

namespace tamrel::audio {
namespace {

// A track that answers every read with a frame of one constant sample value
// in the requested format. Reads can be made to cost virtual time, to fail,
// or to wait at a gate until the test opens it.
class ConstantTrack final : public AudioTrack, public std::enable_shared_from_this<ConstantTrack> {
 public:
  // The clock is not owned; it must outlive the track, because every read with a cost advances it.
  ConstantTrack(int32_t type, std::string id, int16_t value, base::test::ScopedVirtualClock* clock)
      : type_(type), id_(std::move(id)), value_(value), clock_(clock) {}

  // AudioTrack:
  int32_t GetType() const override { return type_; }
  std::string GetId() const override { return id_; }
  int32_t GetCachedDurationMs() override { return cached_ms.load(); }
  std::shared_ptr<AudioTrack> AsAudioTrack() override { return shared_from_this(); }
  std::shared_ptr<AudioTrackWriter> AsTrackWriter() override { return shared_from_this(); }
  void SetSink(std::weak_ptr<AudioTrackSink>) override {}
  void SetVolume(int32_t volume) override { volume_ = volume; }
  int32_t GetVolume() override { return volume_.load(); }
  void SetMaxCacheMs(int32_t) override {}
  void SetMinCacheMs(int32_t) override {}
  void SetForceLoadingMs(int32_t) override {}
  bool HasNotifiedSink() override { return false; }
  int GetPeakLevel() override { return 0; }
  // Always answers nothing; only the format overload below delivers frames, so every mixed sample
  // in these tests comes from it.
  std::shared_ptr<AudioFrame> ReadFrame(int32_t) override { return nullptr; }
  std::shared_ptr<AudioFrame> ReadFrame(const AudioFormat& format, int32_t ms) override {
    // Counted before the gate and before the delivers check, so reads that hang or deliver nothing
    // still count; the sync test relies on this for its muted track.
    ++reads;
    WaitAtGate();
    if (read_cost_ms.load() > 0)
      clock_->Advance(base::TimeDelta::FromMilliseconds(read_cost_ms.load()));
    if (!delivers.load())
      return nullptr;
    // The rate is divided by 1000 first: 48000 / 1000 * 20 ms * 2 channels = 1920 samples.
    const size_t samples = static_cast<size_t>(format.sample_rate / 1000 * ms * format.channels);
    // PCM16, so the frame's byte size is twice the sample count: 3840 bytes for 20 ms of 48 kHz
    // stereo.
    auto frame = std::make_shared<AudioFrame>(samples * 2, format.sample_rate, format.channels);
    std::vector<int16_t> data(samples, value_);
    frame->SetData(reinterpret_cast<const uint8_t*>(data.data()), data.size() * 2);
    // The remote first-frame log line is expected to report this timestamp.
    frame->SetTimestamp(1234);
    // A muted frame is still returned, so the mixer does get a frame; the sync test expects it to
    // add nothing to the sum.
    if (muted.load())
      frame->Mute();
    return frame;
  }
  // AudioTrackWriter:
  void SetListener(std::weak_ptr<AudioTrackWriterListener>) override {}
  void Clear() override {}
  int32_t WriteFrame(const std::shared_ptr<AudioFrame>&) override { return 0; }
  int32_t Query() override { return 0; }

  // Later reads block in WaitAtGate until OpenGate; a read already past the gate is not affected.
  void CloseGate() {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    gate_open_ = false;
  }
  void OpenGate() {
    {
      std::lock_guard<std::mutex> lock(gate_mutex_);
      gate_open_ = true;
    }
    // Wakes both reads blocked at the gate and any WaitForReadAtGate caller; the flag is set under
    // the lock first, so no waiter can miss it.
    gate_cv_.notify_all();
  }
  // Blocks until a read is waiting at the closed gate.
  void WaitForReadAtGate() {
    std::unique_lock<std::mutex> lock(gate_mutex_);
    // Returns at once if a read is already waiting; WaitAtGate notifies after counting itself, so
    // a read that arrives later also wakes this wait.
    gate_cv_.wait(lock, [this] { return waiting_ > 0; });
  }

  // Public atomics, so the test thread can set and check them while the IO or reading thread calls
  // ReadFrame.
  std::atomic<int> reads{0};
  std::atomic<int32_t> cached_ms{0};
  std::atomic<int> read_cost_ms{0};
  std::atomic<bool> delivers{true};
  std::atomic<bool> muted{false};

 private:
  // With the gate open the wait returns at once; the waiting count is still raised and lowered
  // around it, so a read can always be observed at the gate.
  void WaitAtGate() {
    std::unique_lock<std::mutex> lock(gate_mutex_);
    ++waiting_;
    gate_cv_.notify_all();
    gate_cv_.wait(lock, [this] { return gate_open_; });
    --waiting_;
  }

  const int32_t type_;
  const std::string id_;
  const int16_t value_;
  base::test::ScopedVirtualClock* const clock_;
  // Full volume by default; remote tests lower it to see the volume step.
  std::atomic<int32_t> volume_{100};
  std::mutex gate_mutex_;
  std::condition_variable gate_cv_;
  bool gate_open_ = true;
  int waiting_ = 0;
};

// Records the first sample of every frame it is shown.
class RecordingMixerObserver final : public RemoteAudioMixerObserver {
 public:
  void OnRemoteStreamBeforeVolumeAdjust(AudioFrame* frame, const std::string& id) override {
    Record("before " + id, frame);
  }
  void OnRemoteStreamAfterVolumeAdjust(AudioFrame* frame, const std::string& id) override {
    Record("after " + id, frame);
  }
  void OnSingleBgmPlayout(AudioFrame* frame, const std::string& id) override {
    Record("bgm " + id, frame);
  }
  // Returns a copy under the lock, because the observer may be called from the reading thread
  // while the test inspects it.
  std::vector<std::pair<std::string, int16_t>> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void Record(const std::string& what, AudioFrame* frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first sample is kept, which is enough since every sample of a ConstantTrack frame
    // has the same value.
    calls_.emplace_back(what, reinterpret_cast<const int16_t*>(frame->data())[0]);
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, int16_t>> calls_;
};

// Hears audio event 34.
class UnderrunListener {
 public:
  // Tests drain the main queue before reading these texts, so a report posted there has arrived.
  void OnUnderrun(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(text);
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// 48000 / 1000 * 20 ms * 2 channels = 1920 samples, at 2 bytes each = 3840 bytes.
constexpr size_t kBytes20ms = 1920 * 2;  // 20 ms of 48 kHz stereo

class RemoteAudioMixerTest : public tamrel::test::AudioEngineTest {
 protected:
  // Gates are opened first so that a reading thread hung inside a track can return and acknowledge
  // the stop; the config override is removed so a disabled async mode does not carry into the next
  // test.
  void TearDown() override {
    for (const auto& track : tracks_)
      track->OpenGate();
    mixer_->StopAsyncTask();
    ConfigCenter::GetInstance()->Remove(AsyncKey(), ConfigLevel::kOverride);
    AudioEngineTest::TearDown();
  }

  static std::string AsyncKey() {
    // Setting this key to 1 turns async reads off and 0 turns them back on, as the disabling test
    // shows.
    return AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kDisableReadPlayoutDataAsync];
  }

  std::shared_ptr<ConstantTrack> AddTrack(int32_t type, const std::string& id, int16_t value) {
    // Built with make_shared, which its shared_from_this overrides need, and given the fixture's
    // clock so read costs move the mixer's time.
    auto track = std::make_shared<ConstantTrack>(type, id, value, &clock_);
    // Kept so TearDown can open every gate.
    tracks_.push_back(track);
    mixer_->AddTrack(track);
    return track;
  }

  // One 20 ms request of 48 kHz stereo; the samples, or nothing.
  std::optional<std::vector<int16_t>> Read(bool async, size_t bytes = kBytes20ms) {
    // Prefilled with -7 so a false result can be checked to leave the buffer as it was.
    std::vector<int16_t> out(bytes / 2, -7);
    if (!mixer_->ReadMixedData(48000, 2, out.data(), bytes, async)) {
      EXPECT_EQ(out, std::vector<int16_t>(bytes / 2, -7));  // untouched
      return std::nullopt;
    }
    return out;
  }

  // Starts the reading thread and lets it fill its queue.
  void StartAsync() {
    // The first async read starts the reading thread and finds its queue still empty, so it must
    // fail; the flush then runs the loop that fills the queue.
    ASSERT_FALSE(Read(true));
    ASSERT_TRUE(mixer_->FlushCacheTaskForTesting());
  }

  std::shared_ptr<RecordingMixerObserver> observer_ = std::make_shared<RecordingMixerObserver>();
  // The mixer keeps only a weak pointer to the observer, so resetting observer_ in a test leaves
  // the mixer with none.
  std::shared_ptr<RemoteAudioMixer> mixer_ = std::make_shared<RemoteAudioMixer>(observer_);
  std::vector<std::shared_ptr<ConstantTrack>> tracks_;
  tamrel::test::ScopedLogSinkCapture log_;
};

// The second AddTrack of `a` is ignored, giving two tracks; the second removal of `a` finds
// nothing and leaves the count at 1.
TEST_F(RemoteAudioMixerTest, TracksAreRegisteredOnceAndCountedByType) {
  auto a = AddTrack(kExternalPlayout, "a", 1);
  mixer_->AddTrack(a);
  AddTrack(kBgmSourcePlayout, "b", 1);
  EXPECT_EQ(mixer_->GetTrackCount(), 2);
  EXPECT_EQ(mixer_->GetTrackCountOfType(kExternalPlayout), 1);
  EXPECT_EQ(mixer_->GetTrackCountOfType(kRemoteAudioJitterBuffer), 0);
  mixer_->RemoveTrack(a);
  EXPECT_EQ(mixer_->GetTrackCount(), 1);
  mixer_->RemoveTrack(a);
  EXPECT_EQ(mixer_->GetTrackCount(), 1);
}

// Two tracks of 20000 sum to 40000, which saturates to 32767 instead of wrapping.
TEST_F(RemoteAudioMixerTest, SyncReadMixesWithSaturationAndSkipsSilentTracks) {
  auto loud = AddTrack(kExternalPlayout, "loud", 20000);
  auto louder = AddTrack(kExternalPlayout, "louder", 20000);
  auto muted = AddTrack(kExternalPlayout, "muted", 5);
  auto empty = AddTrack(kExternalPlayout, "empty", 5);
  muted->muted = true;
  empty->delivers = false;
  EXPECT_EQ(Read(false), std::vector<int16_t>(1920, 32767));
  loud->delivers = false;
  EXPECT_EQ(Read(false), std::vector<int16_t>(1920, 20000));
  louder->delivers = false;
  // With only a muted track and a track that delivers nothing left, nothing is mixed, yet the
  // muted track was still read on all three passes.
  EXPECT_FALSE(Read(false));
  EXPECT_EQ(muted->reads.load(), 3);
  // A change of format makes a new mix frame.
  loud->delivers = true;
  std::vector<int16_t> mono(480, 0);
  // 480 samples are 10 ms of 48 kHz mono; only `loud` delivers, so every sample is 20000.
  ASSERT_TRUE(mixer_->ReadMixedData(48000, 1, mono.data(), mono.size() * 2, false));
  EXPECT_EQ(mono, std::vector<int16_t>(480, 20000));
  // A sample rate of 0 is not a valid format, so the call fails without touching `mono`.
  EXPECT_FALSE(mixer_->ReadMixedData(0, 2, mono.data(), mono.size() * 2, false));
}

// At volume 100 the mix is 10000 + 100 + 1 = 10101, one value from each track.
TEST_F(RemoteAudioMixerTest, RemoteStreamsPassTheirVolumeBetweenTheObserverCalls) {
  auto remote = AddTrack(kRemoteAudioJitterBuffer, "r1", 10000);
  auto bgm = AddTrack(kBgmSourcePlayout, "bgm", 100);
  AddTrack(kExternalPlayout, "plain", 1);
  remote->cached_ms = 60;
  auto mix = Read(false);
  ASSERT_TRUE(mix);
  EXPECT_EQ((*mix)[0], 10101);
  remote->SetVolume(50);
  mix = Read(false);
  ASSERT_TRUE(mix);
  // The same adjuster, made independently, sets the expected level.
  auto reference = VolumeAdjuster::Create();
  reference->SetVolume(50);
  std::vector<int16_t> samples(1920, 10000);
  AudioFrame frame(0, 48000, 2);
  frame.SetData(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
  reference->ProcessFrame(&frame);
  const int16_t at_50 = reinterpret_cast<const int16_t*>(frame.data())[0];
  ASSERT_LT(at_50, 10000);
  EXPECT_EQ((*mix)[0], at_50 + 101);
  using Call = std::pair<std::string, int16_t>;
  // Only the remote track is reported before and after its volume step, and only the bgm track as
  // bgm; the plain track is never shown to the observer. At volume 100 the step leaves 10000
  // unchanged.
  EXPECT_THAT(observer_->calls(),
              testing::ElementsAre(Call{"before r1", 10000}, Call{"after r1", 10000},
                                   Call{"bgm bgm", 100}, Call{"before r1", 10000},
                                   Call{"after r1", at_50}, Call{"bgm bgm", 100}));
  EXPECT_TRUE(log_.HasLineContaining(
      "Read first frame from track: [r1], timestamp: 1234, track type: RemoteAudioJitterBuffer, "
      "current cache size ms: 60"));
}

// With no observer left, the volume of 50 is not applied and no first-frame line is logged.
TEST_F(RemoteAudioMixerTest, WithoutAnObserverRemoteStreamsAreMixedUntouched) {
  observer_.reset();
  auto remote = AddTrack(kRemoteAudioJitterBuffer, "r1", 10000);
  remote->SetVolume(50);
  EXPECT_EQ(Read(false), std::vector<int16_t>(1920, 10000));
  EXPECT_FALSE(log_.HasLineContaining("Read first frame"));
}

// No average is published before the hundredth read: 99 reads leave it at 0, and the hundredth
// gives 0 ms of read time plus 40 ms buffered = 40.
TEST_F(RemoteAudioMixerTest, AverageLatencyCoversAHundredReads) {
  auto track = AddTrack(kExternalPlayout, "a", 1);
  track->cached_ms = 40;
  for (int i = 0; i < 99; ++i)
    ASSERT_TRUE(Read(false));
  EXPECT_EQ(mixer_->GetAverageLatencyMs(), 0);
  ASSERT_TRUE(Read(false));
  EXPECT_EQ(mixer_->GetAverageLatencyMs(), 40);
  track->cached_ms = 20;
  track->read_cost_ms = 3;  // the read itself counts too
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(Read(false));
  // Each of these hundred reads takes 3 ms of virtual time and sees 20 ms buffered: 3 + 20 = 23.
  EXPECT_EQ(mixer_->GetAverageLatencyMs(), 23);
}

// Costs of 5 and 9 ms stay under the 10 ms request and are not logged; 13 and 26 repeat the range
// of the line before them (12, 25); 11 is logged because the last logged cost, 25, lay in another
// range.
TEST_F(RemoteAudioMixerTest, SlowReadsAreLoggedWhenTheirCostChangesRange) {
  auto track = AddTrack(kExternalPlayout, "a", 1);
  const size_t kBytes10ms = kBytes20ms / 2;
  const std::string kLine = "Read frame from sync-buffer cost: ";
  // Keeps each matching log text from the marker to the end of its line.
  auto lines = [&] {
    std::vector<std::string> found;
    for (const auto& line : log_.lines()) {
      const size_t at = line.text.find(kLine);
      if (at != std::string::npos)
        found.push_back(line.text.substr(at, line.text.find('\n', at) - at));
    }
    return found;
  };
  for (int cost : {5, 9, 12, 13, 25, 26, 11}) {
    track->read_cost_ms = cost;
    ASSERT_TRUE(Read(false, kBytes10ms));
  }
  EXPECT_THAT(lines(), testing::ElementsAre(
                           kLine + "12 request ms 10, input track num: 1 async task enabled:0",
                           kLine + "25 request ms 10, input track num: 1 async task enabled:0",
                           kLine + "11 request ms 10, input track num: 1 async task enabled:0"));
}

TEST_F(RemoteAudioMixerTest, AsyncReadsStartEmptyAndAfterEachFormatChange) {
  AddTrack(kExternalPlayout, "a", 300);
  StartAsync();
  EXPECT_TRUE(log_.HasLineContaining("Start player async task"));
  EXPECT_TRUE(mixer_->IsAsyncRunningForTesting());
  // The loop fills the queue to one above its maximum.
  EXPECT_EQ(mixer_->CacheQueueLengthForTesting(), RemoteAudioMixer::kInitialCacheQueueMaxSize + 1);
  // The queue was filled before this read, so it returns data at once; the first jitter level
  // measured is 3.
  EXPECT_EQ(Read(true), std::vector<int16_t>(1920, 300));
  EXPECT_TRUE(log_.HasLineContaining("Jitter change from 0 to 3"));
  // A pass still reading the old format when it changes queues an empty set
  // (one more block of silence); let it finish first.
  ASSERT_TRUE(mixer_->FlushCacheTaskForTesting());
  // Another byte size, then another channel count, start over.
  EXPECT_FALSE(Read(true, kBytes20ms / 2));
  ASSERT_TRUE(mixer_->FlushCacheTaskForTesting());
  EXPECT_EQ(Read(true, kBytes20ms / 2), std::vector<int16_t>(960, 300));
  ASSERT_TRUE(mixer_->FlushCacheTaskForTesting());
  std::vector<int16_t> mono(960, 0);
  EXPECT_FALSE(mixer_->ReadMixedData(48000, 1, mono.data(), mono.size() * 2, true));
  ASSERT_TRUE(mixer_->FlushCacheTaskForTesting());
  EXPECT_TRUE(mixer_->ReadMixedData(48000, 1, mono.data(), mono.size() * 2, true));
  EXPECT_EQ(mono, std::vector<int16_t>(960, 300));
}

// An empty track gives false in sync mode, and in async mode the filled queue holds nothing to mix
// either.
TEST_F(RemoteAudioMixerTest, TracksThatDeliverNothingGiveNothingInEitherMode) {
  auto track = AddTrack(kExternalPlayout, "a", 300);
  track->delivers = false;
  EXPECT_FALSE(Read(false));
  StartAsync();
  EXPECT_FALSE(Read(true));
}

TEST_F(RemoteAudioMixerTest, QueueFollowsTheJitterOfTheRequests) {
  AddTrack(kExternalPlayout, "a", 300);
  StartAsync();
  auto read_after = [&](int gap_ms) {
    AdvanceMs(gap_ms);
    ASSERT_TRUE(Read(true));
    ASSERT_TRUE(mixer_->FlushCacheTaskForTesting());
  };
  // Each step is 20 ms of virtual time, one read and one pass of the reading thread.
  for (int i = 0; i < 99; ++i)
    read_after(20);
  EXPECT_EQ(mixer_->JitterLevelForTesting(), 3);  // under 2 s of history
  read_after(20);
  read_after(20);
  // After 101 regular gaps of 20 ms the level drops to 2, and the queue's maximum follows it.
  EXPECT_EQ(mixer_->JitterLevelForTesting(), 2);
  EXPECT_EQ(mixer_->CacheQueueMaxSizeForTesting(), 2);
  EXPECT_TRUE(log_.HasLineContaining("Jitter change from 3 to 2"));
  EXPECT_TRUE(log_.HasLineContaining("Update cache queue max size from 3 to 2"));
  // Three gaps of 60 ms against a hundred of 20 ms: past the 99 %.
  read_after(60);
  read_after(60);
  EXPECT_EQ(mixer_->JitterLevelForTesting(), 2);
  read_after(60);
  EXPECT_EQ(mixer_->JitterLevelForTesting(), 4);
  EXPECT_EQ(mixer_->CacheQueueMaxSizeForTesting(), 4);
}

// After 101 regular reads the level is 2 and the maximum is 2, as in the jitter test.
TEST_F(RemoteAudioMixerTest, SlowReadingThreadAddsOneToTheQueue) {
  auto track = AddTrack(kExternalPlayout, "a", 300);
  StartAsync();
  for (int i = 0; i < 101; ++i) {
    AdvanceMs(20);
    ASSERT_TRUE(Read(true));
    ASSERT_TRUE(mixer_->FlushCacheTaskForTesting());
  }
  ASSERT_EQ(mixer_->CacheQueueMaxSizeForTesting(), 2);
  // A read cost of 20 ms equals the 20 ms request, so the next pass counts as slow.
  track->read_cost_ms = 20;  // as long as the request: a timeout
  ASSERT_TRUE(Read(true));
  ASSERT_TRUE(mixer_->FlushCacheTaskForTesting());
  track->read_cost_ms = 0;
  ASSERT_TRUE(Read(true));
  // CacheQueueMaxSizeFor(2, true) = 2 + 1 = 3.
  EXPECT_EQ(mixer_->CacheQueueMaxSizeForTesting(), 3);
}

TEST(RemoteAudioMixerSizeTest, CacheQueueMaxSizeStaysWithinOneToFifteen) {
  struct Case {
    int32_t level;
    bool slow;
    int32_t size;
  };
  // Level 1 stays 1 without a slow pass; a slow pass adds one; 16 is clamped to 15, and so is 15
  // plus one.
  const Case kCases[] = {{1, false, 1}, {1, true, 2},   {2, false, 2},  {2, true, 3},
                         {3, false, 3}, {15, true, 15}, {16, true, 15}, {16, false, 15}};
  for (const Case& c : kCases)
    EXPECT_EQ(RemoteAudioMixer::CacheQueueMaxSizeFor(c.level, c.slow), c.size)
        << c.level << " " << c.slow;
}

TEST_F(RemoteAudioMixerTest, UnderrunsAreCountedAndReportedAtMostEveryTenSeconds) {
  auto listener = std::make_shared<UnderrunListener>();
  // Listens for event 34 with an empty key, so every underrun report reaches it.
  ListenerRegistry::Get(kAudioListeners)
      ->AddListener(RemoteAudioMixer::kUnderrunEventId, "", listener,
                    MakeListenerCallback<UnderrunListener>(listener, &UnderrunListener::OnUnderrun));
  auto track = AddTrack(kExternalPlayout, "a", 300);
  StartAsync();  // the loop opened the first window
  track->CloseGate();
  // The reading thread hangs; the IO thread asks for 2 s of audio in 2 s.
  auto starve_window = [&] {
    // 100 reads 20 ms apart fill one 2 s window while asking for 2000 ms in total.
    for (int i = 0; i < 100; ++i) {
      AdvanceMs(20);
      // Results are ignored: the first reads drain the queue filled before the gate closed, and
      // the rest find it empty.
      Read(true);
    }
  };
  auto reported = [&] {
    tamrel::test::RunOnQueue(*MainQueue(), [] {});
    return listener->texts();
  };
  starve_window();
  EXPECT_EQ(mixer_->UnderrunDurationSecondsForTesting(), 2);
  starve_window();
  EXPECT_EQ(mixer_->UnderrunDurationSecondsForTesting(), 4);
  EXPECT_TRUE(log_.HasLineContaining("Player async read underrun, interval: 2000 underrun "
                                     "duration seconds: 4 io_thread_read_data_size_in_ms:2000"));
  // Only one report in the first 4 s: the second window came within 10 s of the first report,
  // which carried 2 seconds.
  ASSERT_EQ(reported().size(), 1u);
  EXPECT_THAT(reported()[0], testing::StartsWith("Player async read underrun, interval: 2000 "
                                                 "underrun duration seconds: 2 "));
  // A window in which the IO thread asked for little is not an underrun.
  AdvanceMs(8000);
  Read(true);
  EXPECT_EQ(mixer_->UnderrunDurationSecondsForTesting(), 0);
  // The first report came about 2 s in; this window ends about 14 s in, so its report is allowed.
  starve_window();  // more than 10 s after the first report
  EXPECT_EQ(mixer_->UnderrunDurationSecondsForTesting(), 2);
  EXPECT_EQ(reported().size(), 2u);
}

// With the key set, the next async read is served synchronously and also stops the reading thread.
TEST_F(RemoteAudioMixerTest, DisablingAsyncReadsStopsTheTaskAtTheNextRead) {
  AddTrack(kExternalPlayout, "a", 300);
  StartAsync();
  ConfigCenter::GetInstance()->SetInt(AsyncKey(), 1, ConfigLevel::kOverride);
  // Read synchronously at once: no queue to wait for.
  EXPECT_EQ(Read(true), std::vector<int16_t>(1920, 300));
  EXPECT_FALSE(mixer_->IsAsyncRunningForTesting());
  EXPECT_FALSE(mixer_->HasCacheTaskForTesting());
  EXPECT_TRUE(log_.HasLineContaining("Stop cache data"));
  EXPECT_TRUE(log_.HasLineContaining("Stop player async task"));
  ConfigCenter::GetInstance()->SetInt(AsyncKey(), 0, ConfigLevel::kOverride);
  // Turning the key back off makes the next read start a new task with an empty queue, so that
  // read fails.
  EXPECT_FALSE(Read(true));  // a new task fills a new queue
  EXPECT_TRUE(mixer_->IsAsyncRunningForTesting());
}

// The read below is served from the filled queue, and the pass it triggers hangs at the gate.
TEST_F(RemoteAudioMixerTest, AStopThatIsNotAcknowledgedKeepsTheTaskForTheNextStart) {
  auto track = AddTrack(kExternalPlayout, "a", 300);
  StartAsync();
  track->CloseGate();
  ASSERT_TRUE(Read(true));  // triggers a loop, which hangs in the track
  track->WaitForReadAtGate();
  // The wait is measured on the virtual clock, which stands still here (time
  // passing would make the hung read a slow one): give it no time at all.
  mixer_->SetStopWaitForTesting(base::TimeDelta());
  mixer_->StopAsyncTask();
  // The stop gives up at once, keeps the task and leaves the queue empty.
  EXPECT_TRUE(log_.HasLineContaining("Wait stop cache task timeout"));
  EXPECT_TRUE(mixer_->HasCacheTaskForTesting());
  EXPECT_EQ(mixer_->CacheQueueLengthForTesting(), 0);
  // Released, the hung pass still queues what it read, then acknowledges.
  track->OpenGate();
  ASSERT_TRUE(mixer_->FlushCacheTaskForTesting());
  EXPECT_TRUE(log_.HasLineContaining("Stop cache data"));
  // The released pass queued what it read, so this read gets data and restarts async mode on the
  // kept task.
  EXPECT_EQ(Read(true), std::vector<int16_t>(1920, 300));
  EXPECT_TRUE(log_.HasLineContaining("Previous task is living, reuse it"));
  EXPECT_TRUE(mixer_->IsAsyncRunningForTesting());
  ASSERT_TRUE(mixer_->FlushCacheTaskForTesting());
  // A further flush refills the queue to its maximum of 3 plus one.
  EXPECT_EQ(mixer_->CacheQueueLengthForTesting(), RemoteAudioMixer::kInitialCacheQueueMaxSize + 1);
}

// Removing the only track stops the reading thread and drops its task without a separate
// StopAsyncTask.
TEST_F(RemoteAudioMixerTest, RemovingTheLastTrackStopsTheTask) {
  auto track = AddTrack(kExternalPlayout, "a", 300);
  StartAsync();
  mixer_->RemoveTrack(track);
  EXPECT_FALSE(mixer_->IsAsyncRunningForTesting());
  EXPECT_FALSE(mixer_->HasCacheTaskForTesting());
}

// An IO thread reads continuously, every fiftieth read synchronously, while the main thread adds
// and removes remote and bgm tracks; three ids repeat, and volume 60 gives remote tracks a real
// volume step.
TEST_F(RemoteAudioMixerTest, ReadingWhileTracksComeAndGoIsSafe) {
  auto steady = AddTrack(kExternalPlayout, "steady", 300);
  std::atomic<bool> stop{false};
  std::thread io([&] {
    std::vector<int16_t> out(1920);
    for (int i = 0; !stop.load(); ++i)
      mixer_->ReadMixedData(48000, 2, out.data(), kBytes20ms, i % 50 != 49);
  });
  for (int i = 0; i < 300; ++i) {
    auto track = std::make_shared<ConstantTrack>(i % 2 ? kRemoteAudioJitterBuffer : kBgmSourcePlayout,
                                                 "t" + std::to_string(i % 3), 100, &clock_);
    track->SetVolume(60);
    mixer_->AddTrack(track);
    // A getter called between the add and the remove, while the IO thread is reading.
    mixer_->GetTrackCountOfType(kRemoteAudioJitterBuffer);
    mixer_->RemoveTrack(track);
  }
  stop = true;
  io.join();
  // Every temporary track was removed, so only `steady` remains.
  EXPECT_EQ(mixer_->GetTrackCount(), 1);
}

}  // namespace
}  // namespace tamrel::audio
