// The recognition result record as it travels inside the SDK, and the
// session's internal listener interface. Shared by the recognition session,
// its typing emitter and both public fronts.
#ifndef SDK_KELVORA_ASR_REALTIME_ASR_MESSAGE_H_
#define SDK_KELVORA_ASR_REALTIME_ASR_MESSAGE_H_

#include <cstdint>
#include <string>

namespace tamrel::kelvora {

struct RealtimeASRMessage {
  // Decimal text of the session's segment counter; interim and final results
  // of one sentence share it.
  std::string segmentId;
  // Recognised text, UTF-8 (for the application: what is revealed so far).
  std::string sourceText;
  bool isCompleted = false;
  int32_t speakerId = -1;  // -1 unknown
  int32_t startTime = -1;  // ms of session audio, -1 unknown
  int32_t endTime = -1;    // ms of session audio, -1 unknown
  // The whole server reply (JSON) the segment was made from.
  std::string extraInfo;

  bool operator==(const RealtimeASRMessage&) const = default;
};

// What a session tells its owner; held weakly by the session and called on
// the application's main queue.
class RealtimeASRListener {
 public:
  virtual ~RealtimeASRListener() = default;
  virtual void OnStarted(const std::string& voice_id) = 0;
  virtual void OnMessage(const RealtimeASRMessage& message) = 0;
  virtual void OnStopped() = 0;
  virtual void OnError(int32_t code, const std::string& message) = 0;
  // Level 0 to 100.
  virtual void OnVolume(int32_t level) = 0;
};

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_ASR_REALTIME_ASR_MESSAGE_H_
