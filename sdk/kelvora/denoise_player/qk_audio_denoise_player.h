// The denoise player, the C++ public interface: plays a local file or a
// network address, optionally through the AI noise suppressor.
//
// QKAudioDenoisePlayerCreate makes a player; QKAudioDenoisePlayerDestroy
// ends it. Operations may be called from any thread and return at once: the
// work runs on the SDK's own queue, in call order, and every playback
// failure arrives as onCompleted with a code other than 0. getDuration and
// callExperimentalAPI run on the caller's thread.
//
// Listener calls arrive on the application's main queue (on Linux the SDK's
// "app_main" thread, shared by every object's listeners).
// The player does not own its listener: keep it alive until it is replaced,
// cleared with setListener(nullptr) or the player destroyed. Called on
// another thread, setListener and QKAudioDenoisePlayerDestroy wait for a
// listener call under way; from inside a listener call they do not wait.
// After QKAudioDenoisePlayerDestroy the listener is not called again.
#ifndef SDK_KELVORA_DENOISE_PLAYER_QK_AUDIO_DENOISE_PLAYER_H_
#define SDK_KELVORA_DENOISE_PLAYER_QK_AUDIO_DENOISE_PLAYER_H_

#include <cstdint>

#include "sdk/kelvora/qk_kelvora_export.h"

namespace tamrel {

struct QKAudioDenoisePlayerParams {
  // A local file path or a network address; null counts as empty. Copied by
  // start.
  const char* source = nullptr;
  // 0 plays the source unchanged; any other value denoises it.
  int denoiserType = 1;
};

class IQKAudioDenoisePlayerListener {
 public:
  virtual ~IQKAudioDenoisePlayerListener() {}
  virtual void onStarted() = 0;
  virtual void onProgress(int64_t position_ms, int64_t duration_ms) = 0;
  // 0: played to the end; 1: stopped; otherwise why playback failed
  // (docs/configuration.md, "Error codes"). No call of this start follows.
  virtual void onCompleted(int code, const char* message) = 0;
};

class IQKAudioDenoisePlayer {
 public:
  // Use QKAudioDenoisePlayerDestroy.
  virtual ~IQKAudioDenoisePlayer() {}
  // Null clears it.
  virtual void setListener(IQKAudioDenoisePlayerListener* listener) = 0;
  // Stops what plays and starts the source.
  virtual void start(const QKAudioDenoisePlayerParams& params) = 0;
  virtual void stop() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  // 0 to 200 (clamped); 100 at first.
  virtual void setVolume(int volume) = 0;
  virtual void seekTo(int64_t position_ms) = 0;
  // Milliseconds; -1 while no duration is known.
  virtual int64_t getDuration() = 0;
  // Null counts as empty. The result stays readable until the next call on
  // this player or its destruction.
  virtual const char* callExperimentalAPI(const char* json) = 0;
};

}  // namespace tamrel

extern "C" {
// Never null.
QK_KELVORA_EXPORT tamrel::IQKAudioDenoisePlayer* QKAudioDenoisePlayerCreate();
// Clears the listener and ends the player; null does nothing.
QK_KELVORA_EXPORT void QKAudioDenoisePlayerDestroy(tamrel::IQKAudioDenoisePlayer* player);
}

#endif  // SDK_KELVORA_DENOISE_PLAYER_QK_AUDIO_DENOISE_PLAYER_H_
