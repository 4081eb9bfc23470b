/*
 * Splits incoming bytes into lines, turns each line into a field of the event being built, and
 * hands finished events to the callback. Feed scans each block for CR and LF. A line that lies
 * whole in a block is processed in place; an unfinished tail waits in line_buffer_ for the next
 * block. ProcessLine collects data and event fields and calls Dispatch on a blank line. Finish
 * flushes an unterminated line and a pending event; after_cr_ carries a CR at a block's end over
 * to the next Feed, and overflowed_ stops all further work.
 */
#include "sdk/kelvora/tts/online/sse_event_stream_parser.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tamrel::kelvora::tts {

SseEventStreamParser::SseEventStreamParser(EventCallback on_event)
    : on_event_(std::move(on_event)) {}

bool SseEventStreamParser::Feed(const char* data, size_t size) {
  if (overflowed_)
    return false;
  size_t at = 0;
  // A CR ended the last block, so an LF opening this one only completes that line end and is
  // skipped; otherwise "a\r" then "\n" would give an extra blank line that dispatches early.
  if (after_cr_ && size > 0) {
    after_cr_ = false;
    if (data[0] == '\n')
      at = 1;
  }
  // The next CR and LF of the block, each looked up again only once passed.
  auto next = [data, size](char c, size_t from) {
    const void* found = std::memchr(data + from, c, size - from);
    return found ? static_cast<size_t>(static_cast<const char*>(found) - data) : size;
  };
  size_t next_cr = next('\r', at);
  size_t next_lf = next('\n', at);
  while (at < size) {
    if (next_cr < at)
      next_cr = next('\r', at);
    if (next_lf < at)
      next_lf = next('\n', at);
    const size_t end = std::min(next_cr, next_lf);
    // Checked before appending, so line_buffer_ never grows past kMaxBytes; a line of exactly
    // kMaxBytes still passes.
    if (line_buffer_.size() + (end - at) > kMaxBytes) {
      overflowed_ = true;
      return false;
    }
    // No line end left in this block: the rest waits for the next block or for Finish.
    if (end == size) {
      line_buffer_.append(data + at, end - at);
      break;
    }
    // A line whole in this block is processed where it lies.
    if (line_buffer_.empty()) {
      ProcessLine(std::string_view(data + at, end - at));
    } else {
      line_buffer_.append(data + at, end - at);
      ProcessLine(line_buffer_);
      line_buffer_.clear();
    }
    if (overflowed_)
      return false;
    at = end + 1;
    // CR LF counts as one line end; a CR on the block's last byte leaves that decision to the next
    // Feed.
    if (data[end] == '\r') {
      if (at == size)
        after_cr_ = true;
      else if (data[at] == '\n')
        ++at;
    }
  }
  return true;
}

void SseEventStreamParser::Finish() {
  if (overflowed_)
    return;
  if (!line_buffer_.empty()) {
    ProcessLine(line_buffer_);
    line_buffer_.clear();
  }
  if (has_data_ && !overflowed_)
    Dispatch();
}

void SseEventStreamParser::Reset() {
  line_buffer_.clear();
  event_name_.clear();
  data_buffer_.clear();
  has_data_ = false;
  after_cr_ = false;
  overflowed_ = false;
}

void SseEventStreamParser::ProcessLine(std::string_view line) {
  if (line.empty()) {
    if (has_data_)
      Dispatch();
    return;
  }
  if (line.front() == ':')
    return;
  const size_t colon = line.find(':');
  const std::string_view field = line.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ')
      value.remove_prefix(1);
  }
  if (field == "data") {
    if (data_buffer_.size() + value.size() + (has_data_ ? 1 : 0) > kMaxBytes) {
      overflowed_ = true;
      return;
    }
    if (has_data_)
      data_buffer_ += '\n';
    data_buffer_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_name_.assign(value);
  }
}

void SseEventStreamParser::Dispatch() {
  // Both strings are cleared after the move so the next event starts empty; the callback runs
  // last, once the parser's state is already reset.
  SseEvent event{event_name_.empty() ? std::string("message") : std::move(event_name_),
                 std::move(data_buffer_)};
  event_name_.clear();
  data_buffer_.clear();
  has_data_ = false;
  on_event_(std::move(event));
}

}  // namespace tamrel::kelvora::tts
