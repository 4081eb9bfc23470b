/*
 * Tests drive AudioDeviceEventMonitor against the simulated hardware `hw_` of the test base. SetUp
 * makes and starts the monitor on the audio API queue and discards the events that produces. Each
 * test then changes the hardware or calls the monitor, lets the events settle, and compares the
 * strings RecordingMonitorObserver built from its callbacks. TearDown destroys the monitor on that
 * queue and checks that every callback arrived on it.
 */
#include "audio/engine2/audio_device2/mac/audio_device_event_monitor.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_hw_sim/hardware.h"
#include "testing/audio_device/audio_device_test_support.h"
#include "testing/base/run_until_idle.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using audio_hw_sim::DeviceConfig;
using test::AudioApiQueue;
using test::CountLinesWith;
using test::kInputScope;
using test::kOutputScope;
using test::RunOnAudioApiQueue;
using test::SettleDeviceEvents;

// Gives "name/in" or "name/out" per record, comma-joined. A duplex device named USB gives
// "USB/in,USB/out"; an empty list gives "".
std::string DescribeRecords(const std::vector<CoreAudioDevice>& devices) {
  std::string text;
  for (const CoreAudioDevice& device : devices) {
    text += (text.empty() ? "" : ",") + device.name() + (device.IsInput() ? "/in" : "/out");
  }
  return text;
}

// Records the monitor's events, and whether each came on the API queue.
class RecordingMonitorObserver : public AudioDeviceEventMonitorObserver {
 public:
  void OnDevicesAdded(const std::vector<CoreAudioDevice>& devices) override {
    Add("added " + DescribeRecords(devices));
  }
  void OnDevicesRemoved(const std::vector<CoreAudioDevice>& devices) override {
    Add("removed " + DescribeRecords(devices));
  }
  void OnSampleRateChanged(uint32_t id) override { Add("rate " + std::to_string(id)); }
  void OnMuteChanged(uint32_t id, int32_t direction) override {
    Add("mute " + std::to_string(id) + "/" + std::to_string(direction));
  }
  void OnVolumeChanged(uint32_t id, int32_t direction, uint32_t volume) override {
    Add("volume " + std::to_string(id) + "/" + std::to_string(direction) + " = " +
        std::to_string(volume));
  }
  void OnDefaultOutputChanged(uint32_t id) override { Add("default out " + std::to_string(id)); }
  void OnDefaultInputChanged(uint32_t id) override { Add("default in " + std::to_string(id)); }

  // Hands back the events so far and leaves the list empty, so each check sees only the events
  // since the previous take.
  std::vector<std::string> TakeEvents() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  bool all_on_api_queue() {
    std::lock_guard lock(mutex_);
    return all_on_api_queue_;
  }

 private:
  void Add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    // Sticky: one callback off the API queue keeps this false for the rest of the test.
    all_on_api_queue_ = all_on_api_queue_ && AudioApiQueue()->RunsTasksInCurrentSequence();
  }

  std::mutex mutex_;
  std::vector<std::string> events_;
  bool all_on_api_queue_ = true;
};

class AudioDeviceEventMonitorTest : public test::AudioDeviceLayerTest {
 protected:
  void SetUp() override {
    // The monitor must be made, started and destroyed on the API queue; the returned pointer is
    // the only owner.
    monitor_ = RunOnAudioApiQueue([this] {
      auto monitor = std::make_shared<AudioDeviceEventMonitor>(observer_);
      monitor->StartDeviceListMonitoring();
      return monitor;
    });
    SettleDeviceEvents();
    observer_->TakeEvents();
  }
  // The reset runs on the queue; settling afterwards lets late notifications arrive before the
  // thread check.
  void TearDown() override {
    RunOnAudioApiQueue([this] { monitor_.reset(); });
    SettleDeviceEvents();
    EXPECT_TRUE(observer_->all_on_api_queue());
  }

  std::shared_ptr<RecordingMonitorObserver> observer_ =
      std::make_shared<RecordingMonitorObserver>();
  std::shared_ptr<AudioDeviceEventMonitor> monitor_;
  const AudioObjectID speakers_ = built_in_;
};

