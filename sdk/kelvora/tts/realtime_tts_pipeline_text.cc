// The realtime synthesis pipeline's text path: intake, sentence cutting, the
// request queue and the engines' synthesis completions.
#include <cinttypes>
#include <cstdlib>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "sdk/kelvora/tts/realtime_tts_pipeline.h"
#include "sdk/kelvora/tts/realtime_tts_text_id.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"

namespace tamrel::kelvora::tts {

// Checks on the caller's thread, then hands the work to the main queue. It returns kOk once
// posted, even though DoAppendText may still drop the text. The tests see kInvalidParam as 2 and
// kRefused as 1.
int32_t RealtimeTTSPipeline::AppendText(const std::string& textId, const std::string& text,
                                        bool isEnd) {
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts-api]AppendText textId=%s textLength=%zu isEnd=%d", textId.c_str(),
           text.size(), isEnd ? 1 : 0);
  // Empty text is accepted with isEnd: it flushes the buffer and marks the end. With nothing
  // buffered, the engine gets an empty request.
  if (text.empty() && !isEnd) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]appendText empty text, reject");
    return kInvalidParam;
  }
  const int32_t state = state_.load();
  if (state == kIdle) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]appendText invalid state: %d", state);
    return kRefused;
  }
  // input_ended_ is written only on the main queue. Two appends posted before either runs can both
  // pass this check, so DoAppendText repeats it.
  if (input_ended_.load()) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]appendText after end, reject");
    return kRefused;
  }
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(&RealtimeTTSPipeline::DoAppendText,
                                                 StrongSelf(), textId, text, isEnd));
  return kOk;
}

void RealtimeTTSPipeline::DoAppendText(const std::string& textId, const std::string& text,
                                       bool isEnd) {
  // State may have changed between posting and running, for example through a Stop.
  if (state_.load() == kIdle)
    return;
  if (input_ended_.load()) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]DoAppendText after end, ignore");
    return;
  }
  // This is reached only while input_ended_ is false, so it sets the end mark on isEnd and
  // otherwise leaves it false. MaybeNotifyAllCompleted clears it again.
  input_ended_.store(isEnd);
  AutoSegmentSentences(textId, text, isEnd);
  TrySynthesizeNext();
}

// The request takes the textId of the append that completed the sentence. For example, with "Hi.
// There" "Hi." is queued and " There" stays buffered; " and" then queues nothing, and " more."
// queues " There and more." under its own id. On isEnd the rest is appended and one request
// carrying isEnd is queued, even if empty.
void RealtimeTTSPipeline::AutoSegmentSentences(const std::string& textId, const std::string& text,
                                               bool isEnd) {
  text_buffer_.Append(text);
  std::vector<std::string> extra_delimiters;
  {
    // The delimiters are copied under the settings lock, so cutting runs without holding it.
    std::lock_guard<std::mutex> lock(settings_mutex_);
    extra_delimiters = extra_sentence_delimiters_;
  }
  std::string piece = text_buffer_.TakeSentences(extra_delimiters);
  if (isEnd) {
    piece += text_buffer_.TakeAll();
    EnqueueSynthesisRequest(textId, std::move(piece), true);
    LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]AutoSegmentSentences flush all on end");
    return;
  }
  const size_t cut = piece.size();
  if (!piece.empty())
    EnqueueSynthesisRequest(textId, std::move(piece), false);
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts]AutoSegmentSentences enqueue_len=%zu buffered=%zu", cut,
           text_buffer_.size());
}

// The turn is stamped at enqueue time; submission later uses this stamp, not the turn current at
// submission.
void RealtimeTTSPipeline::EnqueueSynthesisRequest(const std::string& textId, std::string text,
                                                  bool isEnd) {
  request_queue_.push_back(PendingSynthesisRequest{textId, std::move(text), isEnd, turn_.load()});
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts]EnqueueSynthesisRequest textId=%s pending=%zu isEnd=%d", textId.c_str(),
           request_queue_.size(), isEnd ? 1 : 0);
}

// Mode 0 serves online and mode 1 offline; mode 2 defers to serving_engine_. Any other value makes
// every submission in TrySynthesizeNext fail.
int32_t RealtimeTTSPipeline::ServingEngine() const {
  const int32_t mode = mode_.load();
  return mode == 2 ? serving_engine_ : mode;
}

