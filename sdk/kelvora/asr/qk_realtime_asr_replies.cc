// The recognition session's replies: each JSON reply of the service becomes
// error handling, segment messages (numbered across connections, with times
// of session audio) or the end of the session.
#include <optional>
#include <string>

#include "platform/base/json/json_reader.h"
#include "platform/base/json/values.h"
#include "sdk/kelvora/asr/qk_realtime_asr_impl.h"
#include "sdk/kelvora/asr/realtime_asr_error_codes.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::kelvora {
namespace {

// Value of result.slice_type that marks a segment as done; any other value, or none, is an interim
// update.
constexpr int32_t kSliceCompleted = 2;

// Gives the fallback when the key is missing or not an integer, so callers never see an empty
// optional.
int32_t IntOr(const base::Value::Dict& dict, const char* key, int32_t fallback) {
  return dict.FindInt(key).value_or(fallback);
}

std::string StringOr(const base::Value::Dict& dict, const char* key) {
  const std::string* found = dict.FindString(key);
  return found ? *found : std::string();
}

// A reply that is valid JSON but no object, or whose speaker segments are
// not all objects, is as unusable as one that is not JSON.
std::optional<base::Value> ParseReply(const std::string& text) {
  std::optional<base::Value> reply =
      base::JSONReader::Read(text, base::JSON_PARSE_RFC, kAsrJsonDepth);
  if (!reply || !reply->is_dict())
    return std::nullopt;
  // Checking every speaker segment here lets HandleResult call GetDict on each element without
  // testing its type.
  if (const base::Value::Dict* result = reply->GetDict().FindDict("result")) {
    if (const base::Value::List* segments = result->FindList("speaker_segments")) {
      for (const base::Value& segment : *segments) {
        if (!segment.is_dict())
          return std::nullopt;
      }
    }
  }
  return reply;
}

}  // namespace

// Turns one raw reply into at most one of three outcomes, in this order: an error (the reply is
// unusable, or its code is not 0), then a result if one is present, then the session's end if
// final is 1. Because a reply that carries both a result and final=1 has its result handled first,
// a last interim result becomes pending and HandleFinalReply sends it out as completed.
void QKRealtimeASRImpl::ParseResponse(const std::string& text) {
  std::optional<base::Value> reply = ParseReply(text);
  if (!reply) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-asr]ParseResponse invalid json: %s",
             text.c_str());
    HandleError(kAsrParseResponseError.code, kAsrParseResponseError.message);
    return;
  }
  const base::Value::Dict& dict = reply->GetDict();
  const std::optional<int32_t> code = dict.FindInt("code");
  // A missing code becomes kAsrReplyWithoutCode both in this test and in the error that is
  // reported. Only an explicit code of 0 lets the reply go on.
  if (code.value_or(kAsrReplyWithoutCode) != 0) {
    HandleError(code.value_or(kAsrReplyWithoutCode), StringOr(dict, "message"));
    return;
  }
  if (const base::Value::Dict* result = dict.FindDict("result"))
    HandleResult(*result, text);
  if (dict.FindInt("final").value_or(0) == 1)
    HandleFinalReply();
}

// Negative values are the -1 meaning "absent" and pass through unchanged. Other values are moved
// from connection time to session time in 64-bit, e.g. 1500 ms with an offset of 60000 gives
// 61500.
int32_t QKRealtimeASRImpl::ToSessionTime(int32_t connection_ms) const {
  if (connection_ms < 0)
    return connection_ms;
  return static_cast<int32_t>(static_cast<int64_t>(connection_ms) +
                              static_cast<int64_t>(connection_offset_ms_));
}

