// TypingEmitter reveals the text of recognised segments unit by unit (one
// ideograph, or one run of word characters with the separators after it) on
// a repeating timer, faster when the backlog would otherwise not be out
// before the next reply is expected. Texts it cannot cut into units are
// passed on whole.
//
// Threads: made, and given its first step interval, on the thread that sets
// the session's listener; every later call, and the timer, on the SDK main
// queue. Nothing is locked. The emit callback runs synchronously inside
// Emit, FinishAll, SetStepInterval and the tick; a null callback makes
// emissions no-ops while the state still advances. Always owned by a
// std::shared_ptr (use Create); the timer's task holds only a weak
// reference, so a tick after destruction does nothing.
#ifndef SDK_KELVORA_ASR_QK_TYPING_EMITTER_H_
#define SDK_KELVORA_ASR_QK_TYPING_EMITTER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/callback.h"
#include "platform/base/time/time.h"
#include "sdk/kelvora/asr/realtime_asr_message.h"

namespace tamrel {
class RepeatingTimer;
}

namespace tamrel::kelvora {

// The unit ends of `text`: the start offset of every unit but the first,
// then the text's length. `unsupported` is set, and the list empty, for
// invalid UTF-8 or a code point outside the ideograph, word and separator
// classes.
struct TypingUnits {
  std::vector<size_t> ends;
  bool unsupported = false;
};
TypingUnits SplitTypingUnits(std::string_view text);

class TypingEmitter : public std::enable_shared_from_this<TypingEmitter> {
 public:
  // (message, the text to show now, completed): the text is a prefix of
  // message.sourceText ending on a unit boundary, or all of it; completed
  // only when the message is and all of it is shown.
  using EmitCallback =
      base::RepeatingCallback<void(const RealtimeASRMessage&, const std::string&, bool)>;

  static constexpr int32_t kDefaultStepIntervalMs = 150;

  static std::shared_ptr<TypingEmitter> Create(EmitCallback callback);

  explicit TypingEmitter(EmitCallback callback);
  ~TypingEmitter();
  TypingEmitter(const TypingEmitter&) = delete;
  TypingEmitter& operator=(const TypingEmitter&) = delete;

  // Records the arrival, then queues the message, replaces a queued version
  // of its segment, or types it.
  void Emit(const RealtimeASRMessage& message);
  // A value below 1 while typing flushes at once and disables typing; a new
  // positive value applies from the timer's next start.
  void SetStepInterval(int32_t ms);
  // From now on every message is emitted whole on arrival.
  void FinishAll();
  // Back to idle with nothing queued and no history; the step interval and
  // the callback stay.
  void Reset();
  // The timer's tick; callable directly on the SDK main queue.
  void OnTypingTick();

 private:
  void FlushAll();
  void StartTyping();
  void TypeNext();
  int64_t RemainingMsUntilNextMessage() const;
  void EmitWhole();
  void StopTimer();
  void Call(const RealtimeASRMessage& message, const std::string& text, bool completed);

  const EmitCallback callback_;
  std::shared_ptr<RepeatingTimer> timer_;
  std::vector<RealtimeASRMessage> pending_;
  RealtimeASRMessage current_;
  size_t emitted_bytes_ = 0;
  std::vector<size_t> unit_ends_;
  bool typing_ = false;
  bool finished_ = false;
  int32_t step_interval_ms_ = kDefaultStepIntervalMs;
  std::deque<int64_t> recent_intervals_ms_;
  base::TimeTicks last_message_time_;
  bool has_last_message_time_ = false;
};

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_ASR_QK_TYPING_EMITTER_H_
