// Cuts a server-sent event stream into events, block by block as it arrives.
//
// Lines end at CR, LF or CR LF (also when the CR ends one block and the LF
// starts the next); a line starting with ":" is a comment; "data" fields join
// with LF, "event" names the event, other fields are ignored; a blank line
// dispatches the event when it has data (an event without data is dropped,
// its name kept until the next dispatch). Unlike the HTML standard, Finish
// still delivers an event that the stream left without its blank line.
//
// A line or an event's joined data longer than kMaxBytes stops the parser:
// Feed returns false then and on every later call, and nothing more is
// dispatched. One thread.
#ifndef SDK_KELVORA_TTS_ONLINE_SSE_EVENT_STREAM_PARSER_H_
#define SDK_KELVORA_TTS_ONLINE_SSE_EVENT_STREAM_PARSER_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tamrel::kelvora::tts {

struct SseEvent {
  std::string event;  // "message" when the stream named none
  std::string data;
};

class SseEventStreamParser {
 public:
  static constexpr size_t kMaxBytes = 1048576;

  // Called for every complete event, from Feed or Finish.
  using EventCallback = std::function<void(SseEvent event)>;

  explicit SseEventStreamParser(EventCallback on_event);

  // False once a line or an event went over kMaxBytes.
  bool Feed(const char* data, size_t size);
  // The stream ended cleanly: processes an unterminated last line, then
  // dispatches a pending event.
  void Finish();
  // Drops a collected but unterminated line.
  void ClearLine() { line_buffer_.clear(); }
  // Back to the state of a new stream.
  void Reset();

  bool overflowed() const { return overflowed_; }

 private:
  void ProcessLine(std::string_view line);
  void Dispatch();

  const EventCallback on_event_;
  std::string line_buffer_;
  std::string event_name_;
  std::string data_buffer_;
  bool has_data_ = false;
  // The last block ended with CR: an LF that starts the next belongs to it.
  bool after_cr_ = false;
  bool overflowed_ = false;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_ONLINE_SSE_EVENT_STREAM_PARSER_H_
