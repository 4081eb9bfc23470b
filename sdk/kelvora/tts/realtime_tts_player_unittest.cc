/*
 * Drives the player against a simulated audio loop, feeding it from FakeSource, a locked PCM queue
 * that the playout thread drains. Each case builds the loop, then a LoopServiceRegistry that
 * points id 5 at the loop's IO service, then the player, so scope exit destroys them in the
 * reverse order. The cases check how tracks are named and counted, Init with no service, the
 * fidelity and level of the played tone against a VolumeAdjuster reference, when completion is
 * reported, Clear, track removal on Uninit and on destruction, and pulls racing Init/Uninit on the
 * main queue.
 */
#include "sdk/kelvora/tts/realtime_tts_player.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/volume_adjuster.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/synchronization/waitable_event.h"
#include "tamrel_base/service_registry.h"
#include "audio/engine2/io_service/audio_io_service.h"
#include "tamrel_base/main_queue.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/audio/audio_test_frames.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"
#include "testing/speech/speech_audio_loop.h"
#include "testing/speech/speech_test_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts {
namespace {

// The format FakeSource hands out; each loop is built with these as its last two settings.
constexpr int kRate = 48000;
constexpr int kChannels = 2;

// Hands out its queue in pulls of the asked length; finished once told so
// and the queue is empty.
class FakeSource : public RealtimeTTSPlayerSource {
 public:
  // Locked because PullAudio reads the queue from the playout thread while the test appends.
  void Queue(const std::vector<int16_t>& pcm) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.insert(queued_.end(), pcm.begin(), pcm.end());
  }
  void Finish() { finished_ = true; }
  // Hands out the queue from `at_` on and never drops it, so at_ only grows and never passes
  // queued_.size(). With nothing queued it returns an empty chunk that is not finished.
  TtsPcmChunk PullAudio(int32_t ms) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pulls_;
    // 48 frames per ms times 2 channels: a 10 ms pull asks for 960 samples, which are 1920 bytes.
    const size_t want = static_cast<size_t>(kRate / 1000 * ms * kChannels);
    const size_t count = std::min(want, queued_.size() - at_);
    TtsPcmChunk chunk;
    chunk.pcm.resize(count * 2);
    if (count)
      std::memcpy(chunk.pcm.data(), queued_.data() + at_, count * 2);
    chunk.sampleRate = kRate;
    chunk.channels = kChannels;
    at_ += count;
    // Finished only on the pull that empties the queue after Finish, and on every pull after that.
    chunk.finished = finished_ && at_ == queued_.size();
    return chunk;
  }
  void OnPlaybackCompleted() override { ++completions_; }

  // Atomic, so it can be read without the lock while the playout thread pulls.
  int pulls() const { return pulls_; }
  int completions() const { return completions_; }
  size_t handed_out() {
    std::lock_guard<std::mutex> lock(mutex_);
    return at_;
  }

 private:
  std::mutex mutex_;
  std::vector<int16_t> queued_;  // guarded by mutex_
  size_t at_ = 0;                // guarded by mutex_
  // Set on the test thread and read in PullAudio without the mutex.
  std::atomic<bool> finished_{false};
  std::atomic<int> pulls_{0};
  std::atomic<int> completions_{0};
};

// A 1 kHz sine of kRate/1000·ms frames, copied to both channels and converted to 16-bit. Twenty ms
// gives 960 frames, or 1920 samples.
std::vector<int16_t> StereoTone(int ms) {
  return tamrel::test::ToS16(tamrel::test::StereoCopy(
      tamrel::test::Sine(kRate, 1000.0, 8000.0, static_cast<size_t>(kRate / 1000 * ms))));
}

// An empty vector divides 0 by 0 and gives NaN.
double Rms(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x)
    sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

// Takes the left channel of interleaved playout, then cuts a window clamped to what was played.
// From 100 ms for 500 ms gives samples 4800 to 28800, 24000 in all. A shorter recording gives a
// shorter window.
std::vector<float> Left(const std::vector<int16_t>& played, size_t from_ms, size_t ms) {
  std::vector<float> all(played.begin(), played.end());
  std::vector<float> left = tamrel::test::Channel(all, kChannels, 0);
  const size_t from = std::min(left.size(), from_ms * kRate / 1000);
  const size_t to = std::min(left.size(), from + ms * kRate / 1000);
  return std::vector<float>(left.begin() + static_cast<long>(from),
                            left.begin() + static_cast<long>(to));
}

