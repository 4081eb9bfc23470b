// Stand-ins for the speaker and microphone managers and the player and
// recorder wrappers they hand out, for tests of the audio device service.
//
// The managers keep a current device the test sets, remember the observers
// they are given (weakly) and raise events to them on the test's thread, and
// write every call as one line, e.g. "SetVolume 7 30" (operation, the id of
// the device passed, the value), so a test sees which manager was reached
// with which device; getters answer what the setters stored. The wrappers
// pass the platform operations on to a FakePlatformRecorder or
// FakePlatformPlayer and keep what the service asks of them. Any thread.
#ifndef TESTING_AUDIO_FAKE_AUDIO_DEVICE_MANAGERS_H_
#define TESTING_AUDIO_FAKE_AUDIO_DEVICE_MANAGERS_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine2/audio_device2/audio_device_managers.h"
#include "testing/audio/fake_platform_audio_io.h"

namespace tamrel::test {

class FakePlayerWrapper final : public audio::AudioPlayerCommonWrapper {
 public:
  FakePlayerWrapper() = default;
  ~FakePlayerWrapper() override;

  const std::shared_ptr<FakePlatformPlayer>& inner() const { return inner_; }
  // Every EnableIdleRun argument, in order.
  std::vector<bool> idle_runs() const;
  // How many EnableIdleRun calls came off the SDK main queue.
  int idle_runs_off_main_queue() const { return idle_runs_off_main_queue_.load(); }

  // audio::AudioPlayerCommonWrapper:
  void Start() override { inner_->Start(); }
  void Stop() override { inner_->Stop(); }
  bool IsStarted() override { return inner_->IsStarted(); }
  void SetDataSource(std::weak_ptr<audio::AudioPlayerDataSource> source) override;
  void SetObserver(std::weak_ptr<audio::AudioPlayerObserver> observer) override;
  void SetDeviceInfo(const audio::AudioIODeviceInfo& device) override;
  uint32_t GetHardwareDelayMs() override { return inner_->GetHardwareDelayMs(); }
  void EnableIdleRun(bool enable) override;

 private:
  const std::shared_ptr<FakePlatformPlayer> inner_ = std::make_shared<FakePlatformPlayer>();
  mutable std::mutex mutex_;  // guards idle_runs_
  std::vector<bool> idle_runs_;
  std::atomic<int> idle_runs_off_main_queue_{0};
};

// Start tells the start/stop listener after starting, Stop before stopping,
// as the real wrapper does.
class FakeRecorderWrapper final : public audio::AudioRecorderCommonWrapper {
 public:
  FakeRecorderWrapper() = default;
  ~FakeRecorderWrapper() override;

  const std::shared_ptr<FakePlatformRecorder>& inner() const { return inner_; }
  std::shared_ptr<audio::RecorderStartStopListener> listener() const;
  int set_listener_count() const { return set_listener_count_.load(); }

  // audio::AudioRecorderCommonWrapper:
  void Start() override;
  void Stop() override;
  bool IsStarted() override { return inner_->IsStarted(); }
  int32_t GetCaptureState() override { return inner_->GetCaptureState(); }
  void SetDataSink(std::weak_ptr<audio::AudioRecorderDataSink> sink) override;
  void SetObserver(std::weak_ptr<audio::AudioRecorderObserver> observer) override;
  void SetDeviceInfo(const audio::AudioIODeviceInfo& device) override;
  uint32_t GetHardwareDelayMs() override { return inner_->GetHardwareDelayMs(); }
  void SetStartStopListener(std::weak_ptr<audio::RecorderStartStopListener> listener) override;

 private:
  const std::shared_ptr<FakePlatformRecorder> inner_ = std::make_shared<FakePlatformRecorder>();
  std::atomic<int> set_listener_count_{0};
  mutable std::mutex mutex_;  // guards listener_
  std::weak_ptr<audio::RecorderStartStopListener> listener_;
};

// What both fake managers share: the current device, the observers, the
// call lines, the stored values and the operations both interfaces have.
template <typename Interface, typename Observer>
class FakeDeviceManager : public Interface {
 public:
  void SetCurrentDeviceForTest(const audio::AudioDeviceInfo& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = device;
  }
  // Calls `raise` with each observer still alive, on this thread.
  template <typename Raise>
  void RaiseToObservers(Raise raise) {
    std::vector<std::weak_ptr<Observer>> observers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      observers = observers_;
    }
    for (const std::weak_ptr<Observer>& weak : observers) {
      if (std::shared_ptr<Observer> observer = weak.lock())
        raise(*observer);
    }
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

