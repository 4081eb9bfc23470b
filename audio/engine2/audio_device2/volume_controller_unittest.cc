/*
 * Checks the controller's debounce and cache on a virtual clock. Events are fed in, and Pass runs
 * the SDK main queue, moves the clock and runs the queue again. The recording observer's event
 * strings and thread ids then show what was reported and on which thread. Each test gets a fresh
 * controller owned by a std::shared_ptr and registers the same observer twice. The speaker and
 * microphone devices differ in id and in direction (0 and 1), and the direction selects which
 * cached state an event touches.
 */
#include "audio/engine2/audio_device2/volume_controller.h"

#include <string>
#include <vector>

#include "tamrel_base/main_queue.h"
#include "testing/audio_device/audio_device_test_support.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_clock.h"

namespace tamrel::audio {
namespace {

using test::RecordingSystemApiObserver;

// The expected event strings print the id, this name and the direction, e.g. "40 Device 40/0".
AudioDeviceInfo NamedDevice(const std::string& id, int32_t direction) {
  AudioDeviceInfo info;
  info.id = id;
  info.name = "Device " + id;
  info.direction = direction;
  return info;
}

class VolumeControllerTest : public ::testing::Test {
 protected:
  VolumeControllerTest() {
    controller_->AddObserver(&observer_);
    controller_->AddObserver(&observer_);  // told once all the same
  }

  // Lets the SDK main queue take up what was posted to it (the limiter's
  // restarts count from there), moves the clock and runs what fell due.
  void Pass(int64_t ms) {
    // The first run lets the limiter start on the main queue, so its 2 s wait counts from the
    // current virtual time rather than from after the advance.
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
    clock_.Advance(base::TimeDelta::FromMilliseconds(ms));
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
  }

