// What the realtime synthesis pipeline tells its owner: the start
// parameters it takes and the events it posts to the application's main
// queue, one at a time, in the order they were raised.
#ifndef SDK_KELVORA_TTS_REALTIME_TTS_LISTENER_H_
#define SDK_KELVORA_TTS_REALTIME_TTS_LISTENER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tamrel::kelvora::tts {

struct RealtimeTTSParams {
  int32_t mode = 0;  // 0 online, 1 offline, 2 both engines
  std::string appId;
  std::string userId;
  std::string userSig;
  std::string voiceName;
  int32_t audioOutputMode = 0;  // 0 played, 1 application frames only, 2 both
};

// One block of synthesised audio.
struct SynthesizedAudioFrame {
  std::vector<uint8_t> pcm;  // interleaved 16-bit samples
  uint32_t sampleRate = 16000;
  uint32_t channels = 1;
  uint32_t bitWidth = 16;
  std::string textId;  // the application's text id, without the turn
  std::string textSlice;
  double progress = 0.0;
};

class RealtimeTTSListener {
 public:
  virtual ~RealtimeTTSListener() = default;
  virtual void OnStarted() = 0;
  virtual void OnPlaybackProgress(const std::string& textId, const std::string& textSlice) = 0;
  virtual void OnSynthesizedAudioFrame(const SynthesizedAudioFrame& frame) = 0;
  virtual void OnCompleted(int32_t code, const std::string& msg) = 0;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_REALTIME_TTS_LISTENER_H_
