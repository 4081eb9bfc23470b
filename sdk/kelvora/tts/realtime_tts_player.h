// Plays the realtime synthesis pipeline's speech through one playout track
// of the audio IO service. The track asks for audio whenever the playout has
// room; the player answers each ask by pulling that much PCM from its source
// and tells the source when its output is finished and the track has run
// (almost) dry.
//
// Init, Uninit and the track's state live on the SDK main queue; Init and
// Uninit wait there without a time limit (at once when already on it). Pull
// runs on the playout thread.
#ifndef SDK_KELVORA_TTS_REALTIME_TTS_PLAYER_H_
#define SDK_KELVORA_TTS_REALTIME_TTS_PLAYER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio/engine2/audio_track.h"
#include "sdk/kelvora/tts/realtime_tts_player_source.h"
#include "tamrel_base/service_registry.h"

namespace tamrel::kelvora::tts {

class RealtimeTTSPlayer;

// The track writer's listener; holds the player weakly.
class RealtimeTTSPlayerTrackListener : public audio::AudioTrackWriterListener {
 public:
  explicit RealtimeTTSPlayerTrackListener(std::weak_ptr<RealtimeTTSPlayer> player);
  void OnTrackDataRequested(const std::string& track_id, int32_t ms) override;

 private:
  const std::weak_ptr<RealtimeTTSPlayer> player_;
};

class RealtimeTTSPlayer : public std::enable_shared_from_this<RealtimeTTSPlayer> {
 public:
  static constexpr int32_t kInitFailed = -3;
  static constexpr int32_t kCompletionCacheMs = 20;

  // Always owned by a std::shared_ptr. `registry` is where the audio IO
  // service (id 5) is found; null finds none.
  explicit RealtimeTTSPlayer(ServiceRegistry* registry = ServiceRegistry::GetInstance());
  ~RealtimeTTSPlayer();
  RealtimeTTSPlayer(const RealtimeTTSPlayer&) = delete;
  RealtimeTTSPlayer& operator=(const RealtimeTTSPlayer&) = delete;

  // 0, or kInitFailed.
  int32_t Init();
  void Uninit();
  void SetSource(std::weak_ptr<RealtimeTTSPlayerSource> source);
  void SetVolume(int32_t volume);
  void Clear();
  // The track wants `ms` more; on the playout thread.
  void Pull(int32_t ms);

 private:
  int32_t DoInit();
  void DoUninit();
  void DoSetVolume(int32_t volume);
  void DoClear();

  ServiceRegistry* const registry_;
  // Written on the main queue under source_mutex_, read there freely and by
  // Pull under the mutex, so a pull never reads a track being dropped.
  std::shared_ptr<audio::AudioTrack> track_;
  std::shared_ptr<RealtimeTTSPlayerTrackListener> track_listener_;  // main queue
  std::mutex source_mutex_;
  std::weak_ptr<RealtimeTTSPlayerSource> source_;  // guarded by source_mutex_
  std::atomic<bool> inited_{false};
  std::atomic<bool> track_added_{false};
  std::atomic<int32_t> volume_{100};
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_REALTIME_TTS_PLAYER_H_
