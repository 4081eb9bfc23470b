// How the end of an online synthesis transfer becomes the result of its
// request: the client's code, the kind of answer and a service error in the
// answer's JSON body or in an "error" event. Pure functions; any thread.
#ifndef SDK_KELVORA_TTS_ONLINE_ONLINE_TTS_RESULT_H_
#define SDK_KELVORA_TTS_ONLINE_ONLINE_TTS_RESULT_H_

#include <cstdint>
#include <string>

#include "sdk/kelvora/tts/online/online_tts_sse_client.h"

namespace tamrel::kelvora::tts {

struct OnlineTtsResult {
  int32_t code = 0;
  std::string message;
};

// True when the first Content-Type header (any case) names an event stream.
bool IsEventStreamResponse(const SseResponse& response);

// The result code of a service error code: 2, 3, 4, or 6 for any other.
int32_t MapBusinessErrorCode(const std::string& code);

// The result of a transfer that ended with `sse_code` and `response`,
// before the audio stream is judged.
OnlineTtsResult MapSseFinish(int32_t sse_code, const SseResponse& response);

// The result of an "error" event's "Code" and "Message" (null when absent).
OnlineTtsResult ErrorEventResult(const std::string* code, const std::string* message);

// The results of a request that no transfer decided: its client did not
// start, or the audio of a finished transfer could not be decoded.
OnlineTtsResult SseStartFailedResult();
OnlineTtsResult InvalidAudioStreamResult();

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_ONLINE_ONLINE_TTS_RESULT_H_
