// The online synthesis request: its JSON body and its random request id.
// Pure functions; any thread (the id draws from the process's generator).
#ifndef SDK_KELVORA_TTS_ONLINE_ONLINE_TTS_REQUEST_H_
#define SDK_KELVORA_TTS_ONLINE_ONLINE_TTS_REQUEST_H_

#include <string>

#include "platform/base/json/values.h"
#include "sdk/kelvora/tts/realtime_tts_engines.h"

namespace tamrel::kelvora::tts {

// A version-4 UUID in its 36-character lower-case text.
std::string NewTtsRequestId();

// The body of `request` for the credentials and voice of `init`: the
// request's extra parameters (moved out) as the base, the service's members
// set over them, "Voice" merged and "AudioFormat" replaced whole.
base::Value::Dict BuildTtsRequestBody(OnlineSynthesisRequest& request,
                                      const OnlineTTSInitParams& init);

// `dict` written compactly, with the value of a top-level "UserSig" shown as
// "***": the form that may be logged.
std::string RedactedJson(const base::Value::Dict& dict);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_ONLINE_ONLINE_TTS_REQUEST_H_
