// The denoise player's C++ front over the real chain, with an application
// listener on the application's main queue.
#include "sdk/kelvora/denoise_player/qk_audio_denoise_player.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/kelvora/denoise_player/qk_audio_denoise_player_wrapper.h"
#include "sdk/kelvora/denoise_player/test/denoise_player_chain_test.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::kelvora::player {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::RecordedLines;

// Records every call with the thread it came on.
class RecordingPlayerListener : public IQKAudioDenoisePlayerListener, public RecordedLines {
 public:
  void onStarted() override { Heard("started"); }
  void onProgress(int64_t position_ms, int64_t duration_ms) override {
    Heard("progress " + std::to_string(position_ms) + " " + std::to_string(duration_ms));
  }
  void onCompleted(int code, const char* message) override {
    // The holder passes message.c_str(), so the pointer is never null; an empty message gives just
    // "completed 0", which the tests compare exactly.
    Heard("completed " + std::to_string(code) + (*message ? std::string(" ") + message : ""));
  }
  bool all_on_test_thread() const { return all_on_test_thread_; }

 private:
  void Heard(const std::string& line) {
    // Latches false for good once any call arrives off the test thread; Settle runs the
    // application's queue on the test thread, so every call should arrive there.
    all_on_test_thread_ = all_on_test_thread_ && std::this_thread::get_id() == test_thread_;
    Add(line);
  }
  // Captured at construction, so it is the thread that ran MakePlayer.
  const std::thread::id test_thread_ = std::this_thread::get_id();
  bool all_on_test_thread_ = true;
};

// A listener whose every call fails the test.
class ForbiddenListener : public IQKAudioDenoisePlayerListener {
 public:
  void onStarted() override { ADD_FAILURE() << "onStarted"; }
  void onProgress(int64_t, int64_t) override { ADD_FAILURE() << "onProgress"; }
  void onCompleted(int code, const char*) override { ADD_FAILURE() << "onCompleted " << code; }
};

// Ends players through QKAudioDenoisePlayerDestroy, as an application does, so the listener is
// cleared before deletion.
struct PlayerDestroyer {
  void operator()(IQKAudioDenoisePlayer* player) const { QKAudioDenoisePlayerDestroy(player); }
};
using PlayerPtr = std::unique_ptr<IQKAudioDenoisePlayer, PlayerDestroyer>;

class QKAudioDenoisePlayerTest : public test::DenoisePlayerChainTest {
 protected:
  // Destroys the players before TearDown takes the chain down; listeners_ is declared before
  // players_, so at fixture destruction the players also go first.
  void StopPlayers() override { players_.clear(); }

  // A player on the test's chain with suppressors of fixed gain ½ and its
  // own recording listener.
  IQKAudioDenoisePlayer* MakePlayer() {
    players_.emplace_back(new QKAudioDenoisePlayerWrapper(MakeOptions(0.5)));
    listeners_.push_back(std::make_unique<RecordingPlayerListener>());
    players_.back()->setListener(listeners_.back().get());
    return players_.back().get();
  }
  RecordingPlayerListener& listener(size_t index = 0) { return *listeners_[index]; }

  std::vector<std::unique_ptr<RecordingPlayerListener>> listeners_;
  std::vector<PlayerPtr> players_;
};

TEST_F(QKAudioDenoisePlayerTest, PlaysAFileWithOrWithoutDenoising) {
  // The float copy of these 16-bit samples keeps their exact values, so the WAV decodes back to
  // the same numbers.
  const std::vector<int16_t> reference = tamrel::test::ToS16(tamrel::test::StereoCopy(
      tamrel::test::Multitone(test::kChainRate, 8000.0, test::kChainRate)));
  const std::string wav =
      WriteWav("one_second.wav", std::vector<float>(reference.begin(), reference.end()));
  const struct {
    int denoiser_type;
    double gain;
  } cases[] = {{0, 1.0}, {7, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.denoiser_type);
    // Cleared so the second case's FindStart and front/back checks see only its own run.
    played_.clear();
    seen_.clear();
    IQKAudioDenoisePlayer* player = MakePlayer();
    RecordingPlayerListener& events = *listeners_.back();
    player->start({wav.c_str(), c.denoiser_type});
    ASSERT_TRUE(TickUntil(events, "completed"));
    EXPECT_EQ(seen_.front(), "started");
    EXPECT_EQ(seen_.back(), "completed 0");
    EXPECT_GE(seen_.size(), 4u);  // progress every 300 ms
    EXPECT_TRUE(events.all_on_test_thread());
    // A one-second file: 48000 frames at 48 kHz.
    EXPECT_EQ(player->getDuration(), 1000);
    std::vector<int16_t> expected = reference;
    for (int16_t& sample : expected)
      sample = static_cast<int16_t>(sample * c.gain);
    // Any position counts, so silence before the file's first sample does not matter.
    EXPECT_GE(test::FindStart(played_, expected), 0);
  }
}

TEST_F(QKAudioDenoisePlayerTest, ExperimentalAnswersAreEmptyAndStayReadable) {
  IQKAudioDenoisePlayer* player = MakePlayer();
  // Read only after two other calls, showing that getDuration and setVolume leave the stored
  // answer in place.
  const char* first = player->callExperimentalAPI("{\"api\":\"any\"}");
  player->getDuration();
  player->setVolume(50);
  EXPECT_STREQ(first, "");
  EXPECT_STREQ(player->callExperimentalAPI(nullptr), "");
}

