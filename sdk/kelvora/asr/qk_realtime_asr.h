// Realtime speech recognition, the C++ public interface.
//
// QKRealtimeASRCreate makes a recognition object; QKRealtimeASRDestroy ends
// it. Every operation returns at once: the work happens on the SDK's own
// queue, and results and failures come back only as listener events.
//
// Threads: the operations may be called from any thread. Listeners are
// called on the application's main queue, on Linux a thread of the SDK's own
// ("app_main") that every object's listeners share: a listener that blocks
// holds back the events of all of them. Events arrive one at a time, in the
// order the session produced them.
// AddListener and RemoveListener take effect from the next event, also when
// called from inside a listener. After QKRealtimeASRDestroy returns no
// listener of the object is called again: called on another thread it waits
// for an event being delivered; called from inside a listener it returns at
// once and the event goes to no further listener.
//
// Listeners are not owned: keep each alive until it is removed or the object
// destroyed. A listener added before Start hears the whole session; events
// of a session started before the first AddListener reach nobody, and text
// recognised then is lost.
#ifndef SDK_KELVORA_ASR_QK_REALTIME_ASR_H_
#define SDK_KELVORA_ASR_QK_REALTIME_ASR_H_

#include <cstddef>
#include <cstdint>

#include "sdk/kelvora/qk_kelvora_export.h"

namespace tamrel {

// What a session starts with. Strings are UTF-8 and copied by Start; null
// counts as empty.
struct QKRealtimeASRParams {
  // The application's numeric id, as decimal text.
  const char* sdkAppId = nullptr;
  // The application's signature for that id.
  const char* userSig = nullptr;
  // The application's name of this stream, echoed by the started event.
  const char* voiceId = nullptr;
  // Optional language code; empty: the service decides.
  const char* sourceLanguage = nullptr;
  // True: all audio comes through FeedPcmData and the microphone stays
  // closed.
  bool enableCustomCapture = false;
};

// One recognition result. The strings are UTF-8 and valid only during the
// listener call that hands the message over: copy what you keep.
struct QKRealtimeASRMessage {
  // The segment's number as decimal text; interim and final results of one
  // sentence share it.
  const char* segmentId;
  // The text recognised so far.
  const char* sourceText;
  // True once the segment is final.
  bool isCompleted;
  int32_t speakerId;  // -1 unknown
  int32_t startTime;  // ms of session audio, -1 unknown
  int32_t endTime;    // ms of session audio, -1 unknown
  // The service's whole reply (JSON) the segment was made from.
  const char* extraInfo;
};

// Implemented by the application. The strings are valid only during the
// call.
class IQKRealtimeASRListener {
 public:
  virtual ~IQKRealtimeASRListener() {}
  // Connected to the service (again after each reconnection).
  virtual void onRealtimeASRStarted(const char* voiceId) = 0;
  virtual void onReceiveRealtimeASRMessage(const QKRealtimeASRMessage* message) = 0;
  virtual void onRealtimeASRStopped() = 0;
  // The session ended; no stopped event follows. Codes, messages and what to
  // do: docs/configuration.md, "Error codes".
  virtual void onRealtimeASRError(int32_t code, const char* message) = 0;
  // The audio's level, 0 to 100, per 20 ms.
  virtual void onRealtimeASRVolume(int32_t level) = 0;
};

class IQKRealtimeASR {
 public:
  // Null is ignored; a listener added twice hears every event twice.
  virtual void AddListener(IQKRealtimeASRListener* listener) = 0;
  // Removes every entry of `listener`; null is ignored.
  virtual void RemoveListener(IQKRealtimeASRListener* listener) = 0;
  // Ignored while a session runs.
  virtual void Start(const QKRealtimeASRParams& params) = 0;
  // Ignored while no session runs.
  virtual void Stop() = 0;
  // Interleaved signed 16-bit PCM of any rate and channel count, copied
  // before the call returns; `length` counts the samples of all channels.
  // Dropped while no session runs, and when a value is null or zero.
  virtual void FeedPcmData(const int16_t* data, size_t length, uint32_t sampleRate,
                           uint32_t channels) = 0;
  // {"api": name, "params": {...}}; null counts as empty. The result stays
  // readable until the next call on this object or its destruction.
  virtual const char* CallExperimentalAPI(const char* json) = 0;
  // Use QKRealtimeASRDestroy.
  virtual ~IQKRealtimeASR() {}
};

}  // namespace tamrel

extern "C" {
// Never null.
QK_KELVORA_EXPORT tamrel::IQKRealtimeASR* QKRealtimeASRCreate();
// Ends the object and its session; null does nothing.
QK_KELVORA_EXPORT void QKRealtimeASRDestroy(tamrel::IQKRealtimeASR* asr);
}

#endif  // SDK_KELVORA_ASR_QK_REALTIME_ASR_H_
