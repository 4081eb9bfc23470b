// The platform player on the output audio unit: its wrapper's render cycles
// pull interleaved int16 from the data source straight into the device
// buffer, with callback timing statistics; device errors go to the observer.
//
// Start, Stop and the setters come from the owner's thread; the render cycle
// runs on the unit's IO thread and holds the source's mutex while it calls
// the source, so Stop and SetDataSource wait for a cycle in progress.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_UNIT_PLAYER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_UNIT_PLAYER_H_

#include <memory>
#include <mutex>
#include <string>

#include "audio/engine2/audio_device2/mac/audio_unit_wrapper2.h"
#include "audio/engine2/audio_device2/mac/callback_timing_stats.h"
#include "audio/engine2/audio_device2/platform_audio_player.h"

namespace tamrel::audio {

class AudioUnitPlayer final : public PlatformAudioPlayer,
                              public AudioUnitPlayoutSink,
                              public AudioUnitEventObserver {
 public:
  // A player with its weak self reference set.
  static std::shared_ptr<AudioUnitPlayer> Create();
  ~AudioUnitPlayer() override;

  // PlatformAudioPlayer:
  void Start() override;
  void Stop() override;
  // False: the owner's wrapper keeps the state.
  bool IsStarted() override { return false; }
  void SetDataSource(std::weak_ptr<AudioPlayerDataSource> source) override;
  void SetObserver(std::weak_ptr<AudioPlayerObserver> observer) override;
  void SetDeviceInfo(const AudioIODeviceInfo& device) override;
  // The output latency read at the last start.
  uint32_t GetHardwareDelayMs() override;

  // AudioUnitPlayoutSink:
  void OnPlayoutData(int32_t sample_rate, int32_t channels, uint32_t bytes,
                     void* buffer) override;
  // AudioUnitEventObserver:
  void OnError(int32_t code, const AudioDeviceResult& result, const std::string& message,
               const AudioIODeviceInfo& device) override;
  void OnInterrupted() override;
  void OnResumed() override;

  AudioUnitWrapper2* wrapper_for_testing() { return wrapper_.get(); }

 private:
  AudioUnitPlayer();
  std::shared_ptr<AudioPlayerObserver> observer();

  std::weak_ptr<AudioUnitPlayer> weak_self_;
  const std::shared_ptr<AudioUnitWrapper2> wrapper_;
  std::mutex mutex_;  // held while the source is replaced, cleared or called
  std::weak_ptr<AudioPlayerDataSource> data_source_;
  std::mutex observer_mutex_;
  std::weak_ptr<AudioPlayerObserver> observer_;
  CallbackTimingStats stats_{CallbackTimingStats::Kind::kPlayer};  // the render cycle's
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_UNIT_PLAYER_H_