  // Interface:
  void Init() override { Record("Init"); }
  void AddObserver(std::weak_ptr<Observer> observer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.push_back(std::move(observer));
    calls_.push_back("AddObserver");
  }
  void RemoveObserver(std::weak_ptr<Observer> observer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(observers_, [&observer](const std::weak_ptr<Observer>& entry) {
      return !entry.owner_before(observer) && !observer.owner_before(entry);
    });
  }
  std::vector<audio::AudioDeviceInfo> GetDeviceList() override { return {GetCurrentDevice()}; }
  void SetExpectedDevice(const audio::AudioDeviceInfo& device) override {
    Record("SetExpectedDevice " + device.id);
  }
  audio::AudioDeviceInfo GetCurrentDevice() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }
  void SetMute(const audio::AudioDeviceInfo& device, bool mute) override {
    Store("SetMute", device, &mute_, mute);
  }
  bool IsMute(const audio::AudioDeviceInfo& device) override {
    return Load("IsMute", device, &mute_);
  }
  void SetVolume(const audio::AudioDeviceInfo& device, uint32_t volume) override {
    Store("SetVolume", device, &volume_, volume);
  }
  uint32_t GetVolume(const audio::AudioDeviceInfo& device) override {
    return Load("GetVolume", device, &volume_);
  }

 protected:
  FakeDeviceManager() = default;
  ~FakeDeviceManager() override = default;

  // Writes "<name> <device id> <value>" and stores into `slot`.
  template <typename T>
  void Store(const char* name, const audio::AudioDeviceInfo& device, T* slot, T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::string(name) + " " + device.id + " " + ValueText(value));
    *slot = value;
  }
  // Writes "<name> <device id>" and answers `slot`.
  template <typename T>
  T Load(const char* name, const audio::AudioDeviceInfo& device, const T* slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::string(name) + " " + device.id);
    return *slot;
  }
  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;  // guards the members below and the stored values

 private:
  static std::string ValueText(bool value) { return value ? "true" : "false"; }
  static std::string ValueText(uint32_t value) { return std::to_string(value); }
  static std::string ValueText(float value) { return std::to_string(value); }

  audio::AudioDeviceInfo current_;
  std::vector<std::weak_ptr<Observer>> observers_;
  std::vector<std::string> calls_;
  uint32_t volume_ = 50;
  bool mute_ = false;
};

class FakeSpeakerManager final
    : public FakeDeviceManager<audio::AudioPlayerManager, audio::AudioSpeakerObserver> {
 public:
  FakeSpeakerManager();
  ~FakeSpeakerManager() override;

  const std::shared_ptr<FakePlayerWrapper>& player() const { return player_; }
  // Hands out `player` instead of the fake wrapper from now on.
  void SetPlayerForTest(std::shared_ptr<audio::AudioPlayerCommonWrapper> player);

  // audio::AudioPlayerManager:
  std::shared_ptr<audio::AudioPlayerCommonWrapper> GetPlayer() override;
  void SetApplicationPlayVolume(const audio::AudioDeviceInfo& device, uint32_t volume) override;
  uint32_t GetApplicationPlayVolume(const audio::AudioDeviceInfo& device) override;
  void SetApplicationPlayMuteState(const audio::AudioDeviceInfo& device, bool mute) override;
  bool GetApplicationPlayMuteState(const audio::AudioDeviceInfo& device) override;

 private:
  const std::shared_ptr<FakePlayerWrapper> player_ = std::make_shared<FakePlayerWrapper>();
  std::shared_ptr<audio::AudioPlayerCommonWrapper> handed_out_;  // guarded by mutex_
  uint32_t application_volume_ = 100;
  bool application_mute_ = false;
};

class FakeMicrophoneManager final
    : public FakeDeviceManager<audio::AudioRecorderManager, audio::AudioMicrophoneObserver> {
 public:
  FakeMicrophoneManager();
  ~FakeMicrophoneManager() override;

  const std::shared_ptr<FakeRecorderWrapper>& recorder() const { return recorder_; }
  // What GetVolumeDB answers next.
  void SetVolumeDBInfo(const audio::VolumeDBInfo& info);

  // audio::AudioRecorderManager:
  std::shared_ptr<audio::AudioRecorderCommonWrapper> GetRecorder() override { return recorder_; }
  void SetVolumeDB(const audio::AudioDeviceInfo& device, float db) override;
  audio::VolumeDBInfo GetVolumeDB(const audio::AudioDeviceInfo& device) override;
  void SetHardwareGainEnabled(const audio::AudioDeviceInfo& device, bool enabled) override;
  bool GetHardwareGainEnabled(const audio::AudioDeviceInfo& device) override;
  void SetDeviceBoostLevel(const audio::AudioDeviceInfo& device, std::optional<int32_t> step,
                           float level) override;
  audio::DeviceBoostInfo GetDeviceBoostInfo(const audio::AudioDeviceInfo& device) override;

 private:
  const std::shared_ptr<FakeRecorderWrapper> recorder_ = std::make_shared<FakeRecorderWrapper>();
  audio::VolumeDBInfo volume_db_;
  float set_db_ = 0.0f;
  bool hardware_gain_ = false;
  audio::DeviceBoostInfo boost_;
};

}  // namespace tamrel::test

#endif  // TESTING_AUDIO_FAKE_AUDIO_DEVICE_MANAGERS_H_
