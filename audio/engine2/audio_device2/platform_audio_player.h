// The platform player: the device layer's output object, and the two
// interfaces through which it reaches its owner, the data source it pulls
// PCM from and the observer of its events.
//
// Owners (the audio IO service, the player wrapper) hold players by
// std::shared_ptr and hand them the source and the observer as weak
// references; a player skips a source or observer that is gone. Start, Stop
// and the setters come from the owner's thread; the source is called on the
// player's render thread; errors, interruptions and resumptions reach the
// observer on the SDK main queue.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_PLATFORM_AUDIO_PLAYER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_PLATFORM_AUDIO_PLAYER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "audio/engine2/audio_records.h"

namespace tamrel::audio {

class AudioPlayerDataSource {
 public:
  virtual ~AudioPlayerDataSource() = default;
  // Fills all `bytes` of `buffer` with interleaved 16-bit PCM. `identity` is
  // the address of the player the owner attached (0 from players that do not
  // name themselves); `async_allowed` lets the source serve audio read ahead
  // on another thread.
  virtual void OnPlayoutDataRequest(int32_t sample_rate, int32_t channels, void* buffer,
                                    int64_t bytes, uint64_t identity, bool async_allowed) = 0;
};

class AudioPlayerObserver {
 public:
  virtual void OnError(const AudioDeviceResult& result, const std::string& message,
                       const AudioIODeviceInfo& device) = 0;
  virtual void OnInterrupted() = 0;
  virtual void OnResumed() = 0;
  // `device` is the device that started, with its actual rate and channels.
  virtual void OnStarted(const AudioIODeviceInfo& device) = 0;
  virtual void OnStopped() = 0;
  virtual ~AudioPlayerObserver() = default;
};

class PlatformAudioPlayer {
 public:
  virtual ~PlatformAudioPlayer() = default;

  // Starts playout; success arrives as OnStarted, failure as OnError.
  virtual void Start() = 0;
  // Stops playout and reports OnStopped.
  virtual void Stop() = 0;
  virtual bool IsStarted() = 0;
  virtual void SetDataSource(std::weak_ptr<AudioPlayerDataSource> source) = 0;
  virtual void SetObserver(std::weak_ptr<AudioPlayerObserver> observer) = 0;
  virtual void SetDeviceInfo(const AudioIODeviceInfo& device) = 0;
  // The device's output latency in ms.
  virtual uint32_t GetHardwareDelayMs() = 0;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_PLATFORM_AUDIO_PLAYER_H_
