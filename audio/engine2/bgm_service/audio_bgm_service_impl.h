// The background-music service's implementation: the sources by bgm id, the
// settings given for ids without a source yet, the limits on preloaded and
// playing sources, the decoded-audio cache all sources share, the optional
// loudness equaliser handed to new sources, and the fan-out of source events
// to listener registry kind 1.
//
// No lock: every operation, every source event and the listener-registry
// calls run on the SDK main queue. Subscribers run inside the publishing call
// and may call back into the service (a failed start may destroy its id).
#ifndef AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_SERVICE_IMPL_H_
#define AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_SERVICE_IMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "audio/engine2/bgm_service/audio_bgm_source.h"
#include "audio/engine2/bgm_service/audio_bgm_volume_equalizer.h"
#include "audio/engine2/bgm_service/bgm_pcm_cache.h"
#include "audio/engine2/bgm_service/bgm_service.h"
#include "audio/engine2/bgm_service/bgm_source_params.h"

namespace tamrel::audio {

class AudioBgmServiceImpl final : public BgmService, public AudioBgmSourceListener {
 public:
  static constexpr size_t kMaxSources = 12;
  static constexpr size_t kMaxPreloadedSources = 2;
  static constexpr int32_t kDefaultGlobalVolume = 60;
  static constexpr int32_t kMinProgressIntervalMs = 100;
  static constexpr int32_t kMaxProgressIntervalMs = 1000;

  // Not yet initialised. A null maker gives the sources their decoding
  // provider over the platform's decoders; tests pass one of their own.
  static std::shared_ptr<AudioBgmServiceImpl> Create(
      AudioBgmSource::DecodeProviderMaker make_decode_provider = nullptr);
  ~AudioBgmServiceImpl() override;
  AudioBgmServiceImpl(const AudioBgmServiceImpl&) = delete;
  AudioBgmServiceImpl& operator=(const AudioBgmServiceImpl&) = delete;

  // BgmService.
  std::shared_ptr<BgmService> shared_from_this() override;
  void Init() override;
  void SetDecoderLayerHook(std::weak_ptr<void> /*hook*/) override {}
  void ClearDecoderLayerHook() override {}
  void Preload(int64_t bgm_id, const BgmPlayParams& params) override;
  void Start(int64_t bgm_id, const BgmPlayParams& params) override;
  void Stop(int64_t bgm_id) override;
  void Pause(int64_t bgm_id) override;
  void Resume(int64_t bgm_id) override;
  void Seek(int64_t bgm_id, int64_t position_ms, int64_t request_time_ms) override;
  void SetPitch(int64_t bgm_id, float octaves) override;
  void SetSpeedRate(int64_t bgm_id, float rate) override;
  void SetScratchSpeedRate(int64_t bgm_id, float rate) override;
  void SetActiveChannel(int64_t bgm_id, int32_t channel) override;
  void SetPlayoutVolume(int64_t bgm_id, int32_t volume) override;
  void SetPublishVolume(int64_t bgm_id, int32_t volume) override;
  void SetGlobalVolume(int32_t volume) override;
  void SetMusicTrack(int64_t bgm_id, int32_t track_index) override;
  void SetProgressCallbackInterval(int32_t interval_ms) override;
  int32_t GetMusicTrack(int64_t bgm_id) override;
  int64_t GetDuration(int64_t bgm_id) override;
  int64_t GetPosition(int64_t bgm_id) override;
  std::string GetTrackInfo(int64_t bgm_id) override;
  void SetPlayoutTrack(int64_t bgm_id, const std::shared_ptr<AudioTrack>& track) override;
  void SetPublishTrack(int64_t bgm_id, const std::shared_ptr<AudioTrack>& track) override;
  void Destroy(int64_t bgm_id) override;

  // AudioBgmSourceListener.
  void OnPlayStarted(const BgmPlayStartInfo& info) override;
  void OnProgress(int64_t bgm_id, int64_t position_ms, int64_t duration_ms) override;
  void OnPlayEnded(int64_t bgm_id,
                   int32_t code,
                   const std::string& message,
                   const BgmExtraInfo& info) override;
  void OnLoopRemain(int64_t bgm_id, int32_t remaining) override;
  void OnPreloadProgress(int64_t bgm_id, int32_t percent) override;
  void OnPreloadError(int64_t bgm_id, int32_t code, const std::string& message) override;

  // The id's source; null when it has none.
  std::shared_ptr<AudioBgmSource> FindSource(int64_t bgm_id) const;
  // The id's pending settings; null when it has none.
  std::shared_ptr<BgmSourceParams> FindPendingParams(int64_t bgm_id) const;
  const std::shared_ptr<BgmPcmCache>& pcm_cache() const { return pcm_cache_; }
  const std::shared_ptr<AudioBgmVolumeEqualizer>& volume_equalizer() const {
    return volume_equalizer_;
  }
  int32_t global_volume() const { return global_volume_; }

 private:
  explicit AudioBgmServiceImpl(AudioBgmSource::DecodeProviderMaker make_decode_provider);

  // Listener registry kind 0, event 8.
  void OnClear();
  std::shared_ptr<BgmSourceParams> GetOrCreatePendingParams(int64_t bgm_id);
  // The source's setter when the id has one, else the pending record's field.
  template <typename Value>
  void SetOrKeep(int64_t bgm_id,
                 void (AudioBgmSource::*setter)(Value),
                 Value BgmSourceParams::*field,
                 Value value);
  void SetTrack(int64_t bgm_id,
                const std::shared_ptr<AudioTrack>& track,
                int32_t wanted_type,
                const char* refusal,
                void (AudioBgmSource::*setter)(const std::shared_ptr<AudioTrack>&),
                std::shared_ptr<AudioTrack> BgmSourceParams::*field);
  void ApplyPendingParams(int64_t bgm_id, const std::shared_ptr<AudioBgmSource>& source);
  std::shared_ptr<AudioBgmSource> GetOrCreateSource(int64_t bgm_id, const BgmPlayParams& params);
  bool IsVolumeEqualizeEnabled();
  size_t CountPreloadedSources() const;
  // Announces a control call on kind 1 with the empty name, then runs it on
  // the id's source; nothing for ids without a source.
  void Control(int64_t bgm_id, uint32_t event_id, void (AudioBgmSource::*operation)());

  std::weak_ptr<AudioBgmServiceImpl> weak_self_;
  const AudioBgmSource::DecodeProviderMaker make_decode_provider_;
  std::map<int64_t, std::shared_ptr<AudioBgmSource>> sources_;
  std::map<int64_t, std::shared_ptr<BgmSourceParams>> pending_params_;
  std::shared_ptr<BgmPcmCache> pcm_cache_;
  std::shared_ptr<AudioBgmVolumeEqualizer> volume_equalizer_;
  int32_t global_volume_ = kDefaultGlobalVolume;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_SERVICE_IMPL_H_
