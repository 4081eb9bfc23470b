// The platform recorder that captures a device's native input stream through
// a device IO procedure (no audio unit): it makes sure the application may
// use the microphone, checks that the input is interleaved 32-bit float
// linear PCM, converts each cycle to interleaved int16 for the data sink, and
// restarts the device IO when its watchdog reports the capture abnormal.
//
// Start, Stop and the setters come from the owner's thread, which must have
// a task runner (a permission answer and the watchdog's tick run there); the
// abnormal handling and its restart run on the "tamrel_audio_api" queue; the
// IO procedure runs on the device's IO thread.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_DEVICE_RECORDER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_DEVICE_RECORDER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/engine2/audio_device2/audio_io_watchdog.h"
#include "audio/engine2/audio_device2/platform_audio_recorder.h"
#include "audio/engine2/audio_frame.h"
#include "platform/audio_hw_sim/core_audio.h"

namespace tamrel::audio {

class AudioDeviceRecorder final : public PlatformAudioRecorder, public AudioIOWatchdogObserver {
 public:
  // A recorder with its weak self reference set.
  static std::shared_ptr<AudioDeviceRecorder> Create();
  ~AudioDeviceRecorder() override;

  // PlatformAudioRecorder:
  void Start() override;
  void Stop() override;
  bool IsStarted() override { return started_.load(); }
  int32_t GetCaptureState() override { return 0; }
  void SetDataSink(std::weak_ptr<AudioRecorderDataSink> sink) override;
  void SetObserver(std::weak_ptr<AudioRecorderObserver> observer) override;
  void SetDeviceInfo(const AudioIODeviceInfo& device) override;
  uint32_t GetHardwareDelayMs() override { return 0; }

  // AudioIOWatchdogObserver:
  void OnAudioIOAbnormal(const AudioIODeviceInfo& device, bool restart_allowed) override;
  void OnAudioIOEnergyConstant(const AudioIODeviceInfo&, bool) override {}

  // The device IO procedure; `client_data` is the recorder.
  static OSStatus IOProc(AudioObjectID device, const AudioTimeStamp* now,
                         const AudioBufferList* input, const AudioTimeStamp* input_time,
                         AudioBufferList* output, const AudioTimeStamp* output_time,
                         void* client_data);

 private:
  AudioDeviceRecorder();

  void OnPermission(bool granted);
  void ReportNoPermission();
  AudioDeviceResult StartRecording();
  // Under control_mutex_.
  AudioDeviceResult StartDeviceIOLocked();
  AudioDeviceResult StopDeviceIOLocked();
  AudioDeviceResult RestartLocked();
  void ReportStartError(AudioDeviceResult result);
  void HandleAbnormal(const AudioIODeviceInfo& device, bool restart_allowed);
  void OnCycle(const AudioBufferList* input);
  AudioIODeviceInfo device() const;
  std::shared_ptr<AudioRecorderObserver> observer() const;
  std::shared_ptr<AudioIOWatchdog> watchdog() const;
  void StopWatchdog();

  std::weak_ptr<AudioDeviceRecorder> weak_self_;

  // Owner, audio API queue and IO thread share these.
  mutable std::mutex mutex_;
  AudioIODeviceInfo device_;                        // under mutex_
  std::shared_ptr<AudioIOWatchdog> watchdog_;       // under mutex_
  std::weak_ptr<AudioRecorderObserver> observer_;   // under mutex_
  std::weak_ptr<AudioRecorderDataSink> data_sink_;  // under mutex_
  std::atomic<bool> started_{false};
  std::atomic<bool> start_requested_{false};
  // The stream format's, for the IO procedure.
  std::atomic<int32_t> sample_rate_{0};
  std::atomic<int32_t> channels_{0};

  // The device IO: owner and audio API queue, one at a time. Never taken by
  // the IO procedure, which a stop waits for.
  std::mutex control_mutex_;
  AudioObjectID device_id_ = 0;
  AudioDeviceIOProcID io_proc_id_ = nullptr;
  AudioStreamBasicDescription stream_format_{};

  // The IO procedure's alone; made on its first cycle.
  std::unique_ptr<AudioFrame> float_frame_;
  std::unique_ptr<AudioFrame> int16_frame_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_DEVICE_RECORDER_H_
