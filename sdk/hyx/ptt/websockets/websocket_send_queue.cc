/*
 * Keeps a mutex-guarded deque of byte copies, each with its kind. Producers append one message at
 * a time, and the consumer swaps out the whole deque, so the lock is held only briefly.
 */
#include "sdk/hyx/ptt/websockets/websocket_send_queue.h"

#include <utility>

namespace tamrel {

void WebsocketSendQueue::Push(const uint8_t* data, size_t length, uint32_t kind) {
  Message message{std::vector<uint8_t>(data, data + length), kind};
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(std::move(message));
}

std::deque<WebsocketSendQueue::Message> WebsocketSendQueue::TakeAll() {
  std::deque<Message> taken;
  std::lock_guard<std::mutex> lock(mutex_);
  // The swap leaves messages_ empty and hands back the batch in push order without copying any
  // message.
  taken.swap(messages_);
  return taken;
}

void WebsocketSendQueue::Clear() {
  // Freed outside the lock.
  std::deque<Message> dropped = TakeAll();
}

bool WebsocketSendQueue::empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.empty();
}

}  // namespace tamrel
