// The output audio unit wrapper: one HAL output audio unit bound to one
// device, moving interleaved int16 PCM of 1 or 2 channels at the device's
// nominal rate between the device and its clients (a playout sink, a record
// sink) through the unit's callbacks, watched by an AudioIOWatchdog that
// restarts the unit when its IO stalls.
//
// Threads: control operations (Start, Stop, the directions' starts and
// stops, SetDeviceInfo) come from the owner, on the "tamrel_audio_api" queue;
// the watchdog's reports are handled there too. The callbacks run on the
// unit's IO thread: the playout sink is taken under a try-lock of
// sink_mutex_ (silence when busy or gone), the record sink is read without
// a lock, so an owner sets it before capture starts. Observers hear errors on
// the thread that found them (the IO thread for render failures, the queue
// for start failures and abnormal devices).
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_UNIT_WRAPPER2_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_UNIT_WRAPPER2_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio/engine2/audio_device2/audio_io_watchdog.h"
#include "audio/engine2/audio_device2/mac/audio_buffer_list_holder.h"
#include "audio/engine2/audio_records.h"
#include "platform/audio_hw_sim/audio_unit.h"
#include "platform/base/time/time.h"
#include "tamrel_base/logger/interval_limiter.h"

namespace tamrel::audio {

class AudioUnitPlayoutSink {
 public:
  // Fills `bytes` of interleaved int16 at `buffer`.
  virtual void OnPlayoutData(int32_t sample_rate, int32_t channels, uint32_t bytes,
                             void* buffer) = 0;

 protected:
  virtual ~AudioUnitPlayoutSink() = default;
};

class AudioUnitRecordSink {
 public:
  virtual void OnRecordedData(int32_t sample_rate, int32_t channels, const void* data,
                              uint32_t bytes) = 0;

 protected:
  virtual ~AudioUnitRecordSink() = default;
};

class AudioUnitEventObserver {
 public:
  virtual void OnError(int32_t code, const AudioDeviceResult& result, const std::string& message,
                       const AudioIODeviceInfo& device) = 0;
  virtual void OnInterrupted() = 0;
  virtual void OnResumed() = 0;

 protected:
  virtual ~AudioUnitEventObserver() = default;
};

class AudioUnitWrapper2 : public AudioIOWatchdogObserver {
 public:
  // Unit states.
  static constexpr int32_t kNoUnit = 0;
  static constexpr int32_t kInitialized = 1;
  static constexpr int32_t kStarted = 2;

  ~AudioUnitWrapper2() override;
  AudioUnitWrapper2(const AudioUnitWrapper2&) = delete;
  AudioUnitWrapper2& operator=(const AudioUnitWrapper2&) = delete;

  // (Re)creates and starts the unit with these buses. A failed start leaves
  // no unit but a running watchdog, which retries it through a restart.
  AudioDeviceResult Start(bool enable_record, bool enable_playout);
  // Always succeeds; failures are only logged.
  AudioDeviceResult Stop();
  void Restart();
  AudioDeviceResult StartRecord(std::weak_ptr<AudioUnitRecordSink> sink,
                                std::weak_ptr<AudioUnitEventObserver> observer);
  AudioDeviceResult StopRecord();
  AudioDeviceResult StartPlayout(std::weak_ptr<AudioUnitPlayoutSink> sink,
                                 std::weak_ptr<AudioUnitEventObserver> observer);
  AudioDeviceResult StopPlayout();
  bool IsRecording() const;
  bool IsPlaying() const;
  bool IsPlayoutOnly() const;

  void SetDeviceInfo(const AudioIODeviceInfo& device);
  // After a start, with the device's actual rate and channels.
  AudioIODeviceInfo GetDeviceInfo() const;
  uint32_t GetInputLatencyMs() const { return input_latency_ms_.load(); }
  uint32_t GetOutputLatencyMs() const { return output_latency_ms_.load(); }
  // How long the last sink call of that direction took.
  base::TimeDelta GetRecordCallbackDuration() const;
  base::TimeDelta GetPlayoutCallbackDuration() const;

  // AudioIOWatchdogObserver:
  void OnAudioIOAbnormal(const AudioIODeviceInfo& device, bool restart_allowed) override;
  void OnAudioIOEnergyConstant(const AudioIODeviceInfo& device, bool restart_allowed) override;

  int32_t state_for_testing() const { return state_.load(); }
  std::mutex& sink_mutex_for_testing() { return sink_mutex_; }
  uint32_t capture_buffer_capacity_for_testing() const { return capture_buffer_->capacity(); }

 private:
  friend std::shared_ptr<AudioUnitWrapper2> MakeAudioUnitWrapper2();

  AudioUnitWrapper2();

  static OSStatus RenderCallback(void* ref, AudioUnitRenderActionFlags* flags,
                                 const AudioTimeStamp* stamp, UInt32 bus, UInt32 frames,
                                 AudioBufferList* data);
  static OSStatus InputCallback(void* ref, AudioUnitRenderActionFlags* flags,
                                const AudioTimeStamp* stamp, UInt32 bus, UInt32 frames,
                                AudioBufferList* data);
  void OnRender(AudioBufferList* data);
  OSStatus OnInput(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp, UInt32 bus,
                   UInt32 frames);
  void ReportRenderError(OSStatus status);

  AudioDeviceResult CreateAudioUnit(bool enable_record, bool enable_playout);
  AudioDeviceResult InitializeAudioUnit();
  void ReadDeviceFormat();
  void ReadLatencies();
  uint32_t DeviceId() const;
  void DropWatchdog();
  void HandleAbnormal(const AudioIODeviceInfo& device, bool restart_allowed);

  std::weak_ptr<AudioUnitWrapper2> weak_self_;

  std::mutex sink_mutex_;
  std::weak_ptr<AudioUnitRecordSink> record_sink_;
  std::weak_ptr<AudioUnitEventObserver> record_observer_;
  std::weak_ptr<AudioUnitPlayoutSink> playout_sink_;          // under sink_mutex_
  std::weak_ptr<AudioUnitEventObserver> playout_observer_;    // under sink_mutex_
  std::atomic<bool> record_enabled_{false};
  std::atomic<bool> playout_enabled_{false};

  // Written by the control sequence; a render failure reads it on the IO
  // thread. The callbacks take the running unit's rate and channels from
  // io_rate_ and io_channels_.
  mutable std::mutex device_mutex_;
  AudioIODeviceInfo device_;
  std::atomic<int32_t> io_rate_{0};
  std::atomic<int32_t> io_channels_{0};
  std::atomic<AudioUnit> unit_{nullptr};
  std::atomic<int32_t> state_{kNoUnit};
  std::atomic<bool> record_started_{false};
  std::shared_ptr<AudioIOWatchdog> watchdog_;  // replaced only while no unit runs

  // The IO thread's.
  std::unique_ptr<AudioBufferListHolder> capture_buffer_;
  IntervalLimiter render_error_limiter_;
  bool render_error_reported_ = false;

  std::atomic<uint32_t> input_latency_ms_{0};
  std::atomic<uint32_t> output_latency_ms_{0};
  std::atomic<int64_t> record_callback_us_{0};
  std::atomic<int64_t> playout_callback_us_{0};
};

// A wrapper with its weak self reference set.
std::shared_ptr<AudioUnitWrapper2> MakeAudioUnitWrapper2();

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_UNIT_WRAPPER2_H_
