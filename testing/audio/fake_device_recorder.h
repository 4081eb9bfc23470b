// A device recorder for tests of code that records through a device IO
// procedure, the way the platform's device recorder does: Start opens an IO
// procedure on the device named by the record's id (decimal), each cycle's
// first input buffer (interleaved floats) is converted to 16-bit PCM and
// handed to the data sink with the device's nominal rate, timestamp 0 and
// identity 0, on the device's clock thread; Stop ends the procedure and
// waits out a cycle in flight. A record whose id is not a device number
// makes Start report OnError (-1, "Invalid device id=0").
//
// Control operations from one thread at a time; the sink on the clock thread.
#ifndef TESTING_AUDIO_FAKE_DEVICE_RECORDER_H_
#define TESTING_AUDIO_FAKE_DEVICE_RECORDER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/engine2/audio_device2/platform_audio_recorder.h"
#include "audio/engine2/audio_records.h"
#include "platform/audio_hw_sim/core_audio_types.h"

namespace tamrel::test {

class FakeDeviceRecorder final : public audio::PlatformAudioRecorder {
 public:
  FakeDeviceRecorder();
  ~FakeDeviceRecorder() override;
  FakeDeviceRecorder(const FakeDeviceRecorder&) = delete;
  FakeDeviceRecorder& operator=(const FakeDeviceRecorder&) = delete;

  // audio::PlatformAudioRecorder:
  void Start() override;
  void Stop() override;
  bool IsStarted() override { return started_.load(); }
  int32_t GetCaptureState() override { return 0; }
  void SetDataSink(std::weak_ptr<audio::AudioRecorderDataSink> sink) override;
  void SetObserver(std::weak_ptr<audio::AudioRecorderObserver> observer) override;
  void SetDeviceInfo(const audio::AudioIODeviceInfo& device) override;
  uint32_t GetHardwareDelayMs() override { return 0; }

  audio::AudioIODeviceInfo device_info() const;
  int start_count() const { return start_count_.load(); }
  int stop_count() const { return stop_count_.load(); }
  // Cycles handed to the sink so far.
  int64_t delivered_cycles() const { return delivered_cycles_.load(); }

 private:
  static OSStatus IOProc(AudioObjectID device, const AudioTimeStamp* now,
                         const AudioBufferList* input, const AudioTimeStamp* input_time,
                         AudioBufferList* output, const AudioTimeStamp* output_time,
                         void* client_data);
  void OnCycle(const AudioBufferList* input);
  void StopIO();

  std::atomic<bool> started_{false};
  std::atomic<int> start_count_{0};
  std::atomic<int> stop_count_{0};
  std::atomic<int64_t> delivered_cycles_{0};
  std::atomic<int32_t> sample_rate_{0};

  // The control thread's.
  AudioObjectID device_ = 0;
  AudioDeviceIOProcID proc_ = nullptr;

  std::vector<int16_t> pcm_;  // the clock thread's

  mutable std::mutex mutex_;  // guards the members below
  std::weak_ptr<audio::AudioRecorderDataSink> sink_;
  std::weak_ptr<audio::AudioRecorderObserver> observer_;
  audio::AudioIODeviceInfo device_info_;
};

}  // namespace tamrel::test

#endif  // TESTING_AUDIO_FAKE_DEVICE_RECORDER_H_
