// Test support for the audio device layer: a recording observer of the
// system audio API and a wait that lets device events travel through the
// simulated hardware's notification thread, the "tamrel_audio_api" queue and
// the SDK main queue.
#ifndef TESTING_AUDIO_DEVICE_AUDIO_DEVICE_TEST_SUPPORT_H_
#define TESTING_AUDIO_DEVICE_AUDIO_DEVICE_TEST_SUPPORT_H_

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_device2/audio_system_api.h"
#include "audio/engine2/audio_device2/mac/core_audio_device.h"
#include "audio/engine2/audio_device2/platform_audio_recorder.h"
#include "platform/audio_hw_sim/core_audio_types.h"
#include "platform/audio_hw_sim/hardware.h"
#include "platform/base/threading/platform_thread.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/run_on_queue.h"

namespace tamrel::audio::test {

inline constexpr AudioObjectPropertyScope kInputScope = kAudioObjectPropertyScopeInput;
inline constexpr AudioObjectPropertyScope kOutputScope = kAudioObjectPropertyScopeOutput;

// The "tamrel_audio_api" queue (business id 100).
std::shared_ptr<DispatchQueue> AudioApiQueue();

// Runs `task` on the audio API queue and waits for its result.
template <typename Task>
auto RunOnAudioApiQueue(Task task) {
  return tamrel::test::RunOnQueue(*AudioApiQueue(), std::move(task));
}

// Waits until the notifications queued so far have been delivered and the
// audio API queue and the SDK main queue have nothing due; a few rounds, so
// that work each posts to the other is done too.
void SettleDeviceEvents();

// A device record naming the device `id` in `direction`.
AudioDeviceInfo DeviceInfo(AudioObjectID id, int32_t direction);

// Lines of `capture` that contain `text`.
size_t CountLinesWith(const tamrel::test::ScopedLogSinkCapture& capture, const std::string& text);

// A machine with one duplex built-in device ("Built-in", the default of both
// sides, its output on the internal speaker), empty sound-card lists and a
// virtual clock; the simulated hardware is reset afterwards.
class AudioDeviceLayerTest : public ::testing::Test {
 protected:
  AudioDeviceLayerTest() {
    SetSoundcardListSourceForTesting([](uint32_t) { return std::vector<std::string>(); });
    hw_.Reset();
    hw_.RemoveAllDevices();
    audio_hw_sim::DeviceConfig built_in = audio_hw_sim::DeviceConfig::Duplex(
        "Built-in", "BuiltInDevice", kAudioDeviceTransportTypeBuiltIn);
    built_in.output_data_source = audio_hw_sim::kDataSourceInternalSpeaker;
    built_in_ = hw_.AddDevice(built_in);
  }
  ~AudioDeviceLayerTest() override {
    hw_.Reset();
    SetSoundcardListSourceForTesting(nullptr);
  }

  base::test::ScopedVirtualClock clock_;
  audio_hw_sim::Hardware& hw_ = audio_hw_sim::Hardware::Get();
  AudioObjectID built_in_ = 0;
};

// What an owner (the audio IO service) hears from a platform player or
// recorder, with whether it came on the SDK main queue. `Observer` is AudioPlayerObserver or
// AudioRecorderObserver.
template <typename Observer>
class RecordingWrapperObserver : public Observer {
 public:
  struct Error {
    AudioDeviceResult result;
    std::string message;
    AudioIODeviceInfo device;
    bool on_main_queue;
  };
  void OnError(const AudioDeviceResult& result, const std::string& message,
               const AudioIODeviceInfo& device) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back({result, message, device, MainQueue()->RunsTasksInCurrentSequence()});
  }
  void OnInterrupted() override { Add("interrupted"); }
  void OnResumed() override { Add("resumed"); }
  void OnStarted(const AudioIODeviceInfo& device) override {
    std::lock_guard<std::mutex> lock(mutex_);
    started_.push_back(device);
  }
  void OnStopped() override { Add("stopped"); }