TEST_F(AudioDeviceEventMonitorTest, DeviceZeroWarnsThreeTimesYetIsPolled) {
  tamrel::test::ScopedLogSinkCapture capture;
  RunOnAudioApiQueue([this] { monitor_->AddDevice(0, 1); });
  EXPECT_EQ(3u, CountLinesWith(capture, "[audio_log][audio-device]Invalid device. "));
  // Id 0 adds no listener but still gets a volume watch, so the poll starts.
  RunOnAudioApiQueue([this] {
    EXPECT_EQ(3u, monitor_->listeners().size());  // the system object's three
    EXPECT_EQ(1u, monitor_->volume_watches().size());
    EXPECT_TRUE(monitor_->IsPolling());
  });
}

TEST_F(AudioDeviceEventMonitorTest, SameDeviceTwiceKeepsOneSetOfListenersAndOneWatch) {
  tamrel::test::ScopedLogSinkCapture capture;
  RunOnAudioApiQueue([this] {
    monitor_->AddDevice(speakers_, 1);
    monitor_->AddDevice(speakers_, 1);
    // Three system listeners plus rate, input mute and input data source. The second call logs
    // "Exist listener" for each of the three and adds nothing.
    EXPECT_EQ(6u, monitor_->listeners().size());
    EXPECT_EQ(1u, monitor_->volume_watches().size());
  });
  EXPECT_EQ(3u, CountLinesWith(capture, "Exist listener. PropertyListener device=" +
                                            std::to_string(speakers_) + " property="));
  EXPECT_EQ(1u, CountLinesWith(capture, "property=1853059700"));  // 'nsrt'
  RunOnAudioApiQueue([this] {
    // Direction 0 adds only output mute and output data source: 6 + 2 = 8.
    monitor_->AddDevice(speakers_, 0);
    EXPECT_EQ(8u, monitor_->listeners().size());  // the rate listener is shared
    monitor_->RemoveDevice(speakers_, 1);
    // The direction 0 watch remains, so the poll keeps running until the last watch goes.
    EXPECT_TRUE(monitor_->IsPolling());
    monitor_->RemoveDevice(speakers_, 0);
    EXPECT_FALSE(monitor_->IsPolling());
    EXPECT_TRUE(monitor_->volume_watches().empty());
  });
  // The second removal of the shared rate listener fails and says so.
  EXPECT_EQ(1u, CountLinesWith(capture, "Failed to remove property listener. PropertyListener"));
  // Both removals are done, so only the system object's three listeners are left.
  RunOnAudioApiQueue([this] { EXPECT_EQ(3u, monitor_->listeners().size()); });
}

TEST_F(AudioDeviceEventMonitorTest, DeviceListChangesAreDiffedRemovedBeforeAdded) {
  // Told of a change that changed nothing: nothing to report.
  hw_.Notify(kAudioObjectSystemObject,
             {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0});
  SettleDeviceEvents();
  EXPECT_TRUE(observer_->TakeEvents().empty());

  // A real addition yields one "added" event listing both directions of the duplex device.
  const AudioObjectID usb =
      hw_.AddDevice(DeviceConfig::Duplex("USB", "usb", kAudioDeviceTransportTypeUSB));
  SettleDeviceEvents();
  EXPECT_EQ((std::vector<std::string>{"added USB/in,USB/out"}), observer_->TakeEvents());

  // Unplug and add reach the monitor as one notification, and the diff still reports removals
  // first.
  hw_.BeginCoalescing();
  hw_.UnplugDevice(usb);
  hw_.AddDevice(DeviceConfig::Output("HDMI", "hdmi", kAudioDeviceTransportTypeHDMI));
  hw_.EndCoalescing();
  SettleDeviceEvents();
  EXPECT_EQ((std::vector<std::string>{"removed USB/in,USB/out", "added HDMI/out"}),
            observer_->TakeEvents());
}

TEST_F(AudioDeviceEventMonitorTest, HeadphonesInTheJackReplaceTheOutputRecord) {
  RunOnAudioApiQueue([this] { monitor_->AddDevice(speakers_, 0); });
  // A data source change on a monitored output replaces its record: removed, then added under the
  // same name.
  hw_.SetDataSource(speakers_, kOutputScope, audio_hw_sim::kDataSourceHeadphones);
  SettleDeviceEvents();
  EXPECT_EQ((std::vector<std::string>{"removed Built-in/out", "added Built-in/out"}),
            observer_->TakeEvents());
}

