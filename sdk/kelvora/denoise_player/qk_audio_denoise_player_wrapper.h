// The object behind IQKAudioDenoisePlayer: one pipeline for the player's
// whole life, and a holder that turns the pipeline's notifications into the
// application's listener calls.
#ifndef SDK_KELVORA_DENOISE_PLAYER_QK_AUDIO_DENOISE_PLAYER_WRAPPER_H_
#define SDK_KELVORA_DENOISE_PLAYER_QK_AUDIO_DENOISE_PLAYER_WRAPPER_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/kelvora/denoise_player/audio_denoise_player_listener.h"
#include "sdk/kelvora/denoise_player/audio_denoise_player_pipeline.h"
#include "sdk/kelvora/denoise_player/qk_audio_denoise_player.h"

namespace tamrel {

// Holds the application's listener without owning it. The lock guards only
// the pointer: each call runs outside it. Replacing or clearing the listener
// waits for a call that already took the old pointer on another thread, so
// the application may free its listener once that returns; on the thread of
// the call itself (from inside the listener) it does not wait.
class AudioDenoisePlayerListenerHolder final : public kelvora::player::AudioDenoisePlayerListener {
 public:
  void SetListener(IQKAudioDenoisePlayerListener* listener);

  // kelvora::player::AudioDenoisePlayerListener, on the application's main
  // queue:
  void OnStarted() override;
  void OnProgress(int64_t position_ms, int64_t duration_ms) override;
  void OnCompleted(int32_t code, const std::string& message) override;

 private:
  template <typename Call>
  void Deliver(Call call);

  std::mutex mutex_;
  std::condition_variable delivered_;
  IQKAudioDenoisePlayerListener* listener_ = nullptr;  // under mutex_
  // Threads calling a listener now, once per call; under mutex_.
  std::vector<std::thread::id> delivering_;
};

class QKAudioDenoisePlayerWrapper final : public IQKAudioDenoisePlayer {
 public:
  explicit QKAudioDenoisePlayerWrapper(
      kelvora::player::AudioDenoisePlayerPipeline::Options options = {});
  // Clears the listener, then stops: no call of the listener follows.
  ~QKAudioDenoisePlayerWrapper() override;
  QKAudioDenoisePlayerWrapper(const QKAudioDenoisePlayerWrapper&) = delete;
  QKAudioDenoisePlayerWrapper& operator=(const QKAudioDenoisePlayerWrapper&) = delete;

  // IQKAudioDenoisePlayer:
  void setListener(IQKAudioDenoisePlayerListener* listener) override;
  void start(const QKAudioDenoisePlayerParams& params) override;
  void stop() override;
  void pause() override;
  void resume() override;
  void setVolume(int volume) override;
  void seekTo(int64_t position_ms) override;
  int64_t getDuration() override;
  const char* callExperimentalAPI(const char* json) override;

  // For tests.
  const std::shared_ptr<kelvora::player::AudioDenoisePlayerPipeline>& pipeline() const {
    return pipeline_;
  }

 private:
  const std::shared_ptr<AudioDenoisePlayerListenerHolder> holder_;
  const std::shared_ptr<kelvora::player::AudioDenoisePlayerPipeline> pipeline_;
  std::mutex experimental_mutex_;
  std::string experimental_result_;  // under experimental_mutex_
};

}  // namespace tamrel

#endif  // SDK_KELVORA_DENOISE_PLAYER_QK_AUDIO_DENOISE_PLAYER_WRAPPER_H_
