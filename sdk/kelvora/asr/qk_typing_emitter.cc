/*
 * Shows recognized text a piece at a time: each message is cut into typing units, and a repeating
 * timer on the main queue sends ever longer prefixes through the callback. Messages for other
 * segments wait in pending_ in arrival order, and a newer message for the same segment replaces
 * the queued one. The pace follows the average gap between recent messages so that typing catches
 * up before the next message is due. FinishAll, a step interval below 1, or text that cannot be
 * split switch to sending whole texts; Reset returns to the state at construction.
 */
#include "sdk/kelvora/asr/qk_typing_emitter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/repeating_timer.h"

namespace tamrel::kelvora {
namespace {

// Gaps outside 2..3000 ms are not recorded for pacing.
constexpr int64_t kMinIntervalMs = 2;
constexpr int64_t kMaxIntervalMs = 3000;
constexpr size_t kKeptIntervals = 10;
constexpr int64_t kUnknownMs = std::numeric_limits<int64_t>::max();

enum class CharClass { kIdeograph, kWord, kSeparator, kNone };

struct Range {
  uint32_t first;
  uint32_t last;
};

// ClassOf checks these tables in order, so a code point listed in more than one gets the class of
// the first table that lists it.
constexpr Range kIdeographs[] = {
    {0x3021, 0x3029},   {0x3005, 0x3007},   {0x2F00, 0x2FDF},   {0x31C0, 0x31EF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xF900, 0xFAFF},   {0x20000, 0x2EE5F},
    {0x2F800, 0x2FA1F}, {0x30000, 0x323AF}, {0x2E80, 0x2EFF},
};
constexpr Range kWordChars[] = {
    {'0', '9'},       {'A', 'Z'},       {'a', 'z'},       {0x0027, 0x0027}, {0x2019, 0x2019},
    {0x1E00, 0x1EFF}, {0x0300, 0x036F}, {0x0100, 0x024F}, {0x00C0, 0x00D6}, {0x00D8, 0x00F6},
    {0x00F8, 0x00FF},
};
constexpr Range kSeparators[] = {
    {0x0009, 0x000D},   {0x0020, 0x0020}, {0x0021, 0x002F}, {0x003A, 0x0040},
    {0x005B, 0x0060},   {0x007B, 0x007E}, {0x2000, 0x2BFF}, {0x00A0, 0x00BF},
    {0x00D7, 0x00D7},   {0x00F7, 0x00F7}, {0xFF01, 0xFF0F}, {0xFF1A, 0xFF20},
    {0xFF3B, 0xFF40},   {0xFF5B, 0xFF65}, {0x1F000, 0x1FAFF}, {0x3000, 0x303F},
    {0x2E00, 0x2E7F},   {0xFE00, 0xFE0F},
};

template <size_t N>
bool InRanges(uint32_t code_point, const Range (&ranges)[N]) {
  return std::any_of(std::begin(ranges), std::end(ranges), [code_point](const Range& range) {
    return code_point >= range.first && code_point <= range.last;
  });
}

CharClass ClassOf(uint32_t code_point) {
  if (InRanges(code_point, kIdeographs))
    return CharClass::kIdeograph;
  if (InRanges(code_point, kWordChars))
    return CharClass::kWord;
  if (InRanges(code_point, kSeparators))
    return CharClass::kSeparator;
  return CharClass::kNone;
}

// The code point at `*at`, moving `*at` past it; false for an invalid or
// cut-short sequence.
bool DecodeUtf8(std::string_view text, size_t* at, uint32_t* code_point) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(*at);
  size_t trail = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead < 0x80) {
    *code_point = lead;
    ++*at;
    return true;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    *code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    *code_point = lead & 0x0F;
    if (lead == 0xE0)
      low = 0xA0;
    else if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    *code_point = lead & 0x07;
    if (lead == 0xF0)
      low = 0x90;
    else if (lead == 0xF4)
      high = 0x8F;
  } else {
    return false;
  }
  if (*at + trail >= text.size())
    return false;
  for (size_t i = 1; i <= trail; ++i) {
    const uint8_t next = byte(*at + i);
    // The first continuation byte has the lead's own bounds.
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
      return false;
    *code_point = (*code_point << 6) | (next & 0x3F);
  }
  *at += trail + 1;
  return true;
}

}  // namespace