TEST_F(QKAudioDenoisePlayerTest, AClearedListenerHearsNothing) {
  // Scripted 10-second decoding, so nothing ends on its own during the test.
  scripted_ = true;
  script_->duration_ms = 10000;
  IQKAudioDenoisePlayer* player = MakePlayer();
  player->start({"/music/song.mp3", 1});
  Tick();
  // Take drops progress lines by default.
  EXPECT_THAT(listener().Take(), ElementsAre("started"));
  player->setListener(nullptr);
  player->stop();
  Settle();
  // Take(true) keeps progress lines too: after clearing, not even stop's "completed 1" arrives.
  EXPECT_THAT(listener().Take(true), IsEmpty());
  EXPECT_EQ(TrackCount(), tracks_before_);
}

TEST_F(QKAudioDenoisePlayerTest, DestroyingAPlayingPlayerCallsNothingMore) {
  scripted_ = true;
  script_->duration_ms = 10000;
  // A null player is ignored.
  QKAudioDenoisePlayerDestroy(nullptr);
  ForbiddenListener forbidden;
  auto* player = new QKAudioDenoisePlayerWrapper(MakeOptions());
  player->setListener(&forbidden);
  player->start({"/music/song.mp3", 1});
  // Half a second of playback whose notifications wait on the application's
  // queue.
  TickQuietly(50);
  QKAudioDenoisePlayerDestroy(player);
  // Several tasks still waited on the application's queue; running them after destruction must
  // reach no listener.
  EXPECT_GT(app_->RunUntilIdle(), 1u);
  for (int i = 0; i < 10; ++i)
    Tick();
  EXPECT_EQ(TrackCount(), tracks_before_);
}

// Holds the first call it gets until the clearing of the listener returned
// or half a second passed, and notes which came first.
class HoldingListener : public IQKAudioDenoisePlayerListener {
 public:
  void onStarted() override { Hold(); }
  void onProgress(int64_t, int64_t) override { Hold(); }
  void onCompleted(int, const char*) override { Hold(); }

  void WaitUntilHeld() { held_.get_future().wait(); }
  void Cleared() { cleared_.set_value(); }
  bool cleared_during_call() const { return cleared_during_call_; }

 private:
  // Only the first call holds. It signals the test, then waits up to 500 ms for Cleared; if
  // setListener returned while this call was under way, Cleared arrives in time and the flag
  // becomes true.
  void Hold() {
    if (calls_++ > 0)
      return;
    held_.set_value();
    cleared_during_call_ = cleared_.get_future().wait_for(std::chrono::milliseconds(500)) ==
                           std::future_status::ready;
  }

  int calls_ = 0;  // on the application's queue
  std::promise<void> held_;
  std::promise<void> cleared_;
  bool cleared_during_call_ = false;
};

// The application may free its listener once setListener(nullptr) returned,
// also while the application's queue is calling it on another thread.
TEST_F(QKAudioDenoisePlayerTest, ClearingTheListenerWaitsForACallUnderWay) {
  scripted_ = true;
  script_->duration_ms = 10000;
  HoldingListener holding;
  PlayerPtr player(new QKAudioDenoisePlayerWrapper(MakeOptions()));
  player->setListener(&holding);
  player->start({"/music/song.mp3", 1});
  // Lets "started" and early progress wait on the application's queue.
  TickQuietly(5);
  // Runs the application's queue on its own thread, so the clearing thread below is not the
  // delivering thread and must wait.
  std::thread app_thread([this] { app_->RunUntilIdle(); });
  holding.WaitUntilHeld();
  std::thread clearing([&] {
    player->setListener(nullptr);
    holding.Cleared();
  });
  clearing.join();
  app_thread.join();
  // False: Cleared came only after the held call had returned, following the 500 ms timeout.
  EXPECT_FALSE(holding.cleared_during_call());
}

TEST_F(QKAudioDenoisePlayerTest, TwoPlayersPlayIndependently) {
  scripted_ = true;
  script_->duration_ms = 10000;
  IQKAudioDenoisePlayer* first = MakePlayer();
  IQKAudioDenoisePlayer* second = MakePlayer();
  first->start({"/music/a.mp3", 1});
  second->start({"/music/b.mp3", 0});
  Tick();
  EXPECT_THAT(listener(0).Take(), ElementsAre("started"));
  EXPECT_THAT(listener(1).Take(), ElementsAre("started"));
  // Each playing player holds one input track of the IO service.
  EXPECT_EQ(TrackCount(), tracks_before_ + 2);
  first->stop();
  Tick();
  // Code 1 means stopped; the second player's list stays empty.
  EXPECT_THAT(listener(0).Take(), ElementsAre("completed 1"));
  EXPECT_THAT(listener(1).Take(), IsEmpty());
  EXPECT_EQ(TrackCount(), tracks_before_ + 1);
}

TEST_F(QKAudioDenoisePlayerTest, ANullSourceFails) {
  IQKAudioDenoisePlayer* player = MakePlayer();
  player->start({nullptr, 1});
  // Failing must come within 100 ticks.
  ASSERT_TRUE(TickUntil(listener(), "completed", 100));
  // Code 4, with no "started" before it.
  EXPECT_THAT(seen_, ElementsAre(::testing::StartsWith("completed 4")));
}

}  // namespace
}  // namespace tamrel::kelvora::player
