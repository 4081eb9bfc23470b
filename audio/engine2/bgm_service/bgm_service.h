// The background-music service: plays music by 64-bit bgm id, one source per
// id, and republishes every source event on listener registry kind 1 under
// the id's decimal text. The service registry makes it once per process under
// id 6 with BgmService::Create and calls Init.
//
// Threads: every operation runs on the SDK main queue, apart from the static
// GetDurationByPath, which any thread may call.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_BGM_SERVICE_H_
#define AUDIO_ENGINE2_BGM_SERVICE_BGM_SERVICE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "audio/engine2/audio_records.h"
#include "audio/engine2/audio_track.h"
#include "tamrel_base/service_registry.h"

namespace tamrel::audio {

class BgmService {
 public:
  static constexpr int32_t kServiceId = 6;

  // A new, not yet initialised service.
  static std::shared_ptr<BgmService> Create();
  // The duration of the file or URL in ms, -1 when nothing opens it. Any
  // thread.
  static int64_t GetDurationByPath(const std::string& path);

  virtual ~BgmService() = default;

  virtual std::shared_ptr<BgmService> shared_from_this() = 0;
  virtual void Init() = 0;
  // The decoder layer's hook; unused on this platform.
  virtual void SetDecoderLayerHook(std::weak_ptr<void> hook) = 0;
  virtual void ClearDecoderLayerHook() = 0;
  virtual void Preload(int64_t bgm_id, const BgmPlayParams& params) = 0;
  virtual void Start(int64_t bgm_id, const BgmPlayParams& params) = 0;
  virtual void Stop(int64_t bgm_id) = 0;
  virtual void Pause(int64_t bgm_id) = 0;
  virtual void Resume(int64_t bgm_id) = 0;
  // `request_time_ms`: when the user asked (monotonic ms), 0 for none.
  virtual void Seek(int64_t bgm_id, int64_t position_ms, int64_t request_time_ms) = 0;
  virtual void SetPitch(int64_t bgm_id, float octaves) = 0;
  virtual void SetSpeedRate(int64_t bgm_id, float rate) = 0;
  virtual void SetScratchSpeedRate(int64_t bgm_id, float rate) = 0;
  virtual void SetActiveChannel(int64_t bgm_id, int32_t channel) = 0;
  virtual void SetPlayoutVolume(int64_t bgm_id, int32_t volume) = 0;
  virtual void SetPublishVolume(int64_t bgm_id, int32_t volume) = 0;
  // Every source and every pending setting of an id; not clamped.
  virtual void SetGlobalVolume(int32_t volume) = 0;
  virtual void SetMusicTrack(int64_t bgm_id, int32_t track_index) = 0;
  // Process-wide; clamped to 100..1000.
  virtual void SetProgressCallbackInterval(int32_t interval_ms) = 0;
  virtual int32_t GetMusicTrack(int64_t bgm_id) = 0;
  virtual int64_t GetDuration(int64_t bgm_id) = 0;
  virtual int64_t GetPosition(int64_t bgm_id) = 0;
  virtual std::string GetTrackInfo(int64_t bgm_id) = 0;
  // Only a track of type kBgmSourcePlayout (or null, which clears) is taken.
  virtual void SetPlayoutTrack(int64_t bgm_id, const std::shared_ptr<AudioTrack>& track) = 0;
  // Only a track of type kBgmSourcePublish (or null, which clears) is taken.
  virtual void SetPublishTrack(int64_t bgm_id, const std::shared_ptr<AudioTrack>& track) = 0;
  // Stops and releases the id's source and forgets its pending settings.
  virtual void Destroy(int64_t bgm_id) = 0;
};

}  // namespace tamrel::audio

namespace tamrel {

template <>
struct ServiceFactory<audio::BgmService> {
  static std::shared_ptr<audio::BgmService> Make() { return audio::BgmService::Create(); }
};

}  // namespace tamrel

#endif  // AUDIO_ENGINE2_BGM_SERVICE_BGM_SERVICE_H_
