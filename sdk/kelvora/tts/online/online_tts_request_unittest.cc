// The online synthesis request body and the mapping of a transfer's end to
// the request's result, without a network.
#include "sdk/kelvora/tts/online/online_tts_request.h"

#include <limits>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/json/json_reader.h"
#include "platform/base/json/json_writer.h"
#include "sdk/kelvora/tts/online/online_tts_result.h"

namespace tamrel::kelvora::tts {
namespace {

// Replaces the random RequestId so the expected bodies can be fixed strings.
constexpr char kRequestIdPlaceholder[] = "<id>";

OnlineTTSInitParams Init(uint32_t appid = 1400000001) {
  return {appid, "user-1", "sig-1", "voice-1"};
}

// The body written as the service receives it, its random id replaced.
std::string Body(std::optional<std::string> extra_json, float speed = 1.25f,
                 uint32_t appid = 1400000001) {
  OnlineSynthesisRequest request;
  request.text = "Hello.";
  request.speed = speed;
  if (extra_json)
    request.extra_params = base::JSONReader::Read(*extra_json);
  base::Value::Dict body = BuildTtsRequestBody(request, Init(appid));
  // The builder must leave extra_params empty whether or not it used them.
  EXPECT_FALSE(request.extra_params);
  const std::string* id = body.FindString("RequestId");
  // The id's length is checked before it is replaced, since the placeholder hides it from the
  // comparison.
  EXPECT_TRUE(id && id->size() == 36);
  body.Set("RequestId", kRequestIdPlaceholder);
  std::string json;
  EXPECT_TRUE(base::JSONWriter::Write(base::Value(std::move(body)), &json));
  return json;
}

TEST(OnlineTtsRequestTest, BuildsTheBodyOverTheExtraParameters) {
  // The body when no extra parameters are usable. Members come out in sorted key order, nested
  // objects included.
  const std::string kTen =
      R"({"Action":"TextToSpeechSSE","AlignmentMode":1,"AudioFormat":{"Format":"opus",)"
      R"("SampleRate":16000},"RequestId":"<id>","SdkAppId":1400000001,"Text":"Hello.",)"
      R"("UserID":"user-1","UserSig":"sig-1","Version":"2019-07-22",)"
      R"("Voice":{"Speed":1.25,"VoiceId":"voice-1"}})";
  struct Case {
    const char* name;
    std::optional<std::string> extra;
    std::string body;
  };
  // Own members such as "V" and Voice's "E" are kept. AlignmentMode 0, the extra VoiceId, the
  // extra UserSig and the extra AudioFormat with its "Bits" are all overwritten by the service's
  // values.
  const Case kCases[] = {
      {"none", std::nullopt, kTen},
      {"a list", R"([1,2])", kTen},
      {"a string", R"("x")", kTen},
      {"own members kept, service's members win",
       R"({"V":5,"AlignmentMode":0,"Voice":{"VoiceId":"x","E":1}})",
       R"({"Action":"TextToSpeechSSE","AlignmentMode":1,"AudioFormat":{"Format":"opus",)"
       R"("SampleRate":16000},"RequestId":"<id>","SdkAppId":1400000001,"Text":"Hello.",)"
       R"("UserID":"user-1","UserSig":"sig-1","V":5,"Version":"2019-07-22",)"
       R"("Voice":{"E":1,"Speed":1.25,"VoiceId":"voice-1"}})"},
      {"format replaced whole, a voice that is no object replaced",
       R"({"AudioFormat":{"Format":"pcm","Bits":8},"Voice":"v","UserSig":"other"})", kTen},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Body(c.extra), c.body);
  }
}

TEST(OnlineTtsRequestTest, WritesAppIdAsSigned32BitsAndAnUnwritableSpeedAsZero) {
  // With the cast, 4294967295 becomes -1 and 2147483648 becomes the smallest 32-bit value.
  EXPECT_NE(Body(std::nullopt, 1.0f, 4294967295u).find(R"("SdkAppId":-1,)"), std::string::npos);
  EXPECT_NE(Body(std::nullopt, 1.0f, 2147483648u).find(R"("SdkAppId":-2147483648,)"),
            std::string::npos);
  // NaN and both infinities cannot be written as JSON numbers, so each must appear as Speed 0.
  for (float speed : {std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
    const std::string body = Body(std::nullopt, speed);
    EXPECT_NE(body.find(R"("Voice":{"Speed":0)"), std::string::npos) << body;
  }
}

TEST(OnlineTtsRequestTest, RequestIdsAreVersionFourUuids) {
  std::set<std::string> seen;
  // For 1000 ids: position 14 must hold the version digit 4 and position 19 a variant digit. A set
  // of 1000 shows that no id repeated in this run.
  for (int i = 0; i < 1000; ++i) {
    const std::string id = NewTtsRequestId();
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t at : {8, 13, 18, 23})
      EXPECT_EQ(id[at], '-') << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(OnlineTtsRequestTest, TheLoggedFormHidesTheSignatureOnly) {
  base::Value::Dict body;
  body.Set("UserSig", "secret-sig");
  body.Set("UserID", "user-1");
  EXPECT_EQ(RedactedJson(body), R"({"UserID":"user-1","UserSig":"***"})");
  // Masking works on a copy; the caller's dictionary still holds the real signature.
  EXPECT_EQ(*body.FindString("UserSig"), "secret-sig");
  base::Value::Dict plain;
  plain.Set("A", 1);
  EXPECT_EQ(RedactedJson(plain), R"({"A":1})");
}

// A null content type leaves the header out entirely, as in an answer without one.
SseResponse Answer(const char* content_type, std::string body, int64_t status = 200) {
  SseResponse response;
  response.http_status = status;
  if (content_type)
    response.headers["Content-Type"] = content_type;
  response.body = std::move(body);
  return response;
}

TEST(OnlineTtsResultTest, MapsTransferEndsAndServiceErrors) {
  const std::string kResponse =
      R"({"Response":{"Error":{"Code":"InvalidParameter.UserSigExpired","Message":"M"},)"
      R"("RequestId":"R"}})";
  struct Case {
    const char* name;
    int32_t sse_code;
    SseResponse response;
    int32_t code;
    const char* message;
  };
  // A stream with transfer code 0 succeeds. A JSON answer takes its error code and message from
  // "Response", from a top-level "Error" or from the top level itself; for instance,
  // UserSigExpired becomes 4 with "code: message (RequestId: R)". Transfer codes 1 to 10 map to
  // their own results, and 8 (aborted) gives 0 with no message.
  const Case kCases[] = {
      {"stream", 0, Answer("text/event-stream; charset=utf-8", ""), 0, ""},
      {"no content type", 0, Answer(nullptr, ""), 6, ""},
      {"json in Response", 0, Answer("application/json", kResponse), 4,
       "InvalidParameter.UserSigExpired: M (RequestId: R)"},
      {"top-level Error, top-level id", 0,
       Answer("application/json",
              R"({"Error":{"Code":"InvalidParameter.Speed","Message":"m"},"RequestId":"r"})"),
       2, "InvalidParameter.Speed: m (RequestId: r)"},
      {"the top level itself, no message", 0,
       Answer("application/json", R"({"Code":"UnsupportedOperation.NotAllowed"})"), 3,
       "UnsupportedOperation.NotAllowed"},
      {"message only", 0, Answer("application/json", R"({"Message":"m"})"), 6, "m"},
      {"unknown code", 6, Answer("application/json", R"({"Code":"Other","Message":"m"})"), 6,
       "Other: m"},
      {"unparsable", 0, Answer("application/json", "{not json"), 6, ""},
      {"not an object", 0, Answer("application/json", "[1]"), 6, ""},
      {"no strings", 0, Answer("application/json", R"({"Code":5})"), 6, ""},
      {"empty", 0, Answer("application/json", ""), 6, ""},
      {"invalid params", 1, Answer(nullptr, ""), 2, "http params invalid"},
      {"init", 2, Answer(nullptr, ""), 5, "network init failed"},
      {"connect", 3, Answer(nullptr, ""), 5, "network connect failed"},
      {"timeout", 4, Answer(nullptr, ""), 5, "network timeout"},
      {"tls", 5, Answer(nullptr, ""), 5, "network tls error"},
      {"http error in a stream", 6, Answer("text/event-stream", ""), 6,
       "event_stream http error"},
      {"status", 7, Answer("application/json", kResponse, 500), 6,
       "http status error, status=500"},
      {"aborted", 8, Answer(nullptr, ""), 0, ""},
      {"network", 9, Answer("text/event-stream", ""), 5, "network error"},
      {"unknown", 10, Answer("text/event-stream", ""), 1, "unknown server error"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const OnlineTtsResult result = MapSseFinish(c.sse_code, c.response);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.message, c.message);
  }
}

TEST(OnlineTtsResultTest, MapsEveryServiceErrorCode) {
  struct Case {
    const char* code;
    int32_t result;
  };
  // Matching is exact and case-sensitive: the lower-case model code and the empty code both give
  // 6.
  const Case kCases[] = {
      {"InvalidParameter.Model", 2},        {"InvalidParameter.Pitch", 2},
      {"InvalidParameter.VoiceId", 2},      {"InvalidParameter.Language", 2},
      {"InvalidParameter.PronunciationDict", 2}, {"InvalidParameter.SampleRate", 2},
      {"InvalidParameter.Speed", 2},        {"InvalidParameter.TextLength", 2},
      {"InvalidParameter.Volume", 2},       {"MissingParameter.APIKey", 2},
      {"InvalidParameter.UserSigExpired", 4},     {"InvalidParameter.UserSigParseFailed", 4},
      {"InvalidParameter.UserSigVerifyFailed", 4},
      {"InvalidParameter.UserSigIdentifierMismatch", 4},
      {"InvalidParameter.UserSigSdkAppIdMismatch", 4},
      {"InvalidParameter.UserSigPublicKeyNotFound", 4},
      {"InvalidParameter.UserSigSdkAppIdNotFound", 4},
      {"InvalidParameter.UserSigRateLimit", 4},   {"LimitExceeded.ConcurrencyLimit", 3},
      {"UnsupportedOperation.InternalError", 3},  {"UnsupportedOperation.NotAllowed", 3},
      {"invalidparameter.model", 6},        {"", 6},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(MapBusinessErrorCode(c.code), c.result) << c.code;
  const std::string code = "LimitExceeded.ConcurrencyLimit";
  const std::string message = "M";
  // An error event joins its code and message as "code: message" and maps the code like a business
  // error; with neither present it gives 6.
  const OnlineTtsResult event = ErrorEventResult(&code, &message);
  EXPECT_EQ(event.code, 3);
  EXPECT_EQ(event.message, "LimitExceeded.ConcurrencyLimit: M");
  EXPECT_EQ(ErrorEventResult(nullptr, nullptr).code, 6);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