  std::vector<Error> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  std::vector<AudioIODeviceInfo> started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  // "interrupted", "resumed" and "stopped", in order, with whether each
  // came on the SDK main queue ("@main").
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const auto& e) {
      return e.rfind(event, 0) == 0;
    }));
  }

 private:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MainQueue()->RunsTasksInCurrentSequence())
      event += "@main";
    events_.push_back(std::move(event));
  }

  std::mutex mutex_;
  std::vector<Error> errors_;
  std::vector<AudioIODeviceInfo> started_;
  std::vector<std::string> events_;
};

// What a test's capture sink keeps: the int16 samples, the format, the last
// time stamp and identity they came with, and how many calls. Any thread.
class CaptureKeeper {
 public:
  void Keep(int32_t sample_rate, int32_t channels, const void* data, size_t bytes,
            uint32_t timestamp_ms = 0, uint64_t identity = 0);
  std::vector<int16_t> samples() const;
  std::pair<int32_t, int32_t> format() const;
  uint32_t timestamp_ms() const;
  uint64_t identity() const;
  int calls() const;
  // Waits until Keep has run `calls` times in all; false when that did not
  // happen within 30 s of real time (a stuck capture).
  bool WaitForCalls(int calls) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable kept_;
  std::vector<int16_t> samples_;
  std::pair<int32_t, int32_t> format_;
  uint32_t timestamp_ms_ = 0;
  uint64_t identity_ = 0;
  int calls_ = 0;
};

// A recorder's data sink that keeps what it hears.
class KeepingDataSink : public AudioRecorderDataSink, public CaptureKeeper {
 public:
  void OnCapturedData(int32_t sample_rate, int32_t channels, const void* data, int64_t bytes,
                      uint32_t timestamp_ms, uint64_t identity) override {
    Keep(sample_rate, channels, data, static_cast<size_t>(bytes), timestamp_ms, identity);
  }
};

// Moves the virtual clock period by period (512 frames at 48 kHz) for the
// audio unit made last, waiting for the machine to have passed each period.
class UnitPeriodRunner {
 public:
  explicit UnitPeriodRunner(base::test::ScopedVirtualClock& clock) : clock_(clock) {}

  // The unit made last started just now: its periods count from here.
  void Started();
  void Run(int64_t periods);

 private:
  base::test::ScopedVirtualClock& clock_;
  int unit_ = 0;
  base::TimeTicks origin_;
  int64_t periods_ = 0;
};

// Records every event as one line of text, e.g. "added 42 USB in/1 type 6
// default", with the thread it came on. Any thread.
class RecordingSystemApiObserver : public AudioSystemApiObserver {
 public:
  void OnVolumeChanged(const std::optional<AudioDeviceInfo>& device, int32_t volume) override;
  void OnMuteChanged(const std::optional<AudioDeviceInfo>& device, bool mute) override;
  void OnAudioRouteChanged(int32_t previous_route, int32_t new_route) override;
  void OnVolumeTypeChanged(int32_t volume_type) override;
  void OnDeviceAdded(const AudioDeviceInfo& device) override;
  void OnDeviceRemoved(const AudioDeviceInfo& device) override;
  void OnDefaultDeviceChanged(const AudioDeviceInfo& device) override;
  void OnApplicationVolumeChanged(const AudioDeviceInfo& device, uint32_t volume,
                                  bool mute) override;
  void OnDeviceBoostInfoChanged(const AudioDeviceInfo& device,
                                const DeviceBoostInfo& boost) override;
  void OnSampleRateChanged(const AudioDeviceInfo& device, uint32_t sample_rate) override;

  std::vector<std::string> events();
  // Threads the events came on, in order.
  std::vector<base::PlatformThreadId> threads();
  void Clear();

  // "<id> <name>/<direction> type <type>[ default]", or "none".
  static std::string Describe(const std::optional<AudioDeviceInfo>& device);

 private:
  void Add(std::string event);

  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<base::PlatformThreadId> threads_;
};

}  // namespace tamrel::audio::test

#endif  // TESTING_AUDIO_DEVICE_AUDIO_DEVICE_TEST_SUPPORT_H_
