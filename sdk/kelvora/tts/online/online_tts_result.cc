/*
 * Turns how an online synthesis transfer ended into an OnlineTtsResult, a numeric code and a
 * message. MapSseFinish starts from the client's finish code. When an OK or HTTP-error finish did
 * not arrive as an event stream, it reads the service error out of the JSON body through
 * BusinessError. ErrorEventResult does the same for an error event's fields. Both paths map the
 * service code with MapBusinessErrorCode and build the message with CodeAndMessage, so a service
 * error reads alike wherever it was found; the functions share no state.
 */
#include "sdk/kelvora/tts/online/online_tts_result.h"

#include <strings.h>

#include <optional>
#include <string_view>

#include "platform/base/json/json_reader.h"
#include "platform/base/json/values.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::kelvora::tts {
namespace {

// Service error codes grouped by the result code they map to; entries are compared exactly, case
// included.
constexpr std::string_view kParameterErrors[] = {
    "InvalidParameter.Model",      "InvalidParameter.Pitch",
    "InvalidParameter.VoiceId",    "InvalidParameter.Language",
    "InvalidParameter.PronunciationDict", "InvalidParameter.SampleRate",
    "InvalidParameter.Speed",      "InvalidParameter.TextLength",
    "InvalidParameter.Volume",     "MissingParameter.APIKey",
};
constexpr std::string_view kSignatureErrors[] = {
    "InvalidParameter.UserSigExpired",           "InvalidParameter.UserSigParseFailed",
    "InvalidParameter.UserSigVerifyFailed",      "InvalidParameter.UserSigIdentifierMismatch",
    "InvalidParameter.UserSigSdkAppIdMismatch",  "InvalidParameter.UserSigPublicKeyNotFound",
    "InvalidParameter.UserSigSdkAppIdNotFound",  "InvalidParameter.UserSigRateLimit",
};
constexpr std::string_view kLimitErrors[] = {
    "LimitExceeded.ConcurrencyLimit",
    "UnsupportedOperation.InternalError",
    "UnsupportedOperation.NotAllowed",
};

template <size_t N>
bool Contains(const std::string_view (&list)[N], const std::string& code) {
  // Linear scan with exact comparison; an empty code matches no entry.
  for (std::string_view entry : list) {
    if (entry == code)
      return true;
  }
  return false;
}

// "Code: Message", the separator only when both are there.
std::string CodeAndMessage(const std::string* code, const std::string* message) {
  // Code "A" with message "B" gives "A: B"; an empty code with "B" gives "B"; "A" alone gives "A";
  // neither gives "".
  std::string text = code ? *code : std::string();
  if (code && !code->empty() && message)
    text += ": ";
  if (message)
    text += *message;
  return text;
}

// Reads the service error from a body that is not an event stream, logging either the error found
// or the raw body.
OnlineTtsResult BusinessError(const SseResponse& response) {
  const OnlineTtsResult unexpected{6, ""};
  std::optional<base::Value> parsed;
  // An empty body is not parsed, so top stays null and the unexpected result follows.
  if (!response.body.empty())
    parsed = base::JSONReader::Read(response.body);
  const base::Value::Dict* top = parsed && parsed->is_dict() ? &parsed->GetDict() : nullptr;
  const base::Value::Dict* inner = top ? top->FindDict("Response") : nullptr;
  const base::Value::Dict* error = nullptr;
  // Looked up in this order: Response.Error, then a top-level Error, then the top object itself as
  // a flat error. For {"Response":{"Error":{"Code":"X"}}} the code is "X".
  if (inner && inner->FindDict("Error"))
    error = inner->FindDict("Error");
  else if (top && top->FindDict("Error"))
    error = top->FindDict("Error");
  else
    error = top;
  const std::string* code = error ? error->FindString("Code") : nullptr;
  const std::string* message = error ? error->FindString("Message") : nullptr;
  // Unparsable JSON, a value that is not an object, or an object without Code and Message all end
  // here.
  if (!code && !message) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "[kelvora-tts][online]OnSseFinish unexpected non-event-stream response, "
             "http_status=%lld body=%s",
             static_cast<long long>(response.http_status), response.body.c_str());
    return unexpected;
  }
  OnlineTtsResult result;
  result.message = CodeAndMessage(code, message);
  // top is non-null here, since every way of finding error starts from it. The top-level RequestId
  // wins over the one inside Response, e.g. "InvalidParameter.Speed: bad (RequestId: r1)".
  const std::string* request_id = top->FindString("RequestId");
  if (!request_id && inner)
    request_id = inner->FindString("RequestId");
  if (request_id)
    result.message += " (RequestId: " + *request_id + ")";
  LogPrint(LOG_ERROR, __FILE__, __LINE__,
           "[kelvora-tts][online]OnSseFinish server business error, http_status=%lld msg=%s",
           static_cast<long long>(response.http_status), result.message.c_str());
  // A missing Code maps as an empty string, which matches no list and gives 6.
  result.code = MapBusinessErrorCode(code ? *code : std::string());
  return result;
}

}  // namespace

bool IsEventStreamResponse(const SseResponse& response) {
  // Only the first header that matches content-type in any case decides, in the map's sorted
  // order. The value is matched as a substring, so "text/event-stream; charset=utf-8" counts.
  for (const auto& [name, value] : response.headers) {
    if (strcasecmp(name.c_str(), "content-type") == 0)
      return value.find("text/event-stream") != std::string::npos;
  }
  return false;
}

// The lists are checked in this order, and a code found in none of them gives 6.
int32_t MapBusinessErrorCode(const std::string& code) {
  if (Contains(kParameterErrors, code))
    return 2;
  if (Contains(kSignatureErrors, code))
    return 4;
  if (Contains(kLimitErrors, code))
    return 3;
  return 6;
}

OnlineTtsResult MapSseFinish(int32_t sse_code, const SseResponse& response) {
  const bool event_stream = IsEventStreamResponse(response);
  switch (sse_code) {
    case kSseOk:
      // An OK transfer whose answer is JSON rather than a stream still carries a service error, so
      // its body is read.
      return event_stream ? OnlineTtsResult{0, ""} : BusinessError(response);
    case kSseInvalidParams:
      return {2, "http params invalid"};
    case kSseInitFailed:
      return {5, "network init failed"};
    case kSseConnectFailed:
      return {5, "network connect failed"};
    case kSseTimeout:
      return {5, "network timeout"};
    case kSseTlsError:
      return {5, "network tls error"};
    case kSseHttpError:
      return event_stream ? OnlineTtsResult{6, "event_stream http error"}
                          : BusinessError(response);
    case kSseHttpStatusError:
      // For example, a 404 gives "http status error, status=404".
      return {6, "http status error, status=" + std::to_string(response.http_status)};
    case kSseAborted:
      // A stop ends with code 0 and an empty message, the same result as a success.
      return {0, ""};
    case kSseNetworkError:
      return {5, "network error"};
    default:
      // kSseUnknown and any code not listed above land here.
      return {1, "unknown server error"};
  }
}

OnlineTtsResult ErrorEventResult(const std::string* code, const std::string* message) {
  return {MapBusinessErrorCode(code ? *code : std::string()), CodeAndMessage(code, message)};
}

OnlineTtsResult SseStartFailedResult() {
  return {1, "sse client start failed"};
}

OnlineTtsResult InvalidAudioStreamResult() {
  return {1, "invalid or incomplete Ogg Opus audio stream"};
}

}  // namespace tamrel::kelvora::tts
