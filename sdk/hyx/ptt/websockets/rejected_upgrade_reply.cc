#include "sdk/hyx/ptt/websockets/rejected_upgrade_reply.h"

#include <libwebsockets.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/time/time.h"

namespace tamrel {
namespace {

// Short waits keep Close prompt while the body is awaited.
constexpr int64_t kPollSliceMs = 50;

}  // namespace

void RejectedUpgradeReply::Read(lws* wsi, int64_t timeout_ms,
                                const std::function<bool()>& stopped) {
  const int fd = lws_get_socket_fd(wsi);
  const int64_t deadline_ms = base::TimeTicks::NowInMilliseconds() + timeout_ms;
  char buffer[4096];  // the library takes at most its service buffer at once
  while (!complete_ && body_.size() < kMaxBodyBytes) {
    char* cursor = buffer;
    int length = static_cast<int>(sizeof(buffer));
    if (lws_http_client_read(wsi, &cursor, &length) < 0)
      return;  // failed, peer gone, or complete
    // The cursor moves over whatever the library took in, framing included.
    if (cursor != buffer || length != 0)
      continue;
    const int64_t remaining_ms = deadline_ms - base::TimeTicks::NowInMilliseconds();
    if (fd < 0 || remaining_ms <= 0 || stopped())
      return;
    pollfd socket{fd, POLLIN, 0};
    if (poll(&socket, 1, static_cast<int>(std::min(remaining_ms, kPollSliceMs))) < 0 &&
        errno != EINTR)
      return;
  }
}

void RejectedUpgradeReply::Append(const char* data, size_t length) {
  if (data)
    body_.append(data, std::min(length, kMaxBodyBytes - body_.size()));
}

std::string RejectedUpgradeReply::TakeJson() {
  std::string json;
  const size_t end = body_.rfind('}');
  if (end != std::string::npos)
    json = body_.substr(0, end + 1);
  Reset();
  return json;
}

void RejectedUpgradeReply::Reset() {
  body_.clear();
  complete_ = false;
}

}  // namespace tamrel
