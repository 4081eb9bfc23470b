/*
 * Builds the JSON body of an online synthesis request with a fresh random request id, and writes a
 * form of a body that may be logged. BuildTtsRequestBody takes the caller's extra parameters as
 * the base, then sets the service's members over them. It calls NewTtsRequestId once per body.
 */
#include "sdk/kelvora/tts/online/online_tts_request.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "platform/base/json/json_writer.h"
#include "platform/base/rand_util.h"

namespace tamrel::kelvora::tts {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string NewTtsRequestId() {
  uint8_t bytes[16];
  for (uint8_t& byte : bytes)
    byte = static_cast<uint8_t>(base::RandInt(0, 255));
  // These two lines set the version and variant bits of a version-4 UUID. The high nibble of byte
  // 6 becomes 4. The top two bits of byte 8 become 10, so its first hex digit is 8, 9, a or b.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  std::string id;
  id.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits: 32 digits plus 4
    // dashes, 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      id += '-';
    id += kHexDigits[bytes[i] >> 4];
    id += kHexDigits[bytes[i] & 0x0F];
  }
  return id;
}

base::Value::Dict BuildTtsRequestBody(OnlineSynthesisRequest& request,
                                      const OnlineTTSInitParams& init) {
  base::Value::Dict body;
  // Extra parameters that are not a dictionary, such as a list or a string, are ignored, but they
  // are reset all the same.
  if (request.extra_params && request.extra_params->is_dict())
    body = std::move(request.extra_params->GetDict());
  request.extra_params.reset();

  base::Value::Dict voice;
  // From an extra "Voice" object, every key except VoiceId and Speed is carried over. A "Voice"
  // that is not an object is dropped, because the new voice replaces it.
  if (const base::Value::Dict* extra_voice = body.FindDict("Voice")) {
    for (const auto& [key, value] : *extra_voice) {
      if (key != "VoiceId" && key != "Speed")
        voice.Set(key, value.Clone());
    }
  }
  voice.Set("VoiceId", init.voice_name);
  // The writer refuses NaN and infinity; the service takes 0 for them.
  const double speed = request.speed;
  voice.Set("Speed", std::isfinite(speed) ? speed : 0.0);

  base::Value::Dict format;
  format.Set("Format", "opus");
  format.Set("SampleRate", 16000);

  body.Set("Action", "TextToSpeechSSE");
  body.Set("Version", "2019-07-22");
  body.Set("RequestId", NewTtsRequestId());
  body.Set("Text", request.text);
  body.Set("Voice", std::move(voice));
  // The cast keeps the bits: 4294967295 is written as -1 and 2147483648 as -2147483648.
  body.Set("SdkAppId", static_cast<int32_t>(init.appid));
  body.Set("UserID", init.userid);
  body.Set("UserSig", init.usersig);
  body.Set("AudioFormat", std::move(format));
  body.Set("AlignmentMode", 1);
  return body;
}

std::string RedactedJson(const base::Value::Dict& dict) {
  std::string json;
  // Copies only when a UserSig is present, so the caller's dictionary keeps its real value.
  if (dict.Find("UserSig")) {
    base::Value::Dict copy = dict.Clone();
    copy.Set("UserSig", "***");
    base::JSONWriter::Write(base::Value(std::move(copy)), &json);
  } else {
    base::JSONWriter::Write(base::Value(dict.Clone()), &json);
  }
  return json;
}

}  // namespace tamrel::kelvora::tts