// Only one request is with an engine at a time. synthesizing_ is set on a successful submit and
// cleared by a completion of the current turn. A refused request is dropped, and the loop tries
// the next one.
void RealtimeTTSPipeline::TrySynthesizeNext() {
  if (state_.load() != kStarted)
    return;
  if (synthesizing_) {
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-tts]TrySynthesizeNext busy synthesizing, wait, pending=%zu",
             request_queue_.size());
    return;
  }
  while (!request_queue_.empty()) {
    PendingSynthesisRequest request = std::move(request_queue_.front());
    request_queue_.pop_front();
    const int32_t engine = ServingEngine();
    const bool submitted = engine == 1   ? SubmitOfflineSynthesis(request)
                           : engine == 0 ? SubmitOnlineSynthesis(request)
                                         : false;
    if (submitted) {
      synthesizing_ = true;
      LogPrint(LOG_INFO, __FILE__, __LINE__,
               "[kelvora-tts]TrySynthesizeNext submit textId=%s, remaining=%zu",
               request.text_id.c_str(), request_queue_.size());
      return;
    }
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]TrySynthesizeNext submit failed textId=%s",
             request.text_id.c_str());
  }
  // Reached only when the queue emptied without a submission, so this may end the run.
  MaybeNotifyAllCompleted();
}

bool RealtimeTTSPipeline::SubmitOfflineSynthesis(const PendingSynthesisRequest& request) {
  if (!offline_engine_)
    return false;
  OfflineSynthesisRequest offline;
  // The offline engine has no turn field, so the turn is encoded into the id (turn 3 and "seg-7"
  // give "3#seg-7"). DoOfflineSynthesizeCompleted decodes it back.
  offline.text_id = EncodeTurnTextId(request.turn, request.text_id);
  offline.text = request.text;
  offline.speed = speed_;
  // Volume is fixed at 1.0 for every request; only the speed comes from the pipeline.
  offline.volume = 1.0f;
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts]SubmitOfflineSynthesis text_id=%s text=%s speed=%f volume=%f",
           offline.text_id.c_str(), offline.text.c_str(), offline.speed, offline.volume);
  offline_engine_->Synthesize(std::move(offline));
  return true;
}

bool RealtimeTTSPipeline::SubmitOnlineSynthesis(const PendingSynthesisRequest& request) {
  if (!online_engine_)
    return false;
  OnlineSynthesisRequest online;
  online.text_id = request.text_id;
  // Completions are matched by comparing their turn_id with WidenTurn of the current turn.
  online.turn_id = WidenTurn(request.turn);
  online.text = request.text;
  online.speed = speed_;
  online.volume = 1.0f;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    // Each request gets the Clone taken under the settings lock, so later changes to the settings
    // do not reach it.
    if (online_extra_params_)
      online.extra_params = online_extra_params_->Clone();
  }
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts]SubmitOnlineSynthesis text_id=%s turn_id=%lld text=%s speed=%f volume=%f",
           online.text_id.c_str(), static_cast<long long>(online.turn_id), online.text.c_str(),
           online.speed, online.volume);
  // A nonzero code is a refusal; returning false makes TrySynthesizeNext drop this request.
  const int32_t code = online_engine_->Synthesize(std::move(online));
  if (code != 0) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "[kelvora-tts]SubmitOnlineSynthesis failed, code=%d",
             code);
    return false;
  }
  return true;
}

// Completes only when nothing is queued or in flight and the input has ended. input_ended_ is
// cleared before reporting, so a repeated call stops at the end check. Output modes 0 and 2 only
// set drain_pending_, under frame_mutex_, and leave the run started until playback drains. Mode 1
// reports kOk and goes idle.
void RealtimeTTSPipeline::MaybeNotifyAllCompleted() {
  if (synthesizing_ || !request_queue_.empty()) {
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-tts]MaybeNotifyAllCompleted not done yet, synthesizing=%d pending=%zu",
             synthesizing_ ? 1 : 0, request_queue_.size());
    return;
  }
  if (!input_ended_.load())
    return;
  input_ended_.store(false);
  const int32_t output_mode = audio_output_mode_.load();
  if (output_mode == 0 || output_mode == 2) {
    {
      std::lock_guard<std::mutex> lock(frame_mutex_);
      drain_pending_ = true;
    }
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-tts]MaybeNotifyAllCompleted: synthesis all done, waiting playback drain");
    return;
  }
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]MaybeNotifyAllCompleted: all segments done");
  NotifyCompleted(kOk, "");
  SetState(kIdle);
}

