/*
 * Tests AudioUnitPlayer on the simulated hardware, making, starting and destroying it on the audio
 * API queue. A data source records each request and fills it with a fixed sample, and a recording
 * observer collects errors. The render cycles are driven by a period runner on the fixture's
 * clock. The tests check the device output, the status counters, the log lines and the factory
 * path.
 */
#include "audio/engine2/audio_device2/mac/audio_unit_player.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_device2/mac/platform_audio_io_factory.h"
#include "tamrel_base/statistics/status_center.h"
#include "testing/audio_device/audio_device_test_support.h"

namespace tamrel::audio {
namespace {

using test::RunOnAudioApiQueue;

// On the device side it appears as the float -2345 / 32768.
constexpr int16_t kSourceSample = -2345;

// Fills every request with kSourceSample and keeps what it was asked.
class TestDataSource : public AudioPlayerDataSource {
 public:
  struct Request {
    int32_t sample_rate;
    int32_t channels;
    int64_t bytes;
    uint64_t identity;
    bool async_allowed;
  };
  // Fills bytes / 2 int16 samples, then records the request under its own lock, since the render
  // cycle calls it off the test thread.
  void OnPlayoutDataRequest(int32_t sample_rate, int32_t channels, void* buffer, int64_t bytes,
                            uint64_t identity, bool async_allowed) override {
    std::fill_n(static_cast<int16_t*>(buffer), bytes / 2, kSourceSample);
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back({sample_rate, channels, bytes, identity, async_allowed});
  }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::vector<Request> requests_;
};

using TestPlayerObserver = test::RecordingWrapperObserver<AudioPlayerObserver>;

AudioIODeviceInfo PlayerDevice(AudioObjectID id) {
  AudioIODeviceInfo info;
  info.source = kAudioIOSourcePlayer;
  info.device = test::DeviceInfo(id, 0);
  return info;
}

// Constructing the fixture takes a snapshot to discard earlier counts, so each test sees only its
// own counters.
std::map<uint64_t, uint32_t> TakeCounters() {
  return StatusCenter::GetInstance()->TakeSnapshot(0).values;
}

// The player runs on the audio API queue, as its owners run it.
class AudioUnitPlayerTest : public test::AudioDeviceLayerTest {
 protected:
  AudioUnitPlayerTest() { TakeCounters(); }
  // The player is released on the queue, and events are settled before the fixture members go
  // away.
  ~AudioUnitPlayerTest() override {
    RunOnAudioApiQueue([this] { player_.reset(); });
    test::SettleDeviceEvents();
  }

  void MakePlayer(AudioObjectID device) {
    RunOnAudioApiQueue([&] {
      player_ = AudioUnitPlayer::Create();
      player_->SetDeviceInfo(PlayerDevice(device));
      player_->SetDataSource(source_);
      player_->SetObserver(observer_);
    });
  }
  // The period runner is told about the start only after Start has run on the queue.
  void Start() {
    RunOnAudioApiQueue([this] { player_->Start(); });
    periods_.Started();
  }

