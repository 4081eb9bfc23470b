// The loopback recorder over the system's own screen-capture framework: it
// captures what the whole system plays, without the virtual plug-in device,
// by running one capture stream over the first display (a 2 x 2 picture
// nobody reads) that delivers the system audio as 48 kHz stereo float; its
// stream delegate converts each buffer to interleaved int16 for the data
// sink. Its own watchdog makes it rebuild the capture when the loopback goes
// silent.
//
// Start, Stop and the setters come from the owner's thread, which must have
// a task runner (the watchdog ticks there); a start blocks it up to 3 s for
// each of two completions. The abnormal handling and its rebuild run on the
// "tamrel_audio_api" queue, samples arrive on the "sck_audio_capturer" queue
// and a stream's stop on the framework's thread.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_LOOPBACK_RECORDER_SCK_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_LOOPBACK_RECORDER_SCK_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine2/audio_device2/audio_io_watchdog.h"
#include "audio/engine2/audio_device2/platform_audio_recorder.h"
#include "audio/engine2/audio_frame.h"
#include "platform/screen_capture/screen_capture_kit.h"

namespace tamrel::audio {

// What the stream delegate tells its client.
class ScreenCaptureAudioClient {
 public:
  // Interleaved int16, on the sample queue.
  virtual void OnScreenCaptureAudio(int32_t sample_rate, int32_t channels, const void* data,
                                    uint32_t bytes, uint32_t timestamp_ms) = 0;
  virtual void OnStreamStopped(screen_capture::SCStream* stream,
                               const std::optional<screen_capture::NSError>& error) = 0;

 protected:
  virtual ~ScreenCaptureAudioClient() = default;
};

// The capture stream's delegate and audio output: reads each audio buffer
// (non-interleaved 32-bit float) into its frame as interleaved int16 and
// hands it to the client. Methods are named after the framework's
// selectors. The sample queue's alone, but for its stop.
class Kelvora_SCStreamDelegateWrapper final : public screen_capture::SCStreamOutput,
                                              public screen_capture::SCStreamDelegate {
 public:
  static std::shared_ptr<Kelvora_SCStreamDelegateWrapper> InitWithClient(
      std::weak_ptr<ScreenCaptureAudioClient> client);

  // screen_capture::SCStreamOutput: audio buffers only.
  void StreamDidOutputSampleBufferOfType(screen_capture::SCStream* stream,
                                         const screen_capture::CMSampleBufferRef& sample_buffer,
                                         screen_capture::SCStreamOutputType type) override;
  // screen_capture::SCStreamDelegate:
  void StreamDidStopWithError(screen_capture::SCStream* stream,
                              const screen_capture::NSError& error) override;

  // The buffer's audio stream description, or null.
  static const AudioStreamBasicDescription* GetSampleBufferDescription(
      const screen_capture::CMSampleBuffer* sample_buffer);
  // Into frame(): false for a buffer that is not valid, has no description
  // or no data, not 32-bit samples, or less data than its samples need.
  bool ReadPCMDataFromSampleBuffer(const screen_capture::CMSampleBuffer* sample_buffer);
  // `num_samples` in all: channel c's lie at c * num_samples / channels.
  void ConvertNoninterleaveFloatToInterleavedS16WithChannelsNumSamples(const float* input,
                                                                       int16_t* output,
                                                                       int32_t channels,
                                                                       int64_t num_samples);

  const AudioFrame& frame() const { return *frame_; }

 private:
  explicit Kelvora_SCStreamDelegateWrapper(std::weak_ptr<ScreenCaptureAudioClient> client);

  const std::weak_ptr<ScreenCaptureAudioClient> client_;
  const std::unique_ptr<AudioFrame> frame_;
  std::vector<int16_t> channel_;  // one channel converted, before interleaving
};

class AudioLoopbackRecorderSCK final : public ScreenCaptureAudioClient,
                                       public PlatformAudioRecorder,
                                       public AudioIOWatchdogObserver {
 public:
  // A recorder with its weak self reference set.
  static std::shared_ptr<AudioLoopbackRecorderSCK> Create();
  ~AudioLoopbackRecorderSCK() override;

  // ScreenCaptureAudioClient:
  void OnScreenCaptureAudio(int32_t sample_rate, int32_t channels, const void* data,
                            uint32_t bytes, uint32_t timestamp_ms) override;
  void OnStreamStopped(screen_capture::SCStream* stream,
                       const std::optional<screen_capture::NSError>& error) override;

  // PlatformAudioRecorder:
  void Start() override { StartSystemAudioLoopback(); }
  void Stop() override { StopSystemAudioLoopback(); }
  // Capture state 1 or 2.
  bool IsStarted() override;
  // 0 no capture (or its start failed), 1 started, 2 audio received.
  int32_t GetCaptureState() override { return capture_state_.load(); }
  void SetDeviceInfo(const AudioIODeviceInfo& device) override;
  void SetDataSink(std::weak_ptr<AudioRecorderDataSink> sink) override;
  void SetObserver(std::weak_ptr<AudioRecorderObserver> observer) override;
  uint32_t GetHardwareDelayMs() override { return 0; }

  // AudioIOWatchdogObserver:
  void OnAudioIOAbnormal(const AudioIODeviceInfo& device, bool restart_allowed) override;
  void OnAudioIOEnergyConstant(const AudioIODeviceInfo&, bool) override {}

  void StartSystemAudioLoopback();
  void StopSystemAudioLoopback();

 private:
  AudioLoopbackRecorderSCK();

  // Under control_mutex_.
  bool StartCaptureSessionLocked();
  void StopStreamLocked();
  void HandleAbnormal(const AudioIODeviceInfo& device, bool restart_allowed);
  void ReportStartFailure(const std::string& text);
  AudioIODeviceInfo device() const;
  std::shared_ptr<AudioRecorderObserver> observer() const;

  std::weak_ptr<AudioLoopbackRecorderSCK> weak_self_;

  // Owner, audio API queue, sample queue and the framework's thread.
  mutable std::mutex mutex_;
  AudioIODeviceInfo device_;                        // under mutex_
  std::weak_ptr<AudioRecorderDataSink> data_sink_;  // under mutex_
  std::weak_ptr<AudioRecorderObserver> observer_;   // under mutex_
  std::shared_ptr<AudioIOWatchdog> watchdog_;       // under mutex_
  std::atomic<bool> started_{false};
  std::atomic<int32_t> capture_state_{0};

  // The capture: owner and audio API queue, one at a time.
  std::mutex control_mutex_;
  std::unique_ptr<screen_capture::SCStream> stream_;
  std::shared_ptr<screen_capture::DispatchQueue> sample_queue_;
  std::shared_ptr<Kelvora_SCStreamDelegateWrapper> delegate_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_LOOPBACK_RECORDER_SCK_H_