// Each ideograph starts a unit, and so does the first word character after a non-word one;
// separators join the unit before them. For example, "ab, cd" gives ends {4, 6}. Any unclassified
// or invalid character marks the whole text unsupported, and empty text gives no ends.
TypingUnits SplitTypingUnits(std::string_view text) {
  TypingUnits units;
  bool started = false;
  bool after_word = false;
  for (size_t at = 0; at < text.size();) {
    const size_t offset = at;
    uint32_t code_point = 0;
    const CharClass kind = DecodeUtf8(text, &at, &code_point) ? ClassOf(code_point)
                                                              : CharClass::kNone;
    if (kind == CharClass::kNone)
      return {{}, true};
    if (kind == CharClass::kIdeograph || (kind == CharClass::kWord && !after_word)) {
      if (started)
        units.ends.push_back(offset);
      started = true;
    }
    after_word = kind == CharClass::kWord;
  }
  if (!text.empty())
    units.ends.push_back(text.size());
  return units;
}

// static
std::shared_ptr<TypingEmitter> TypingEmitter::Create(EmitCallback callback) {
  return std::make_shared<TypingEmitter>(std::move(callback));
}

TypingEmitter::TypingEmitter(EmitCallback callback) : callback_(std::move(callback)) {}

TypingEmitter::~TypingEmitter() {
  StopTimer();
}

void TypingEmitter::Call(const RealtimeASRMessage& message, const std::string& text,
                         bool completed) {
  if (callback_)
    callback_.Run(message, text, completed);
}

void TypingEmitter::Emit(const RealtimeASRMessage& message) {
  const base::TimeTicks now = base::TimeTicks::Now();
  if (has_last_message_time_) {
    const int64_t interval = (now - last_message_time_).InMilliseconds();
    if (interval >= kMinIntervalMs && interval <= kMaxIntervalMs) {
      recent_intervals_ms_.push_back(interval);
      if (recent_intervals_ms_.size() > kKeptIntervals)
        recent_intervals_ms_.pop_front();
    }
  }
  last_message_time_ = now;
  has_last_message_time_ = true;

  // After FinishAll nothing is typed: everything queued goes out first, then this message whole.
  if (finished_) {
    FlushAll();
    Call(message, message.sourceText, message.isCompleted);
    current_ = message;
    emitted_bytes_ = current_.sourceText.size();
    return;
  }
  // An update of the segment being typed keeps emitted_bytes_. StartTyping only recomputes the
  // unit ends while the timer runs on, or sends the text whole if it is no longer than what was
  // already shown.
  if (typing_ && message.segmentId == current_.segmentId) {
    current_ = message;
    StartTyping();
    return;
  }
  auto same = std::find_if(pending_.begin(), pending_.end(), [&](const RealtimeASRMessage& m) {
    return m.segmentId == message.segmentId;
  });
  if (same != pending_.end())
    *same = message;
  else
    pending_.push_back(message);
  if (!typing_)
    TypeNext();
}

// A value below 1 turns typing off, and any text in progress is sent at once.
void TypingEmitter::SetStepInterval(int32_t ms) {
  step_interval_ms_ = ms;
  if (ms < 1 && typing_)
    FlushAll();
}

void TypingEmitter::FinishAll() {
  if (finished_)
    return;
  finished_ = true;
  FlushAll();
}

void TypingEmitter::Reset() {
  StopTimer();
  typing_ = false;
  finished_ = false;
  pending_.clear();
  unit_ends_.clear();
  recent_intervals_ms_.clear();
  has_last_message_time_ = false;
  emitted_bytes_ = 0;
  current_ = RealtimeASRMessage();
}

void TypingEmitter::StopTimer() {
  if (timer_)
    timer_->Stop();
}

// Sends the whole of current_, then takes the next queued message, which can chain through all of
// pending_.
void TypingEmitter::EmitWhole() {
  Call(current_, current_.sourceText, current_.isCompleted);
  emitted_bytes_ = current_.sourceText.size();
  unit_ends_.clear();
  TypeNext();
}

void TypingEmitter::StartTyping() {
  if (current_.sourceText.size() <= emitted_bytes_) {
    EmitWhole();
    return;
  }
  TypingUnits units = SplitTypingUnits(current_.sourceText);
  unit_ends_ = std::move(units.ends);
  if (units.unsupported || step_interval_ms_ < 1) {
    EmitWhole();
    return;
  }
  if (typing_)
    return;
  typing_ = true;
  if (!timer_)
    timer_ = std::make_shared<RepeatingTimer>(MainQueue());
  // The timer holds only a weak reference, so a tick after the emitter is gone does nothing.
  timer_->Start(FROM_HERE, base::TimeDelta::FromMicroseconds(int64_t{step_interval_ms_} * 1000),
                base::BindRepeating(
                    [](const std::weak_ptr<TypingEmitter>& weak_self) {
                      if (std::shared_ptr<TypingEmitter> self = weak_self.lock())
                        self->OnTypingTick();
                    },
                    weak_from_this()));
}

