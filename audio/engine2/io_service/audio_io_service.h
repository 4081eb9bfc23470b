// The audio IO service, the one process-wide meeting point of audio tracks
// and devices, reached through the service registry under id 5.
//
// Capture: the recorder's audio is cut into 20 ms frames and handed to the
// capture preprocessor, which writes it into the output tracks; the first
// output track starts the recorder, the last one leaving stops it. Playout:
// the player's requests are answered with the mix of the input tracks; the
// first input track starts the player, the last one leaving stops it. A
// missing recorder or player is taken from the audio device service (id 4)
// when the first track of either kind arrives.
//
// Every operation may be called from any thread. The registry makes the
// service with MakeAudioIOServiceImpl, unless a test installed a maker
// through SettableServiceFactory<AudioIOService>, which then wins.
#ifndef AUDIO_ENGINE2_IO_SERVICE_AUDIO_IO_SERVICE_H_
#define AUDIO_ENGINE2_IO_SERVICE_AUDIO_IO_SERVICE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/engine2/audio_device2/platform_audio_player.h"
#include "audio/engine2/audio_device2/platform_audio_recorder.h"
#include "audio/engine2/audio_track.h"
#include "audio/engine2/io_service/interceptor/audio_interceptor.h"
#include "audio/engine2/io_service/preprocessor/audio_filters.h"
#include "platform/base/location.h"
#include "tamrel_base/service_registry.h"

namespace tamrel {

// The IO health figures of the status slots; an optional is absent while its
// slot holds no value. The reserved fields are always zero.
struct AudioIOStatus {
  uint64_t reserved_1 = 0;
  std::optional<int32_t> level_before_dsp;
  std::optional<int32_t> level_after_dsp;
  std::optional<int32_t> capture_health;
  uint8_t reserved_2[16] = {};
  // Always present: 2000 while the recorder is interrupted, else 0.
  std::optional<int32_t> recorder_interrupted_ms;
  std::optional<int32_t> playout_health;
  std::optional<int32_t> playout_process_time;
  uint8_t reserved_3[24] = {};
  std::optional<int16_t> playout_level;
};

class AudioIOService {
 public:
  virtual ~AudioIOService() = default;

  // The service itself; it is always owned by a std::shared_ptr.
  virtual std::shared_ptr<AudioIOService> shared_from_this() = 0;
  // Builds the service's parts; later calls do nothing.
  virtual void Init() = 0;
  // A capture destination; pass AudioTrack::AsTrackWriter of the track.
  virtual void AddOutputTrack(const std::shared_ptr<audio::AudioTrackWriter>& track) = 0;
  virtual void RemoveOutputTrack(const std::shared_ptr<audio::AudioTrackWriter>& track) = 0;
  virtual int32_t GetOutputTrackCount() = 0;
  // A playout source.
  virtual void AddInputTrack(const std::shared_ptr<audio::AudioTrack>& track) = 0;
  virtual void RemoveInputTrack(const std::shared_ptr<audio::AudioTrack>& track) = 0;
  // All input tracks, or those of `track_type` only.
  virtual int32_t GetInputTrackCount(bool filter_by_type, int32_t track_type) = 0;
  // The position is the format's; positions 3 and 9 and above are ignored.
  virtual void AddAudioInterceptor(const base::Location& from_here,
                                   const audio::AudioInterceptorFormat& format,
                                   std::weak_ptr<audio::AudioInterceptorListener> listener) = 0;
  virtual void RemoveAudioInterceptor(int32_t position,
                                      std::weak_ptr<audio::AudioInterceptorListener> listener) = 0;
  virtual void AddRecordFilter(int32_t position,
                               std::shared_ptr<audio::AudioRecordFilter> filter) = 0;
  virtual void RemoveRecordFilter(int32_t position,
                                  std::shared_ptr<audio::AudioRecordFilter> filter) = 0;
  // Position 1 goes to the preprocessor's playout filters, position 9 is the
  // service's own filter over the mix; other positions are refused.
  virtual void AddPlayoutEffectFilter(int32_t position,
                                      std::shared_ptr<audio::AudioPlayoutFilter> filter) = 0;
  virtual void RemovePlayoutEffectFilter(int32_t position,
                                         std::shared_ptr<audio::AudioPlayoutFilter> filter) = 0;
  virtual void AddEarMonitoringFilter(int32_t position,
                                      std::shared_ptr<audio::AudioPlayoutFilter> filter) = 0;
  virtual void RemoveEarMonitoringFilter(int32_t position,
                                         std::shared_ptr<audio::AudioPlayoutFilter> filter) = 0;
  virtual AudioIOStatus GetAudioIOStatus() = 0;
  // An AudioQuality: 0 unknown, 1 speech, 2 default, 3 music.
  virtual void SetAudioQuality(int32_t quality) = 0;
  virtual void SetCustom3A(audio::Custom3AProcessorCreator processor_creator,
                           audio::Custom3AProcessorDestroyer processor_destroyer,
                           audio::Custom3AStrategyCreator strategy_creator,
                           audio::Custom3AStrategyDestroyer strategy_destroyer) = 0;
  // 0..150, 100 unity.
  virtual void SetPlayoutVolume(int32_t volume) = 0;
  virtual int32_t GetPlayoutVolume() = 0;
  // Ear monitoring runs while enabled and the playout device is a headset.
  virtual void EnableMonitoring(bool enable) = 0;
  virtual void SetMonitoringVolume(int32_t volume) = 0;
  // What the playout buffer held after the last request.
  virtual int32_t GetPlayoutBufferedMs() = 0;
  // The length of audio mixed per playout step.
  virtual void SetIoDuration(int32_t duration_ms) = 0;
  virtual void SetRecorder(std::shared_ptr<audio::PlatformAudioRecorder> recorder) = 0;
  virtual void SetPlayer(std::shared_ptr<audio::PlatformAudioPlayer> player) = 0;
  virtual void Enable3ASampling(bool enable, const std::string& path) = 0;
  virtual void ReplaceAecReferenceTrack(std::shared_ptr<audio::AudioTrack> track) = 0;
  // Playout volume, ear monitoring, IO duration, status and preprocessor back
  // to their defaults; tracks, recorder and player stay as they are.
  virtual void Reset() = 0;
  virtual void SetMicToDspDelay(int32_t delay_ms) = 0;
};

// A new, not yet initialised service with its self reference set. Any
// thread.
std::shared_ptr<AudioIOService> MakeAudioIOServiceImpl();

template <>
struct ServiceFactory<AudioIOService> {
  static std::shared_ptr<AudioIOService> Make() {
    if (std::shared_ptr<AudioIOService> service = SettableServiceFactory<AudioIOService>::Make())
      return service;
    return MakeAudioIOServiceImpl();
  }
};

}  // namespace tamrel

#endif  // AUDIO_ENGINE2_IO_SERVICE_AUDIO_IO_SERVICE_H_