  tamrel::test::ScopedLogSinkCapture log_;
  test::UnitPeriodRunner periods_{clock_};
  std::shared_ptr<TestDataSource> source_ = std::make_shared<TestDataSource>();
  std::shared_ptr<TestPlayerObserver> observer_ = std::make_shared<TestPlayerObserver>();
  std::shared_ptr<AudioUnitPlayer> player_;
};

TEST_F(AudioUnitPlayerTest, PlaysTheSourceAndSilenceOnceItIsGone) {
  MakePlayer(built_in_);
  Start();
  periods_.Run(3);
  // Three periods of 512 stereo frames give 3 * 512 * 2 samples.
  EXPECT_EQ(std::vector<float>(3 * 512 * 2, kSourceSample / 32768.0f), hw_.TakeOutput(built_in_));
  const auto requests = source_->requests();
  ASSERT_EQ(3u, requests.size());
  for (const auto& request : requests) {
    EXPECT_EQ(48000, request.sample_rate);
    EXPECT_EQ(2, request.channels);
    // Each request is 512 frames * 2 channels * 2 bytes = 2048 bytes.
    EXPECT_EQ(512 * 2 * 2, request.bytes);
    EXPECT_EQ(0u, request.identity);
    EXPECT_FALSE(request.async_allowed);
  }
  // The player holds the source only weakly, so releasing the test's reference makes the next
  // cycles write silence.
  source_.reset();
  periods_.Run(2);
  EXPECT_EQ(std::vector<float>(2 * 512 * 2, 0.0f), hw_.TakeOutput(built_in_));
}

TEST_F(AudioUnitPlayerTest, StartsOnceAndCountsPlayoutOnlyStarts) {
  MakePlayer(built_in_);
  Start();
  Start();
  EXPECT_EQ(1, hw_.UnitsMade());
  EXPECT_EQ(1u, test::CountLinesWith(log_, "AudioUnitPlayer already started!"));
  // Both keys show one count: one attempt and one success, the second Start having returned early.
  EXPECT_EQ((std::map<uint64_t, uint32_t>{{11017, 1}, {11018, 1}}), TakeCounters());
  // IsStarted is always false, while the wrapper itself reports playing.
  EXPECT_FALSE(player_->IsStarted());
  EXPECT_TRUE(player_->wrapper_for_testing()->IsPlaying());

  RunOnAudioApiQueue([this] { player_->Stop(); });
  EXPECT_FALSE(player_->wrapper_for_testing()->IsPlaying());
  EXPECT_TRUE(observer_->errors().empty());
}

TEST_F(AudioUnitPlayerTest, TellsTheObserverAFailedStart) {
  // The simulated start fault makes StartPlayout fail, so only the attempt counter moves.
  hw_.SetUnitFaults({.start_error = -7});
  MakePlayer(built_in_);
  Start();
  const auto errors = observer_->errors();
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(-16, errors[0].result.code);
  EXPECT_EQ("start audio unit failed", errors[0].result.message);
  EXPECT_EQ("AudioUnitPlayer start failed. ", errors[0].message);
  EXPECT_EQ(player_->wrapper_for_testing()->GetDeviceInfo(), errors[0].device);
  EXPECT_EQ(48000, errors[0].device.sample_rate);
  EXPECT_EQ(1u, test::CountLinesWith(
                    log_, "AudioUnitPlayer start failed. start audio unit failed with system "
                          "error:-7. "));
  EXPECT_EQ((std::map<uint64_t, uint32_t>{{11017, 1}}), TakeCounters());
}

TEST_F(AudioUnitPlayerTest, AnswersTheOutputLatencyReadAtStart) {
  audio_hw_sim::DeviceConfig slow =
      audio_hw_sim::DeviceConfig::Output("Slow", "slow", kAudioDeviceTransportTypeUSB);
  slow.sample_rate = 44100;
  slow.output_latency_frames = 441;
  MakePlayer(hw_.AddDevice(slow));
  // Nothing has been read before Start, so the answer is 0.
  EXPECT_EQ(0u, player_->GetHardwareDelayMs());
  Start();
  // 441 frames at 44.1 kHz, read twice.
  EXPECT_EQ(20u, player_->GetHardwareDelayMs());
}

// The factory's player can be started, which shows it came through Create with its weak self set.
TEST_F(AudioUnitPlayerTest, TheFactoryMakesItWhenNoMakerIsInstalled) {
  std::shared_ptr<PlatformAudioPlayer> made;
  RunOnAudioApiQueue([&] { made = CreateAudioPlayer(PlayerDevice(built_in_)); });
  auto player = std::dynamic_pointer_cast<AudioUnitPlayer>(made);
  ASSERT_TRUE(player);
  RunOnAudioApiQueue([&] {
    player->SetDeviceInfo(PlayerDevice(built_in_));
    player->Start();  // needs its weak self
  });
  EXPECT_TRUE(player->wrapper_for_testing()->IsPlaying());
  RunOnAudioApiQueue([&] { player.reset(); made.reset(); });
}

}  // namespace
}  // namespace tamrel::audio
