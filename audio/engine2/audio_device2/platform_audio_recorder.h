// The platform recorder: the device layer's microphone (and loopback)
// capture object, and the two interfaces through which it reaches its owner,
// the data sink that takes the captured PCM and the observer of its events.
//
// Owners (the audio IO service, the recorder wrapper, the loopback recorder)
// hold recorders by std::shared_ptr and hand them the sink and the observer
// as weak references; a recorder skips a sink or observer that is gone.
// Start, Stop and the setters come from the owner's thread; the sink is
// called on the recorder's capture thread; errors, interruptions and
// resumptions reach the observer on the SDK main queue.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_PLATFORM_AUDIO_RECORDER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_PLATFORM_AUDIO_RECORDER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "audio/engine2/audio_records.h"

namespace tamrel::audio {

class AudioRecorderDataSink {
 public:
  virtual ~AudioRecorderDataSink() = default;
  // `bytes` of interleaved 16-bit PCM. `timestamp_ms` 0 asks the sink to
  // stamp the audio itself; `identity` is the address of the recorder the
  // owner attached (0 from recorders that do not name themselves).
  virtual void OnCapturedData(int32_t sample_rate, int32_t channels, const void* data,
                              int64_t bytes, uint32_t timestamp_ms, uint64_t identity) = 0;
};

class AudioRecorderObserver {
 public:
  virtual void OnError(const AudioDeviceResult& result, const std::string& message,
                       const AudioIODeviceInfo& device) = 0;
  virtual void OnInterrupted() = 0;
  virtual void OnResumed() = 0;
  // `device` is the device that started, with its actual rate and channels.
  virtual void OnStarted(const AudioIODeviceInfo& device) = 0;
  virtual void OnStopped() = 0;
  virtual ~AudioRecorderObserver() = default;
};

class PlatformAudioRecorder {
 public:
  virtual ~PlatformAudioRecorder() = default;

  // Starts capturing; success arrives as OnStarted, failure as OnError.
  virtual void Start() = 0;
  // Stops capturing and reports OnStopped.
  virtual void Stop() = 0;
  virtual bool IsStarted() = 0;
  virtual int32_t GetCaptureState() = 0;
  virtual void SetDataSink(std::weak_ptr<AudioRecorderDataSink> sink) = 0;
  virtual void SetObserver(std::weak_ptr<AudioRecorderObserver> observer) = 0;
  virtual void SetDeviceInfo(const AudioIODeviceInfo& device) = 0;
  // The device's input latency in ms.
  virtual uint32_t GetHardwareDelayMs() = 0;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_PLATFORM_AUDIO_RECORDER_H_
