// What the denoise player's public layer hands the pipeline: the start record
// and the listener that hears the playback's course on the application's
// main thread.
#ifndef SDK_KELVORA_DENOISE_PLAYER_AUDIO_DENOISE_PLAYER_LISTENER_H_
#define SDK_KELVORA_DENOISE_PLAYER_AUDIO_DENOISE_PLAYER_LISTENER_H_

#include <cstdint>
#include <string>

namespace tamrel::kelvora::player {

struct DenoisePlayerStartParams {
  std::string source;
  // 1 denoises, 0 plays the source unchanged.
  int32_t denoiserType = 1;
};

class AudioDenoisePlayerListener {
 public:
  virtual ~AudioDenoisePlayerListener() = default;
  virtual void OnStarted() = 0;
  virtual void OnProgress(int64_t position_ms, int64_t duration_ms) = 0;
  // 0 played to the end, 1 stopped, 3 could not start, 4 cannot open,
  // 5 cannot open a network source, 6 decoding or other failures.
  virtual void OnCompleted(int32_t code, const std::string& message) = 0;
};

}  // namespace tamrel::kelvora::player

#endif  // SDK_KELVORA_DENOISE_PLAYER_AUDIO_DENOISE_PLAYER_LISTENER_H_
