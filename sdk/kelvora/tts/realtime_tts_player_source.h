// What the synthesis player pulls from: the realtime synthesis pipeline's
// queue of synthesized PCM.
#ifndef SDK_KELVORA_TTS_REALTIME_TTS_PLAYER_SOURCE_H_
#define SDK_KELVORA_TTS_REALTIME_TTS_PLAYER_SOURCE_H_

#include <cstdint>
#include <vector>

namespace tamrel::kelvora::tts {

struct TtsPcmChunk {
  std::vector<uint8_t> pcm;  // interleaved 16-bit samples
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  bool finished = false;  // all synthesized audio has been handed out
};

// Called on the audio engine's playout thread; the source guards its own queue.
class RealtimeTTSPlayerSource {
 public:
  virtual ~RealtimeTTSPlayerSource() = default;
  // At most `ms` of the audio at the head of the queue.
  virtual TtsPcmChunk PullAudio(int32_t ms) = 0;
  virtual void OnPlaybackCompleted() = 0;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_REALTIME_TTS_PLAYER_SOURCE_H_