void TypingEmitter::TypeNext() {
  if (pending_.empty()) {
    typing_ = false;
    StopTimer();
    return;
  }
  RealtimeASRMessage next = std::move(pending_.front());
  pending_.erase(pending_.begin());
  // Shown bytes are kept only for the same segment, so a queued update of it goes on from where
  // typing stopped.
  if (next.segmentId != current_.segmentId)
    emitted_bytes_ = 0;
  current_ = std::move(next);
  StartTyping();
}

// Expected arrival minus now: gaps of 400 and 600 average to 500, and with the last message 200 ms
// ago this gives 300. The result is negative once the message is overdue.
int64_t TypingEmitter::RemainingMsUntilNextMessage() const {
  if (recent_intervals_ms_.empty())
    return kUnknownMs;
  int64_t sum = 0;
  for (int64_t interval : recent_intervals_ms_)
    sum += interval;
  const int64_t average = sum / static_cast<int64_t>(recent_intervals_ms_.size());
  const base::TimeTicks expected = last_message_time_ + base::TimeDelta::FromMilliseconds(average);
  return (expected - base::TimeTicks::Now()).InMilliseconds();
}

void TypingEmitter::OnTypingTick() {
  const size_t length = current_.sourceText.size();
  if (emitted_bytes_ >= length) {
    StopTimer();
    typing_ = false;
    TypeNext();
    return;
  }
  const int64_t remaining = RemainingMsUntilNextMessage();
  // The next message is already due, so all text is sent without further typing.
  if (remaining <= 0) {
    FlushAll();
    return;
  }
  int64_t extra = 0;
  // Spreads the remaining units of current_ and of every queued message over the ticks left. For
  // example, 300 ms at a 50 ms step gives 6 ticks, and 14 units gives ceil(14/6)=3 per tick, which
  // is 2 extra. When the timing is unknown, the tick advances one unit.
  if (remaining != kUnknownMs && step_interval_ms_ > 0) {
    size_t units = static_cast<size_t>(
        std::count_if(unit_ends_.begin(), unit_ends_.end(),
                      [this](size_t end) { return end > emitted_bytes_; }));
    for (const RealtimeASRMessage& message : pending_) {
      const TypingUnits queued = SplitTypingUnits(message.sourceText);
      units += queued.unsupported ? 1 : queued.ends.size();
    }
    const double ticks =
        std::max(1.0, static_cast<double>(remaining) / static_cast<double>(step_interval_ms_));
    const auto per_tick = static_cast<int32_t>(std::ceil(static_cast<double>(units) / ticks));
    extra = std::max(per_tick, 1) - 1;
  }
  // The first unit end beyond what is shown; an index past the last end stands for the full
  // length.
  const size_t first = static_cast<size_t>(
      std::upper_bound(unit_ends_.begin(), unit_ends_.end(), emitted_bytes_) -
      unit_ends_.begin());
  const size_t index = first + static_cast<size_t>(extra);
  emitted_bytes_ = index < unit_ends_.size() ? unit_ends_[index] : length;
  // The completed flag is sent only with the final prefix.
  Call(current_, current_.sourceText.substr(0, emitted_bytes_),
       current_.isCompleted && emitted_bytes_ >= length);
  if (emitted_bytes_ >= length) {
    StopTimer();
    typing_ = false;
    TypeNext();
  }
}

void TypingEmitter::FlushAll() {
  StopTimer();
  typing_ = false;
  if (emitted_bytes_ < current_.sourceText.size()) {
    Call(current_, current_.sourceText, current_.isCompleted);
    emitted_bytes_ = current_.sourceText.size();
  }
  std::vector<RealtimeASRMessage> pending;
  pending.swap(pending_);
  // current_ ends as the last flushed message, so a later update for that segment is treated as
  // already shown.
  for (RealtimeASRMessage& message : pending) {
    Call(message, message.sourceText, message.isCompleted);
    current_ = std::move(message);
    emitted_bytes_ = current_.sourceText.size();
  }
  unit_ends_.clear();
}

}  // namespace tamrel::kelvora