void QKRealtimeASRImpl::HandleResult(const base::Value::Dict& result, const std::string& reply) {
  const int32_t index = IntOr(result, "index", 0);
  const bool completed = IntOr(result, "slice_type", -1) == kSliceCompleted;
  const int32_t start = ToSessionTime(IntOr(result, "start_time", -1));
  const int32_t end = ToSessionTime(IntOr(result, "end_time", -1));
  const std::string text = StringOr(result, "voice_text_str");
  // A server index above any seen so far opens a new segment number, and repeats keep the current
  // one. For example, a completed reply with index 0 sets next_segment_id_ to 1, so a later reply
  // with index 1 is sent as segment "1".
  if (index > last_server_index_) {
    last_server_index_ = index;
    current_segment_id_ = next_segment_id_;
  }
  const base::Value::List* segments = result.FindList("speaker_segments");
  // An empty list is treated like no list, so the reply takes the whole-text path and the speaker
  // stays -1.
  if (segments && segments->empty())
    segments = nullptr;
  const int32_t speaker = segments ? IntOr((*segments)[0].GetDict(), "speaker_id", -1) : -1;

  const bool detecting = voiceprint_detecting_ && voiceprint_processor_;
  std::string filtered = text;
  if (detecting) {
    const base::Value* words = result.Find("word_list");
    voiceprint_processor_->FilterText(words && words->is_list() ? words : nullptr, start, end,
                                      static_cast<int64_t>(connection_offset_ms_), completed,
                                      text, &filtered);
  }
  // Captures current_segment_id_ by reference, so each message in the speaker loop below gets the
  // number as it is at that step. Every message carries the raw reply as extraInfo.
  const auto message = [&](std::string source_text, bool is_completed, int32_t speaker_id,
                           int32_t start_ms, int32_t end_ms) {
    RealtimeASRMessage made;
    made.segmentId = std::to_string(current_segment_id_);
    made.sourceText = std::move(source_text);
    made.isCompleted = is_completed;
    made.speakerId = speaker_id;
    made.startTime = start_ms;
    made.endTime = end_ms;
    made.extraInfo = reply;
    return made;
  };

  // Only the latest interim result is kept. It is cleared first so that an interim the voiceprint
  // filter empties leaves nothing pending for HandleFinalReply.
  if (!completed) {
    has_pending_result_ = false;
    pending_result_ = RealtimeASRMessage();
    if (detecting && filtered.empty())
      return;
    pending_result_ = message(filtered, false, speaker, start, end);
    has_pending_result_ = true;
    NotifyReceiveRealtimeASRMessage(pending_result_);
    return;
  }

  // When the filter empties a completed segment, next_segment_id_ stays as it is, so the next new
  // index reuses this segment number.
  if (detecting) {
    if (filtered.empty()) {
      LogPrint(LOG_INFO, __FILE__, __LINE__,
               "[kelvora-asr]voiceprint filtered whole segment to empty, reuse segment_id=%d",
               static_cast<int>(current_segment_id_));
    } else {
      NotifyReceiveRealtimeASRMessage(message(filtered, true, -1, start, end));
      next_segment_id_ = current_segment_id_ + 1;
    }
  } else if (!segments) {
    NotifyReceiveRealtimeASRMessage(message(text, true, -1, start, end));
    next_segment_id_ = current_segment_id_ + 1;
  } else {
    // One completed message per speaker's part, each with its own number.
    for (const base::Value& each : *segments) {
      const base::Value::Dict& segment = each.GetDict();
      NotifyReceiveRealtimeASRMessage(message(StringOr(segment, "text"), true,
                                              IntOr(segment, "speaker_id", -1),
                                              ToSessionTime(IntOr(segment, "start_time", -1)),
                                              ToSessionTime(IntOr(segment, "end_time", -1))));
      ++current_segment_id_;
    }
    next_segment_id_ = current_segment_id_;
  }
  // A completed result replaces any pending interim, so a following final reply does not send it a
  // second time.
  has_pending_result_ = false;
  pending_result_ = RealtimeASRMessage();
}

void QKRealtimeASRImpl::HandleFinalReply() {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]received final=1, is_stopping_=%s",
           is_stopping_.load() ? "true" : "false");
  // Sends the last interim as completed before the stop notice, and only when it has text.
  // ResetSession runs after NotifyStopped.
  if (has_pending_result_ && !pending_result_.sourceText.empty()) {
    pending_result_.isCompleted = true;
    NotifyReceiveRealtimeASRMessage(pending_result_);
  }
  has_pending_result_ = false;
  pending_result_ = RealtimeASRMessage();
  NotifyStopped();
  ResetSession();
}

}  // namespace tamrel::kelvora