// A registry whose id 5 is the loop's IO service. Made after the loop, gone
// before it.
class LoopServiceRegistry {
 public:
  // The factory lambda captures nothing and reads the static service_. So only one such registry
  // can be live at a time, and each new one replaces the service.
  explicit LoopServiceRegistry(tamrel::test::SpeechAudioLoop& loop) {
    service_ = loop.service();
    SettableServiceFactory<AudioIOService>::Set(
        [] { return std::shared_ptr<AudioIOService>(service_); });
  }
  // Clears the factory before releasing the service, so the factory never hands out a reset
  // pointer.
  ~LoopServiceRegistry() {
    SettableServiceFactory<AudioIOService>::Set(nullptr);
    service_.reset();
  }
  ServiceRegistry* get() { return &registry_; }

 private:
  static inline std::shared_ptr<audio::AudioIOServiceImpl> service_;
  ServiceRegistry registry_;
};

class RealtimeTTSPlayerTest : public tamrel::test::StorageFolderTest {
 protected:
  // Drains the IO service's loop first, so the count includes track changes that Init and Uninit
  // left queued there.
  int32_t PlayoutTracks(tamrel::test::SpeechAudioLoop& loop) {
    tamrel::test::IoServiceLoop::Drain();
    return loop.service()->GetInputTrackCount(true, audio::kExternalPlayout);
  }

  tamrel::test::SpeechTestClock clock_;
};

// ctest runs every case in a process of its own, so this is the process's
// first track.
TEST_F(RealtimeTTSPlayerTest, NumbersTracksAcrossPlayersOfTheProcess) {
  // The name suffix comes from a counter shared by all players. Two inits and a re-init of the
  // first player give _1, _2 and _3, and Uninit frees no number.
  tamrel::test::SpeechAudioLoop loop({16000, 1, kRate, kChannels}, &clock_);
  LoopServiceRegistry registry(loop);
  tamrel::test::ScopedLogSinkCapture log;
  auto first = std::make_shared<RealtimeTTSPlayer>(registry.get());
  auto second = std::make_shared<RealtimeTTSPlayer>(registry.get());
  ASSERT_EQ(first->Init(), 0);
  ASSERT_EQ(second->Init(), 0);
  EXPECT_EQ(PlayoutTracks(loop), 2);
  first->Uninit();
  ASSERT_EQ(first->Init(), 0);
  for (const char* name : {"_1", "_2", "_3"})
    EXPECT_TRUE(log.HasLineContaining(
        std::string("[kelvora-tts]DoInit track_name=kelvora_tts_player_track") + name))
        << name;
  first->Uninit();
  second->Uninit();
  EXPECT_EQ(PlayoutTracks(loop), 0);
}

// A second Init on an inited player succeeds with a warning and adds no track. A null registry
// fails with kInitFailed.
TEST_F(RealtimeTTSPlayerTest, InitTwiceAndWithoutAnIOService) {
  tamrel::test::SpeechAudioLoop loop({16000, 1, kRate, kChannels}, &clock_);
  LoopServiceRegistry registry(loop);
  tamrel::test::ScopedLogSinkCapture log;
  auto player = std::make_shared<RealtimeTTSPlayer>(registry.get());
  ASSERT_EQ(player->Init(), 0);
  EXPECT_EQ(player->Init(), 0);
  EXPECT_TRUE(log.HasLineContaining("[kelvora-tts]RealtimeTTSPlayer already inited"));
  EXPECT_EQ(PlayoutTracks(loop), 1);
  player->Uninit();

  auto orphan = std::make_shared<RealtimeTTSPlayer>(nullptr);
  EXPECT_EQ(orphan->Init(), RealtimeTTSPlayer::kInitFailed);
  EXPECT_TRUE(log.HasLineContaining("[kelvora-tts]DoInit get audio io service failed"));
  // Not left initialised: a second Init tries again rather than warn.
  const size_t tries = log.LinesContaining("[kelvora-tts]DoInit track_name=").size();
  EXPECT_EQ(orphan->Init(), RealtimeTTSPlayer::kInitFailed);
  EXPECT_EQ(log.LinesContaining("[kelvora-tts]DoInit track_name=").size(), tries + 1);
  // The only warning is the one from the first player's second Init.
  EXPECT_EQ(log.LinesContaining("already inited").size(), 1u);
  EXPECT_EQ(PlayoutTracks(loop), 0);
}

