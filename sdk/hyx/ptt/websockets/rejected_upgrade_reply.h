// The body of a server reply that refused the WebSocket upgrade.
//
// The library fails a refused upgrade as soon as it has the reply's head and
// keeps no body; the only chance to read the body is its last look at the
// reply (the established-client-HTTP callback). Read drains the body there,
// waiting a bounded time for parts still on their way; the library hands
// each part back through the protocol callback, which passes it to Append.
// One per client, used only on the client's thread.
#ifndef SDK_HYX_PTT_WEBSOCKETS_REJECTED_UPGRADE_REPLY_H_
#define SDK_HYX_PTT_WEBSOCKETS_REJECTED_UPGRADE_REPLY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct lws;

namespace tamrel {

class RejectedUpgradeReply {
 public:
  // A body is kept up to this size; the rest is not read.
  static constexpr size_t kMaxBodyBytes = 64 * 1024;

  // Reads until the body is complete, the connection fails, `timeout_ms`
  // passed or `stopped` says so.
  void Read(lws* wsi, int64_t timeout_ms, const std::function<bool()>& stopped);
  // From the body-read and transaction-completed callbacks.
  void Append(const char* data, size_t length);
  void MarkComplete() { complete_ = true; }

  // The body up to and including its last "}" (the server's JSON object),
  // empty when there is none; forgets the reply.
  std::string TakeJson();
  void Reset();

 private:
  std::string body_;
  bool complete_ = false;
};

}  // namespace tamrel

#endif  // SDK_HYX_PTT_WEBSOCKETS_REJECTED_UPGRADE_REPLY_H_
