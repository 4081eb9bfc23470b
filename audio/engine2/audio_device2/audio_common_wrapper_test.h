// The fixture of the common wrappers' tests: fake speaker and microphone
// managers installed, the owner's calls on the SDK main queue, events and
// restarts settled under the virtual clock, and recording observers and
// data ends on both sides.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_COMMON_WRAPPER_TEST_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_COMMON_WRAPPER_TEST_H_

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine2/audio_device2/audio_device_managers.h"
#include "audio/engine2/audio_device2/mac/platform_audio_makers.h"
#include "tamrel_base/main_queue.h"
#include "testing/audio/fake_audio_device_managers.h"
#include "testing/audio/fake_platform_audio_io.h"
#include "testing/audio_device/audio_device_test_support.h"

namespace tamrel::audio::test {

inline AudioDeviceInfo FakeDevice(const std::string& id, const std::string& name,
                                  int32_t direction) {
  AudioDeviceInfo device;
  device.id = id;
  device.name = name;
  device.direction = direction;
  device.type = kAudioDeviceTypeUsb;
  return device;
}

// What a recording observer heard, one text per event; any thread.
class EventLines {
 public:
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 protected:
  void Add(std::string event) {
    Edit([&event](std::vector<std::string>& events) { events.push_back(std::move(event)); });
  }
  template <typename Change>
  void Edit(Change change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(events_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// A captured log line's message: what follows the "[file:line]" head,
// without the line end.
inline std::string LoggedMessage(const std::string& line) {
  const size_t head_end = line.find(']', line.find(".cc:"));
  std::string message = line.substr(head_end + 1);
  if (!message.empty() && message.back() == '\n')
    message.pop_back();
  return message;
}

class CommonWrapperTest : public AudioDeviceLayerTest {
 protected:
  CommonWrapperTest() {
    SetAudioDeviceManagers(microphones_, speakers_);
    speakers_->SetCurrentDeviceForTest(FakeDevice("51", "Speaker A", 0));
    microphones_->SetCurrentDeviceForTest(FakeDevice("61", "Microphone A", 1));
  }
  ~CommonWrapperTest() override {
    SettleDeviceEvents();
    SetPlatformAudioMakers({});
    SetAudioDeviceManagers(nullptr, nullptr);
  }

  template <typename Task>
  auto OnMain(Task task) {
    return tamrel::test::RunOnQueue(*MainQueue(), std::move(task));
  }
  // Moves the clock and lets the queues catch up.
  void AdvanceMs(int64_t ms) {
    clock_.Advance(base::TimeDelta::FromMilliseconds(ms));
    SettleDeviceEvents();
  }
  // The fakes hand out these platform objects, counting how often.
  void InstallFakes() {
    PlatformAudioMakers makers;
    makers.audio_unit_player = [this] {
      ++player_makes_;
      return std::shared_ptr<PlatformAudioPlayer>(fake_player_);
    };
    makers.audio_unit_recorder = [this] {
      ++recorder_makes_;
      return std::shared_ptr<PlatformAudioRecorder>(fake_recorder_);
    };
    SetPlatformAudioMakers(std::move(makers));
  }

  tamrel::test::ScopedLogSinkCapture log_;
  const std::shared_ptr<tamrel::test::FakeSpeakerManager> speakers_ =
      std::make_shared<tamrel::test::FakeSpeakerManager>();
  const std::shared_ptr<tamrel::test::FakeMicrophoneManager> microphones_ =
      std::make_shared<tamrel::test::FakeMicrophoneManager>();
  const std::shared_ptr<tamrel::test::FakePlatformPlayer> fake_player_ =
      std::make_shared<tamrel::test::FakePlatformPlayer>();
  const std::shared_ptr<tamrel::test::FakePlatformRecorder> fake_recorder_ =
      std::make_shared<tamrel::test::FakePlatformRecorder>();
  std::atomic<int> player_makes_{0};
  std::atomic<int> recorder_makes_{0};
};

}  // namespace tamrel::audio::test

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_COMMON_WRAPPER_TEST_H_