// The tone reaches the playout at the device rate, scaled by the volume the
// track started with (set before Init, or the default).
TEST_F(RealtimeTTSPlayerTest, PlaysTheSourceAtTheStartVolume) {
  // 100 is the default and is never set. 30 is set before Init, when no track exists, so the
  // player caches it and logs that.
  for (const int32_t volume : {100, 30}) {
    SCOPED_TRACE(volume);
    tamrel::test::SpeechAudioLoop loop({16000, 1, kRate, kChannels}, &clock_);
    LoopServiceRegistry registry(loop);
    tamrel::test::ScopedLogSinkCapture log;
    auto source = std::make_shared<FakeSource>();
    source->Queue(StereoTone(1000));
    auto player = std::make_shared<RealtimeTTSPlayer>(registry.get());
    player->SetSource(source);
    if (volume != 100)
      player->SetVolume(volume);
    ASSERT_EQ(player->Init(), 0);
    EXPECT_EQ(log.HasLineContaining(
                  "[kelvora-tts]RealtimeTTSPlayer DoSetVolume cached, track not ready"),
              volume != 100);
    // Runs 800 ms of a 1000 ms tone, so the window from 100 ms to 600 ms lies inside the tone.
    loop.Run(800);
    player->Uninit();

    const std::vector<float> played = Left(loop.played(), 100, 500);
    ASSERT_EQ(played.size(), static_cast<size_t>(kRate / 2));
    // The left channel must fit a 1 kHz sine with at least 40 dB SNR.
    EXPECT_GE(tamrel::test::ToneFitSnrDb(played, kRate, 1000.0), 40.0);

    // The reference is the same tone passed through a VolumeAdjuster at the same volume. Twenty ms
    // holds 20 whole cycles, so its RMS is the steady level.
    auto adjuster = audio::VolumeAdjuster::Create();
    adjuster->SetVolume(volume);
    audio::AudioFrame reference = tamrel::test::PcmFrame(StereoTone(20), kRate, kChannels);
    adjuster->ProcessFrame(&reference);
    const std::vector<int16_t> samples = tamrel::test::PcmSamples(reference);
    const double expected = Rms(Left(samples, 0, 20));
    // Playout and reference levels must agree within ±0.5 dB.
    EXPECT_NEAR(20 * std::log10(Rms(played) / expected), 0.0, 0.5);
  }
}

TEST_F(RealtimeTTSPlayerTest, ReportsCompletionOnEveryPullOnceFinishedAndDry) {
  tamrel::test::SpeechAudioLoop loop({16000, 1, kRate, kChannels}, &clock_);
  LoopServiceRegistry registry(loop);
  auto source = std::make_shared<FakeSource>();
  auto player = std::make_shared<RealtimeTTSPlayer>(registry.get());
  player->SetSource(source);
  ASSERT_EQ(player->Init(), 0);
  // The source is empty and not finished: it is pulled, never reports completion, and the output
  // stays silent.
  loop.Run(300);
  EXPECT_GT(source->pulls(), 0);
  EXPECT_EQ(source->completions(), 0);
  const std::vector<int16_t> quiet = loop.played();
  EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](int16_t s) { return s == 0; }));

  source->Queue(StereoTone(200));
  source->Finish();
  // After 60 ms most of the 200 ms tone is still held by the track, so no completion is reported
  // yet.
  loop.Run(60);
  EXPECT_EQ(source->completions(), 0);  // the tone is still cached
  loop.Run(400);
  const int completions = source->completions();
  EXPECT_GT(completions, 1);
  loop.Run(100);
  // Completion is reported again on each pull while the source is finished and the track is dry,
  // not just once: at least 4 more reports in 100 ms.
  EXPECT_GE(source->completions(), completions + 4);
  player->Uninit();
}