  base::test::ScopedVirtualClock clock_;
  // Owned by make_shared: the flush reaches the controller through a weak pointer, and a
  // controller not held by a shared_ptr would never be reported.
  std::shared_ptr<VolumeController> controller_ = std::make_shared<VolumeController>();
  RecordingSystemApiObserver observer_;
  const AudioDeviceInfo speaker_ = NamedDevice("40", 0);
  const AudioDeviceInfo microphone_ = NamedDevice("41", 1);
};

// One event every 100 ms puts the last of the ten at 900 ms and the clock at 1000 ms after the
// loop. The flush falls due at 900 + 2000 = 2900 ms: after 1899 ms more nothing is told, and 1 ms
// later one event carries the last value 10 + 9 = 19, on the main queue's thread.
TEST_F(VolumeControllerTest, TenEventsGiveOneFlushTwoSecondsAfterTheLast) {
  controller_->ResetDevice(speaker_);
  for (uint32_t i = 0; i < 10; ++i) {
    controller_->OnVolumeChanged(speaker_, 10 + i);
    Pass(100);
  }
  Pass(2000 - 100 - 1);
  EXPECT_TRUE(observer_.events().empty());
  Pass(1);
  EXPECT_EQ((std::vector<std::string>{"volume 40 Device 40/0 type 0 = 19"}), observer_.events());
  const base::PlatformThreadId main_thread =
      tamrel::test::RunOnQueue(*MainQueue(), [] { return base::PlatformThread::CurrentId(); });
  EXPECT_EQ(std::vector<base::PlatformThreadId>{main_thread}, observer_.threads());
  EXPECT_EQ(19u, controller_->GetVolume(0));
}

// The mute at 1500 ms restarts the quiet period, so both changes are reported in one flush 2000 ms
// after the mute, volume first.
TEST_F(VolumeControllerTest, VolumeAndMuteOfOneBurstFlushTogether) {
  controller_->ResetDevice(speaker_);
  controller_->OnVolumeChanged(speaker_, 30);
  Pass(1500);
  controller_->OnMuteChanged(speaker_, true);
  Pass(1999);
  EXPECT_TRUE(observer_.events().empty());
  Pass(1);
  EXPECT_EQ((std::vector<std::string>{"volume 40 Device 40/0 type 0 = 30",
                                      "mute 40 Device 40/0 type 0 = 1"}),
            observer_.events());
}

// Going 40 to 60 to 40 within one quiet period leaves the cached volume equal to the last report,
// so the second flush tells nothing.
TEST_F(VolumeControllerTest, OnlyWhatDiffersFromTheLastReportIsTold) {
  controller_->ResetDevice(microphone_);
  controller_->OnVolumeChanged(microphone_, 40);
  Pass(2000);
  EXPECT_EQ((std::vector<std::string>{"volume 41 Device 41/1 type 0 = 40"}), observer_.events());
  observer_.Clear();
  controller_->OnVolumeChanged(microphone_, 60);
  Pass(500);
  controller_->OnVolumeChanged(microphone_, 40);
  Pass(2000);
  EXPECT_TRUE(observer_.events().empty());

  // The application pair is compared as a pair.
  controller_->ResetDevice(speaker_);
  // After the reset the application pair starts at 0/false. Only the mute differs here, yet the
  // event carries both values.
  controller_->OnApplicationVolumeChanged(speaker_, 0, true);
  Pass(2000);
  EXPECT_EQ((std::vector<std::string>{"application 40 Device 40/0 type 0 = 0/1"}),
            observer_.events());
}

// Resetting to another speaker 1000 ms in replaces the limiter, so the flush pending for device 40
// never comes, even 3000 ms later.
TEST_F(VolumeControllerTest, ANewDeviceCancelsTheOldFlushAndAnEmptyOneHasNoState) {
  controller_->ResetDevice(speaker_);
  controller_->OnVolumeChanged(speaker_, 30);
  Pass(1000);
  const AudioDeviceInfo other = NamedDevice("50", 0);
  controller_->ResetDevice(other);
  Pass(3000);
  EXPECT_TRUE(observer_.events().empty());

  // An empty device drops the states; the old limiter fires and finds none.
  controller_->OnMuteChanged(other, true);
  Pass(500);
  controller_->ResetDevice(AudioDeviceInfo());
  // Without a current state the write is dropped and the read gives the initial 0.
  controller_->SetVolume(0, 77);
  EXPECT_EQ(0u, controller_->GetVolume(0));
  Pass(3000);
  EXPECT_TRUE(observer_.events().empty());
}

// Direction 1 writes go to the microphone and direction 0 writes to the speaker, so each getter
// for the other direction keeps its initial value.
TEST_F(VolumeControllerTest, CacheWritesGoToTheirHomes) {
  controller_->ResetDevice(speaker_);
  controller_->ResetDevice(microphone_);
  controller_->SetVolume(1, 55);
  controller_->SetMute(0, true);
  const VolumeDBInfo db{-10, -40, 8, 1, -25.6f};
  controller_->SetVolumeDB(1, db);
  const DeviceBoostInfo boost{3, 0, 10, 1, true};
  controller_->SetDeviceBoostInfo(boost);
  controller_->SetApplicationVolume(70);
  controller_->SetApplicationMute(true);
  EXPECT_EQ(55u, controller_->GetVolume(1));
  EXPECT_EQ(0u, controller_->GetVolume(0));
  EXPECT_TRUE(controller_->IsMute(0));
  EXPECT_FALSE(controller_->IsMute(1));
  EXPECT_EQ(db, controller_->GetVolumeDB(1));
  EXPECT_EQ(VolumeDBInfo(), controller_->GetVolumeDB(0));
  EXPECT_EQ(boost, controller_->GetDeviceBoostInfo());
  EXPECT_EQ(70u, controller_->GetApplicationVolume());
  EXPECT_TRUE(controller_->GetApplicationMute());

  // Removed, the observer hears nothing more.
  controller_->RemoveObserver(&observer_);
  controller_->OnVolumeChanged(speaker_, 90);
  Pass(2000);
  EXPECT_TRUE(observer_.events().empty());
}

}  // namespace
}  // namespace tamrel::audio
