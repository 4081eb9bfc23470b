// The messages waiting for the next writable callback, in order of Send.
//
// Any thread may add; the client's thread takes the whole batch at once. The
// queue owns copies of the bytes. Safe from any thread.
#ifndef SDK_HYX_PTT_WEBSOCKETS_WEBSOCKET_SEND_QUEUE_H_
#define SDK_HYX_PTT_WEBSOCKETS_WEBSOCKET_SEND_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace tamrel {

class WebsocketSendQueue {
 public:
  struct Message {
    std::vector<uint8_t> bytes;
    uint32_t kind;
  };

  // `data` may be null only when `length` is 0.
  void Push(const uint8_t* data, size_t length, uint32_t kind);
  // Everything queued so far, leaving the queue empty.
  std::deque<Message> TakeAll();
  void Clear();
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Message> messages_;
};

}  // namespace tamrel

#endif  // SDK_HYX_PTT_WEBSOCKETS_WEBSOCKET_SEND_QUEUE_H_