// Pulled by hand with the devices still, so the track keeps what it got: a
// finished source reports completion only once the clear has emptied it.
TEST_F(RealtimeTTSPlayerTest, ClearDropsTheCachedAudioAtOnce) {
  tamrel::test::SpeechAudioLoop loop({16000, 1, kRate, kChannels}, &clock_);
  LoopServiceRegistry registry(loop);
  auto source = std::make_shared<FakeSource>();
  source->Queue(StereoTone(100));
  source->Finish();
  auto player = std::make_shared<RealtimeTTSPlayer>(registry.get());
  player->SetSource(source);
  ASSERT_EQ(player->Init(), 0);
  // Pull(100) takes the whole 100 ms tone and the finished flag. Pull(10) then gets an empty
  // finished chunk, but the track still holds the tone.
  player->Pull(100);
  player->Pull(10);
  EXPECT_EQ(source->completions(), 0);
  player->Clear();
  // Drains the IO service loop so the clear has taken effect before the next pull.
  tamrel::test::IoServiceLoop::Drain();
  player->Pull(10);
  EXPECT_EQ(source->completions(), 1);
  player->Uninit();
}

TEST_F(RealtimeTTSPlayerTest, UninitAndDestructionRemoveTheTrack) {
  tamrel::test::SpeechAudioLoop loop({16000, 1, kRate, kChannels}, &clock_);
  LoopServiceRegistry registry(loop);
  tamrel::test::ScopedLogSinkCapture log;
  auto source = std::make_shared<FakeSource>();
  auto player = std::make_shared<RealtimeTTSPlayer>(registry.get());
  player->SetSource(source);
  ASSERT_EQ(player->Init(), 0);
  loop.Run(50);
  player->Uninit();
  EXPECT_EQ(PlayoutTracks(loop), 0);
  EXPECT_TRUE(log.HasLineContaining("[kelvora-tts]DoUninit success"));
  // After Uninit the source must not be pulled again.
  const int pulls = source->pulls();
  loop.Run(50);
  EXPECT_EQ(source->pulls(), pulls);

  ASSERT_EQ(player->Init(), 0);
  EXPECT_EQ(PlayoutTracks(loop), 1);
  // The last owner goes here, so the destructor runs Uninit itself and logs a warning.
  player.reset();
  EXPECT_TRUE(
      log.HasLineContaining("[kelvora-tts]RealtimeTTSPlayer destroyed without Uninit, do it now"));
  EXPECT_EQ(PlayoutTracks(loop), 0);
}

TEST_F(RealtimeTTSPlayerTest, PullsWhileInitAndUninitAlternateOnTheMainQueue) {
  tamrel::test::SpeechAudioLoop loop({16000, 1, kRate, kChannels}, &clock_);
  LoopServiceRegistry registry(loop);
  auto source = std::make_shared<FakeSource>();
  source->Queue(StereoTone(2000));
  auto player = std::make_shared<RealtimeTTSPlayer>(registry.get());
  player->SetSource(source);
  std::atomic<bool> done{false};
  // Stands in for the playout thread, pulling as fast as it can while tracks come and go.
  std::thread playout([&] {
    while (!done.load())
      player->Pull(10);
  });
  base::WaitableEvent finished;
  // Runs on the main queue, so each Init and Uninit takes the path that runs at once. The raw
  // pointer stays valid because `player` is held until the end of the test.
  PostTaskToMainQueue(FROM_HERE, base::BindOnce(
                                     [](RealtimeTTSPlayer* player, base::WaitableEvent* finished) {
                                       for (int i = 0; i < 1000; ++i) {
                                         EXPECT_EQ(player->Init(), 0);
                                         player->Uninit();
                                       }
                                       finished->Signal();
                                     },
                                     player.get(), &finished));
  // The thread is stopped only after all 1000 rounds, so every round races live pulls. The loop
  // must end with no track.
  finished.Wait();
  done.store(true);
  playout.join();
  EXPECT_EQ(PlayoutTracks(loop), 0);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
