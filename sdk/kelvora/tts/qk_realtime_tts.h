// The public realtime speech synthesis interface. QKRealtimeTTSCreate makes
// one synthesis object; start it online (application id, user id, user
// signature) or offline (local resources), append text as it arrives and
// receive the audio played, as frames, or both.
//
// Every operation may be called from any thread. Start blocks until the run
// was accepted or refused, at most 3 s; the others return at once. The
// listener is called on the application's main queue (on Linux the SDK's
// "app_main" thread, shared by every object's listeners), one call at a
// time, in the order the events were raised; the pointers it
// receives are valid only during the call. The object does not own the
// listener: keep it alive until SetListener(nullptr) or QKRealtimeTTSDestroy
// has returned (destruction waits for a call being delivered on another
// thread).
//
// Settings (docs/configuration.md in the SDK's sources): the online service's
// address and an extra CA are process settings, set through a recognition
// object's CallExperimentalAPI "setPrivateConfig" with the keys of
// kelvora_config_keys.h; the offline voice pack and common resource folders
// through this object's CallExperimentalAPI ("setOfflineVoiceResourcePath",
// "setOfflineCommonResourcePath", each {"path": FOLDER}) before Start.
#ifndef SDK_KELVORA_TTS_QK_REALTIME_TTS_H_
#define SDK_KELVORA_TTS_QK_REALTIME_TTS_H_

#include <cstdint>

#include "sdk/kelvora/qk_kelvora_export.h"

namespace tamrel {

struct QKRealtimeTTSParams {
  int32_t mode = 0;  // 0 online, 1 offline, 2 both engines; others give 0
  const char* appId = nullptr;  // a decimal number; null is empty
  const char* userId = nullptr;
  const char* userSig = nullptr;
  const char* voiceName = nullptr;
  int32_t audioOutputMode = 0;  // 0 played, 1 frames only, 2 both; others give 0
};

struct QKSynthesizeAudioFrame {
  const void* pcm = nullptr;  // null when the frame holds no samples
  uint32_t size = 0;          // bytes
  uint32_t sampleRate = 0;
  uint32_t channelCount = 0;
  uint32_t bitWidth = 0;
  const char* textId = nullptr;
  const char* textSlice = nullptr;
  double progress = 0.0;
};

class IQKRealtimeTTSListener {
 public:
  virtual ~IQKRealtimeTTSListener() {}
  virtual void onStarted() = 0;
  // A frame of this text started playing.
  virtual void onPlaybackProgress(const char* textId, const char* textSlice) = 0;
  virtual void onSynthesizedAudioFrame(QKSynthesizeAudioFrame* frame) = 0;
  // The run ended: 0 with "" when everything was synthesised (and played),
  // 0 with "stopped" after Stop, else an error code and message
  // (docs/configuration.md, "Error codes").
  virtual void onCompleted(int code, const char* msg) = 0;
};

class IQKRealtimeTTS {
 public:
  virtual ~IQKRealtimeTTS() {}
  // Null stops delivery. Always 0.
  virtual int SetListener(IQKRealtimeTTSListener* listener) = 0;
  // 0 accepted, 1 already running or no answer within 3 s, 2 invalid
  // parameters (no voice name; an online mode without credentials).
  virtual int Start(QKRealtimeTTSParams params) = 0;
  virtual int Stop() = 0;
  // Not supported: 3.
  virtual int Pause() = 0;
  virtual int Resume() = 0;
  // Drops the text and audio not yet played; the run goes on.
  virtual int Clear() = 0;
  // 0 accepted, 1 not running or after the end, 2 empty text without isEnd.
  virtual int AppendText(const char* textId, const char* text, bool isEnd) = 0;
  // Percent, 0 to 150.
  virtual int SetVolume(float volume) = 0;
  // 0.5 to 3.0, else 2.
  virtual int SetSpeed(float speed) = 0;
  // The answer stays valid until the next call on this object.
  virtual const char* CallExperimentalAPI(const char* jsonParams) = 0;
};

}  // namespace tamrel

extern "C" {
QK_KELVORA_EXPORT tamrel::IQKRealtimeTTS* QKRealtimeTTSCreate();
// Null does nothing. Does not stop a running synthesis.
QK_KELVORA_EXPORT void QKRealtimeTTSDestroy(tamrel::IQKRealtimeTTS* tts);
}

#endif  // SDK_KELVORA_TTS_QK_REALTIME_TTS_H_