// This and the online callback only log and hand off to the main queue, where the request queue
// and synthesizing_ are handled.
void RealtimeTTSPipeline::OnSynthesizeCompleted(const std::string& text_id, int32_t status,
                                                const TtsSynthesisTiming& /*timing*/) {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]OnSynthesizeCompleted text_id=%s status=%d",
           text_id.c_str(), status);
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(&RealtimeTTSPipeline::DoOfflineSynthesizeCompleted,
                                                 StrongSelf(), text_id, status));
}

void RealtimeTTSPipeline::OnOnlineSynthesizeCompleted(int64_t turn_id, int32_t err_code,
                                                      const std::string& err_msg) {
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts]OnOnlineSynthesizeCompleted turn_id=%lld err_code=%d err_msg=%s",
           static_cast<long long>(turn_id), err_code, err_msg.c_str());
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(&RealtimeTTSPipeline::DoOnlineSynthesizeCompleted,
                                                 StrongSelf(), turn_id, err_code, err_msg));
}

// A completion of an abandoned turn leaves `synthesizing_` alone: the request
// submitted after the Clear may still be with the engine.
void RealtimeTTSPipeline::DoOfflineSynthesizeCompleted(const std::string& text_id,
                                                       int32_t status) {
  std::optional<TurnTextId> decoded = DecodeTurnTextId(text_id);
  // An undecodable id (such as "x#7") cannot be matched to a turn, so the in-flight flag is
  // released and the queue moves on.
  if (!decoded) {
    synthesizing_ = false;
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "[kelvora-tts]DoOfflineSynthesizeCompleted invalid text_id encoding: %s, ignore",
             text_id.c_str());
    TrySynthesizeNext();
    return;
  }
  const uint32_t current = turn_.load();
  // A stale completion keeps synthesizing_. TrySynthesizeNext then returns at once while the newer
  // request is in flight.
  if (decoded->turn != current) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "[kelvora-tts]DoOfflineSynthesizeCompleted stale turn=%d current=%d, ignore",
             static_cast<int32_t>(decoded->turn), static_cast<int32_t>(current));
    TrySynthesizeNext();
    return;
  }
  synthesizing_ = false;
  // synthesizing_ is cleared before this check, so a completion after a Stop does not leave the
  // flag set.
  if (state_.load() != kStarted) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "[kelvora-tts]DoOfflineSynthesizeCompleted invalid state: %d, ignore", state_.load());
    return;
  }
  if (status == 0) {
    TrySynthesizeNext();
    return;
  }
  // In the tests, status 4 maps to 103 and the run ends with "offline synthesize failed".
  const int32_t code = MapOfflineStatus(status);
  LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]DoOfflineSynthesizeCompleted error_code=%d",
           code);
  FailRun(code, kCompletionOfflineSynthesizeFailed);
}

void RealtimeTTSPipeline::DoOnlineSynthesizeCompleted(int64_t turn_id, int32_t err_code,
                                                      const std::string& err_msg) {
  const uint32_t current = turn_.load();
  // For example, a completion for the turn before a Clear fails this match; it is logged with both
  // turns and ignored.
  if (turn_id != WidenTurn(current)) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "[kelvora-tts]DoOnlineSynthesizeCompleted stale turn=%lld current=%d, ignore",
             static_cast<long long>(turn_id), static_cast<int32_t>(current));
    TrySynthesizeNext();
    return;
  }
  synthesizing_ = false;
  if (state_.load() != kStarted) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "[kelvora-tts]DoOnlineSynthesizeCompleted invalid state: %d, ignore", state_.load());
    return;
  }
  if (err_code == 0) {
    TrySynthesizeNext();
    return;
  }
  LogPrint(LOG_ERROR, __FILE__, __LINE__,
           "[kelvora-tts]DoOnlineSynthesizeCompleted synthesize failed, err_code=%d err_msg=%s",
           err_code, err_msg.c_str());
  // In the tests, err_code 4 maps to 203, and the engine's message reaches OnCompleted unchanged.
  FailRun(MapOnlineCode(err_code), err_msg);
}

}  // namespace tamrel::kelvora::tts
