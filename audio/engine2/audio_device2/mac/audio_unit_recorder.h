// The platform microphone recorder on the output audio unit: it makes sure
// the application may use the microphone, then runs capture on its wrapper
// and passes every captured buffer of interleaved int16 to the data sink,
// with callback timing statistics; device errors go to the observer.
//
// Start, Stop and the setters come from the owner's thread, which must have
// a task runner: a permission answer comes back there. The capture cycle runs
// on the unit's IO thread.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_UNIT_RECORDER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_UNIT_RECORDER_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "audio/engine2/audio_device2/mac/audio_unit_wrapper2.h"
#include "audio/engine2/audio_device2/mac/callback_timing_stats.h"
#include "audio/engine2/audio_device2/platform_audio_recorder.h"

namespace tamrel::audio {

class AudioUnitRecorder final : public PlatformAudioRecorder,
                                public AudioUnitRecordSink,
                                public AudioUnitEventObserver {
 public:
  // A recorder with its weak self reference set.
  static std::shared_ptr<AudioUnitRecorder> Create();
  ~AudioUnitRecorder() override;

  // PlatformAudioRecorder:
  void Start() override;
  void Stop() override;
  // False and 0: the owner's wrapper keeps the state.
  bool IsStarted() override { return false; }
  int32_t GetCaptureState() override { return 0; }
  void SetDataSink(std::weak_ptr<AudioRecorderDataSink> sink) override;
  void SetObserver(std::weak_ptr<AudioRecorderObserver> observer) override;
  void SetDeviceInfo(const AudioIODeviceInfo& device) override;
  // The input latency read at the last start.
  uint32_t GetHardwareDelayMs() override;

  // AudioUnitRecordSink:
  void OnRecordedData(int32_t sample_rate, int32_t channels, const void* data,
                      uint32_t bytes) override;
  // AudioUnitEventObserver:
  void OnError(int32_t code, const AudioDeviceResult& result, const std::string& message,
               const AudioIODeviceInfo& device) override;
  void OnInterrupted() override;
  void OnResumed() override;

  AudioUnitWrapper2* wrapper_for_testing() { return wrapper_.get(); }

 private:
  AudioUnitRecorder();
  void OnPermission(bool granted);
  AudioDeviceResult StartRecording();
  void ReportNoPermission();
  std::shared_ptr<AudioRecorderObserver> observer();

  std::weak_ptr<AudioUnitRecorder> weak_self_;
  const std::shared_ptr<AudioUnitWrapper2> wrapper_;
  std::mutex mutex_;
  std::weak_ptr<AudioRecorderObserver> observer_;  // under mutex_
  std::weak_ptr<AudioRecorderDataSink> data_sink_;  // under mutex_
  std::atomic<bool> start_requested_{false};
  CallbackTimingStats stats_{CallbackTimingStats::Kind::kRecorder};  // the capture cycle's
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_UNIT_RECORDER_H_
