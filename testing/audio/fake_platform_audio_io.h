// Stand-ins for the device layer's recorder and player, for tests of the
// code that drives them.
//
// FakePlatformRecorder delivers blocks of a generated signal (a sine by
// default) to its data sink, FakePlatformPlayer asks its data source for
// blocks and keeps what it receives; both name themselves by their address
// as the interface type, as the real devices do, and raise their events on
// the calling thread: Start reports OnStarted (or OnError when a failure is
// scripted), Stop reports OnStopped. Data moves when a test asks for it, or
// by the monotonic clock (a virtual one in most tests). Every operation may
// be called from any thread.
#ifndef TESTING_AUDIO_FAKE_PLATFORM_AUDIO_IO_H_
#define TESTING_AUDIO_FAKE_PLATFORM_AUDIO_IO_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/engine2/audio_device2/platform_audio_player.h"
#include "audio/engine2/audio_device2/platform_audio_recorder.h"
#include "audio/engine2/audio_records.h"
#include "platform/base/time/time.h"

namespace tamrel::test {

// The record a fake device reports as started: `source`, the rate and
// channels, and a device of `device_type` named "<name>".
audio::AudioIODeviceInfo FakeDeviceInfo(int32_t source, int32_t sample_rate, int32_t channels,
                                        int32_t device_type = audio::kAudioDeviceTypeLabBuiltIn,
                                        const std::string& name = "Built-in");

// The event side both fakes share: the start and stop reports, a scripted
// start failure, raised errors, interruptions and resumptions, and their
// counters. Any thread.
template <typename Observer>
class FakeDeviceEvents {
 public:
  // What OnStarted reports.
  void SetStartedDevice(const audio::AudioIODeviceInfo& device) {
    std::lock_guard<std::mutex> lock(events_mutex_);
    started_device_ = device;
  }
  // The next Start fails: OnError with `result` and `message`, not started.
  void FailNextStart(const audio::AudioDeviceResult& result, const std::string& message) {
    std::lock_guard<std::mutex> lock(events_mutex_);
    start_failure_.emplace(result, message);
  }
  // Whether Start and Stop report OnStarted and OnStopped (default true).
  void SetReportsStartStop(bool reports) {
    std::lock_guard<std::mutex> lock(events_mutex_);
    reports_start_stop_ = reports;
  }

  // Events to the observer, on the calling thread.
  void RaiseError(const audio::AudioDeviceResult& result, const std::string& message) {
    const audio::AudioIODeviceInfo device = started_device();
    if (std::shared_ptr<Observer> events = observer())
      events->OnError(result, message, device);
  }
  void Interrupt() {
    if (std::shared_ptr<Observer> events = observer())
      events->OnInterrupted();
  }
  void Resume() {
    if (std::shared_ptr<Observer> events = observer())
      events->OnResumed();
  }

  int start_count() const { return start_count_.load(); }
  int stop_count() const { return stop_count_.load(); }
  int set_observer_count() const { return set_observer_count_.load(); }

 protected:
  explicit FakeDeviceEvents(const audio::AudioIODeviceInfo& started_device)
      : started_device_(started_device) {}
  ~FakeDeviceEvents() = default;

  // Start: true when the device started (OnStarted reported unless turned
  // off), false after a scripted failure (OnError reported).
  bool StartDevice() {
    ++start_count_;
    std::optional<std::pair<audio::AudioDeviceResult, std::string>> failure;
    bool reports = false;
    {
      std::lock_guard<std::mutex> lock(events_mutex_);
      failure = std::exchange(start_failure_, std::nullopt);
      reports = reports_start_stop_;
    }
    const audio::AudioIODeviceInfo device = started_device();
    if (failure) {
      if (std::shared_ptr<Observer> events = observer())
        events->OnError(failure->first, failure->second, device);
      return false;
    }
    started_.store(true);
    if (reports) {
      if (std::shared_ptr<Observer> events = observer())
        events->OnStarted(device);
    }
    return true;
  }
  void StopDevice() {
    ++stop_count_;
    started_.store(false);
    bool reports = false;
    {
      std::lock_guard<std::mutex> lock(events_mutex_);
      reports = reports_start_stop_;
    }
    if (reports) {
      if (std::shared_ptr<Observer> events = observer())
        events->OnStopped();
    }
  }
  void StoreObserver(std::weak_ptr<Observer> observer) {
    ++set_observer_count_;
    std::lock_guard<std::mutex> lock(events_mutex_);
    observer_ = std::move(observer);
  }
  bool started() const { return started_.load(); }

 private:
  std::shared_ptr<Observer> observer() {
    std::lock_guard<std::mutex> lock(events_mutex_);
    return observer_.lock();
  }
  audio::AudioIODeviceInfo started_device() {
    std::lock_guard<std::mutex> lock(events_mutex_);
    return started_device_;
  }

