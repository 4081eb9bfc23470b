// Records what the computer plays through the virtual audio device "PEMZ
// Audio Device" of the system's own plug-in: while it runs, the device's
// output side (the virtual speaker) is the system default output, so every
// application plays into it, and an inner device recorder captures its input
// side (the virtual microphone), which returns what was played. The captured
// PCM goes unchanged to the data sink (the audio IO service's loopback
// endpoint) and, cut into 20 ms frames, into a "kSystemLoopbackPlayout" track
// that the audio IO service plays as an input track, so the sound is still
// heard on the real output. Stop gives the default output back. When the
// virtual device is missing, the plug-in installer runs first.
//
// Errors reach the observer as OnError with the text "start system loopback
// device failed" and these codes: -17 the virtual device could not be made
// the default output, -18 no permission to install the plug-in, -19 the
// installation failed, -20 installed but a restart is needed or the device is
// still missing.
//
// Threads: made, started and stopped on one thread; the task runner of the
// making thread, when it has one, receives installation results and the
// default-device events (event 19 of the audio listeners), and the retries
// of the default output run on the thread that began them. The playout track
// is attached and detached on the SDK main queue; captured data arrive on the
// inner recorder's capture thread.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_LOOPBACK_RECORDER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_LOOPBACK_RECORDER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio/engine2/audio_device2/mac/audio_plugin_installer.h"
#include "audio/engine2/audio_device2/mac/default_output_device_setter.h"
#include "audio/engine2/audio_device2/platform_audio_recorder.h"
#include "audio/engine2/audio_frame_slicer.h"
#include "audio/engine2/audio_records.h"
#include "audio/engine2/audio_track.h"
#include "platform/base/task/single_thread_task_runner.h"

namespace tamrel::audio {

class AudioLoopbackRecorder final : public PlatformAudioRecorder,
                                    public AudioRecorderDataSink,
                                    public AudioRecorderObserver {
 public:
  static constexpr int32_t kTrackMaxCacheMs = 120;
  static constexpr int32_t kFrameMs = 20;

  // Codes reported through OnError.
  static constexpr int64_t kSetDefaultOutputFailed = -17;
  static constexpr int64_t kNoInstallPermission = -18;
  static constexpr int64_t kInstallFailed = -19;
  static constexpr int64_t kInstalledNotUsable = -20;

  // A recorder with its self reference set and its installer made.
  static std::shared_ptr<AudioLoopbackRecorder> Create();

  ~AudioLoopbackRecorder() override;
  AudioLoopbackRecorder(const AudioLoopbackRecorder&) = delete;
  AudioLoopbackRecorder& operator=(const AudioLoopbackRecorder&) = delete;

  // PlatformAudioRecorder:
  void Start() override;
  void Stop() override;
  bool IsStarted() override { return started_.load(); }
  int32_t GetCaptureState() override { return 0; }
  void SetDataSink(std::weak_ptr<AudioRecorderDataSink> sink) override;
  void SetObserver(std::weak_ptr<AudioRecorderObserver> observer) override;
  void SetDeviceInfo(const AudioIODeviceInfo& device) override;
  uint32_t GetHardwareDelayMs() override { return 0; }

  // AudioRecorderDataSink, from the inner recorder's capture thread.
  void OnCapturedData(int32_t sample_rate, int32_t channels, const void* data, int64_t bytes,
                      uint32_t timestamp_ms, uint64_t identity) override;

  // AudioRecorderObserver, from the inner recorder; only errors are passed on.
  void OnError(const AudioDeviceResult& result, const std::string& message,
               const AudioIODeviceInfo& device) override;
  void OnInterrupted() override {}
  void OnResumed() override {}
  void OnStarted(const AudioIODeviceInfo& /*device*/) override {}
  void OnStopped() override {}

  // The output side of the virtual device whose input side is `microphone`:
  // the device itself when its output carries the same name, else the first
  // device whose output has that name; 0 when there is none.
  static uint32_t GetVirtualSpeakerId(uint32_t microphone);

  // Tests: the track the captured audio is played from, the endpoint record
  // and the recorder inside.
  const std::shared_ptr<AudioTrack>& playout_track() const { return playout_track_; }
  AudioIODeviceInfo io_info() const;
  std::shared_ptr<PlatformAudioRecorder> inner_recorder() const;
  bool running() const { return running_.load(); }

 private:
  AudioLoopbackRecorder();

  void RegisterDefaultDeviceListener();
  // Finds the virtual microphone and names it in io_info_.
  bool FindVirtualDevice();
  AudioDeviceResult StartWithVirtualDevice();
  void OnDefaultOutputSet(uint32_t device, bool ok);
  void OnPluginInstallResult(int32_t result);
  void ReportLoopbackError(int64_t code, const std::string& detail);
  // Event 19: a default device changed to `device`.
  void OnDefaultDeviceChanged(const AudioDeviceInfo& device);
  void RetargetDefaultOutput(const AudioDeviceInfo& device);
  void AttachPlayoutTrack();
  std::shared_ptr<AudioRecorderDataSink> data_sink();
  std::shared_ptr<AudioRecorderObserver> observer();

  std::weak_ptr<AudioLoopbackRecorder> weak_self_;
  const base::scoped_refptr<base::SingleThreadTaskRunner> runner_;
  std::shared_ptr<PlatformAudioRecorder> inner_recorder_;  // guarded by mutex_
  std::unique_ptr<AudioPluginInstaller> installer_;
  AudioIODeviceInfo io_info_;                       // guarded by mutex_
  std::weak_ptr<AudioRecorderDataSink> data_sink_;  // guarded by mutex_
  std::weak_ptr<AudioRecorderObserver> observer_;   // guarded by mutex_
  DefaultOutputDeviceSetter setter_;
  std::atomic<bool> started_{false};
  std::atomic<bool> running_{false};  // the inner recorder was started
  std::atomic<bool> installing_{false};
  std::atomic<bool> listener_registered_{false};
  // The virtual speaker made the default output; 0 before a start found it.
  std::atomic<uint32_t> speaker_id_{0};
  const std::shared_ptr<AudioTrack> playout_track_;
  std::shared_ptr<AudioFrameSlicer> slicer_;  // capture thread only

  mutable std::mutex mutex_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_LOOPBACK_RECORDER_H_