TEST_F(AudioDeviceEventMonitorTest, MuteRateAndDefaultChangesAreClassified) {
  const AudioObjectID usb =
      hw_.AddDevice(DeviceConfig::Duplex("USB", "usb", kAudioDeviceTransportTypeUSB));
  RunOnAudioApiQueue([&] {
    monitor_->AddDevice(usb, 1);
    monitor_->AddDevice(usb, 0);
  });
  SettleDeviceEvents();
  observer_->TakeEvents();
  const std::string id = std::to_string(usb);
  hw_.SetMute(usb, kInputScope, 0, true);
  hw_.SetMute(usb, kOutputScope, 0, true);
  hw_.SetSampleRate(usb, 44100);
  // The defaults are listened to on the system object, so they are reported without AddDevice.
  hw_.SetDefaultDevice(kOutputScope, usb);
  hw_.SetDefaultDevice(kInputScope, usb);
  SettleDeviceEvents();
  EXPECT_EQ((std::vector<std::string>{"mute " + id + "/1", "mute " + id + "/0", "rate " + id,
                                      "default out " + id, "default in " + id}),
            observer_->TakeEvents());
}

TEST_F(AudioDeviceEventMonitorTest, VolumeIsPolledEveryTwoSeconds) {
  RunOnAudioApiQueue([this] { monitor_->AddDevice(speakers_, 0); });
  // Advances the test clock and runs the API queue until idle, so every timer tick now due fires.
  auto poll_after = [&](base::TimeDelta delta) {
    clock_.Advance(delta);
    base::test::RunUntilIdle(AudioApiQueue()->GetTaskRunner());
  };
  // Changed and changed back between two polls: nothing.
  hw_.SetVolume(speakers_, kOutputScope, 0, 0.8f);
  // The poll samples only at ticks, so a value set and set back between ticks is never seen.
  hw_.SetVolume(speakers_, kOutputScope, 0, 0.5f);
  poll_after(base::TimeDelta::FromSeconds(2));
  EXPECT_TRUE(observer_->TakeEvents().empty());

  hw_.SetVolume(speakers_, kOutputScope, 0, 0.8f);
  // The tick falls 2 s after the previous one: 3999 ms in nothing fires, 4000 ms fires. The 0.8
  // reads as 80 on the 0..100 scale.
  poll_after(base::TimeDelta::FromMilliseconds(1999));
  EXPECT_TRUE(observer_->TakeEvents().empty());
  poll_after(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ((std::vector<std::string>{"volume " + std::to_string(speakers_) + "/0 = 80"}),
            observer_->TakeEvents());
  // last_volume now holds 80, so an unchanged value is not reported again.
  poll_after(base::TimeDelta::FromSeconds(2));
  EXPECT_TRUE(observer_->TakeEvents().empty());
}

TEST_F(AudioDeviceEventMonitorTest, FailingRegistrationsAreLoggedAndNotKept) {
  tamrel::test::ScopedLogSinkCapture capture;
  RunOnAudioApiQueue([this] {
    // A listener on object 4242 fails to register; it is logged with its status and not kept, so
    // the count stays at 3.
    monitor_->AddPropertyListener(
        {4242, {kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput, 0}});
    EXPECT_EQ(3u, monitor_->listeners().size());
  });
  EXPECT_EQ(1u, CountLinesWith(capture,
                               "Failed to add property listener. PropertyListener "
                               "device=4242 property=1836414053 code=560947818"));
}

// The audio system may deliver a notification it queued before the listener
// went; by then the monitor is gone. AddressSanitizer watches.
TEST_F(AudioDeviceEventMonitorTest, LateNotificationAfterTheMonitorIsGoneIsDropped) {
  RunOnAudioApiQueue([this] { monitor_->AddDevice(speakers_, 0); });
  hw_.SetLateDelivery(true);
  hw_.PauseNotifications();
  hw_.SetMute(speakers_, kOutputScope, 0, true);
  hw_.AddDevice(DeviceConfig::Output("Late", "late", kAudioDeviceTransportTypeUSB));
  // The mute change and the device addition stay queued until after the monitor is gone. The token
  // then finds no monitor and no event comes.
  RunOnAudioApiQueue([this] { monitor_.reset(); });
  hw_.ResumeNotifications();
  SettleDeviceEvents();
  EXPECT_TRUE(observer_->TakeEvents().empty());
}

}  // namespace
}  // namespace tamrel::audio