  std::atomic<bool> started_{false};
  std::atomic<int> start_count_{0};
  std::atomic<int> stop_count_{0};
  std::atomic<int> set_observer_count_{0};
  std::mutex events_mutex_;  // guards the members below
  std::weak_ptr<Observer> observer_;
  audio::AudioIODeviceInfo started_device_;
  std::optional<std::pair<audio::AudioDeviceResult, std::string>> start_failure_;
  bool reports_start_stop_ = true;
};

class FakePlatformRecorder final : public audio::PlatformAudioRecorder,
                                   public FakeDeviceEvents<audio::AudioRecorderObserver> {
 public:
  // Blocks of `block_ms` of `channels` at `sample_rate`.
  FakePlatformRecorder(int32_t sample_rate = 48000, int32_t channels = 2, int32_t block_ms = 10);
  ~FakePlatformRecorder() override;

  // audio::PlatformAudioRecorder:
  void Start() override;
  void Stop() override;
  bool IsStarted() override { return started(); }
  int32_t GetCaptureState() override { return started() ? 1 : 0; }
  void SetDataSink(std::weak_ptr<audio::AudioRecorderDataSink> sink) override;
  void SetObserver(std::weak_ptr<audio::AudioRecorderObserver> observer) override;
  void SetDeviceInfo(const audio::AudioIODeviceInfo& device) override;
  uint32_t GetHardwareDelayMs() override { return delay_ms_.load(); }

  // OnStarted reports a built-in microphone at the recorder's rate and
  // channels unless the test sets another device.
  void SetHardwareDelayMs(uint32_t delay_ms) { delay_ms_.store(delay_ms); }
  // A sine of `frequency` Hz, its amplitude per channel (right used only
  // for stereo); the phase runs on across blocks.
  void SetSine(double frequency, int16_t left_amplitude, int16_t right_amplitude);
  // Fills each block instead of the sine: `frames` interleaved frames of
  // the recorder's channels, called on the delivering thread with the
  // recorder's lock held (so it must not call back into the recorder).
  // Null returns to the sine.
  using BlockSource = std::function<void(int16_t* block, int64_t frames, int32_t channels)>;
  void SetBlockSource(BlockSource source);
  // Timestamps given with each block: 0 (the default) asks the sink to stamp.
  void SetTimestamps(bool enabled);

  // Delivers `blocks` blocks now, on the calling thread, started or not.
  void Deliver(int blocks = 1);
  // While started, delivers the blocks the monotonic clock says are due
  // since Start or the last call; the count delivered.
  int DeliverDue();

  uint64_t identity() const;
  audio::AudioIODeviceInfo device_info() const;
  int set_data_sink_count() const { return set_data_sink_count_.load(); }
  // Blocks delivered so far.
  int64_t delivered_blocks() const { return delivered_blocks_.load(); }

 private:
  void FillBlockLocked(std::vector<int16_t>* block);

  const int32_t sample_rate_;
  const int32_t channels_;
  const int32_t block_ms_;

  std::atomic<uint32_t> delay_ms_{0};
  std::atomic<int> set_data_sink_count_{0};
  std::atomic<int64_t> delivered_blocks_{0};

  mutable std::mutex mutex_;  // guards the members below
  std::weak_ptr<audio::AudioRecorderDataSink> sink_;
  audio::AudioIODeviceInfo device_info_;
  BlockSource block_source_;
  double frequency_ = 1000.0;
  int16_t amplitude_[2] = {8000, 8000};
  int64_t sample_index_ = 0;
  bool timestamps_ = false;
  uint32_t next_timestamp_ = 1000;
  base::TimeTicks pumped_until_;

  // Serialises deliveries, so blocks reach the sink in order.
  std::mutex deliver_mutex_;
};

class FakePlatformPlayer final : public audio::PlatformAudioPlayer,
                                 public FakeDeviceEvents<audio::AudioPlayerObserver> {
 public:
  // Requests of `request_samples` samples per channel.
  FakePlatformPlayer(int32_t sample_rate = 48000, int32_t channels = 2,
                     int32_t request_samples = 480);
  ~FakePlatformPlayer() override;

  // audio::PlatformAudioPlayer:
  void Start() override;
  void Stop() override;
  bool IsStarted() override { return started(); }
  void SetDataSource(std::weak_ptr<audio::AudioPlayerDataSource> source) override;
  void SetObserver(std::weak_ptr<audio::AudioPlayerObserver> observer) override;
  void SetDeviceInfo(const audio::AudioIODeviceInfo& device) override;
  uint32_t GetHardwareDelayMs() override { return delay_ms_.load(); }

  void SetHardwareDelayMs(uint32_t delay_ms) { delay_ms_.store(delay_ms); }
  // The format of the following requests.
  void SetRequestFormat(int32_t sample_rate, int32_t channels, int32_t request_samples);
  void SetAsyncAllowed(bool allowed);

  // One request now, on the calling thread, started or not; the samples the
  // source wrote (also kept in received()). Without a source the buffer
  // stays as it was, filled with a marker value.
  std::vector<int16_t> Request();
  // While started, the requests the monotonic clock says are due since Start
  // or the last call; the count made.
  int RequestDue();

  // Every sample received so far, and a way to start over.
  std::vector<int16_t> received() const;
  void ClearReceived();

  uint64_t identity() const;
  int set_data_source_count() const { return set_data_source_count_.load(); }
  int64_t request_count() const { return request_count_.load(); }

  // What an unwritten buffer holds.
  static constexpr int16_t kUnwrittenSample = 0x5a5a;

 private:
  std::atomic<uint32_t> delay_ms_{0};
  std::atomic<int> set_data_source_count_{0};
  std::atomic<int64_t> request_count_{0};

  mutable std::mutex mutex_;  // guards the members below
  std::weak_ptr<audio::AudioPlayerDataSource> source_;
  audio::AudioIODeviceInfo device_info_;
  int32_t sample_rate_;
  int32_t channels_;
  int32_t request_samples_;
  bool async_allowed_ = false;
  std::vector<int16_t> received_;
  base::TimeTicks pumped_until_;

  std::mutex request_mutex_;
};

}  // namespace tamrel::test

#endif  // TESTING_AUDIO_FAKE_PLATFORM_AUDIO_IO_H_
