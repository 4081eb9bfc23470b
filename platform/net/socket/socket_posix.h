// A non-blocking, close-on-exec socket descriptor whose reads, writes and
// connect complete through the IO pump of its thread; the TCP and UDP sockets
// are built on it.
//
// Open it, use it and destroy it on one thread, which must run an IO pump
// (base::CurrentIOThread) while anything is pending; callbacks run there. At
// most one read and one write or connect may be pending: another gives
// ERR_UNEXPECTED. Close and destruction cancel what is pending, and those
// callbacks never run.
#ifndef PLATFORM_NET_SOCKET_SOCKET_POSIX_H_
#define PLATFORM_NET_SOCKET_SOCKET_POSIX_H_

#include <cstdint>
#include <optional>

#include "platform/base/memory/ref_counted.h"
#include "platform/base/task/message_pump_epoll.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/net/base/completion_once_callback.h"
#include "platform/net/base/io_buffer.h"
#include "platform/net/base/ip_endpoint.h"

namespace net {

class SocketPosix : private base::MessagePumpEpoll::FdWatcher {
 public:
  SocketPosix();
  ~SocketPosix() override;
  SocketPosix(const SocketPosix&) = delete;
  SocketPosix& operator=(const SocketPosix&) = delete;

  // `type` is SOCK_STREAM or SOCK_DGRAM. ERR_UNEXPECTED when already open.
  int Open(int address_family, int type);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  int Bind(const IPEndPoint& address);
  // Stream sockets.
  int Connect(const IPEndPoint& address, CompletionOnceCallback callback);
  bool IsConnected() const;
  bool IsConnectedAndIdle() const;

  // `buf_len` must be above 0 and at most the buffer's size, and `callback`
  // set; else ERR_INVALID_ARGUMENT.
  // Bytes read, 0 at the end of a stream. With `from`, reads one datagram and
  // its sender; `*from` must stay valid while the read is pending, and a
  // datagram longer than `buf_len` gives ERR_MSG_TOO_BIG and is dropped.
  int Read(IOBuffer* buf, int buf_len, IPEndPoint* from, CompletionOnceCallback callback);
  // Bytes written; with `to`, one datagram sent there.
  int Write(IOBuffer* buf, int buf_len, const std::optional<IPEndPoint>& to,
            CompletionOnceCallback callback);

  int SetReceiveBufferSize(int32_t size);
  int SetSendBufferSize(int32_t size);
  int GetLocalAddress(IPEndPoint* address) const;
  // The address of the last connect that succeeded.
  int GetPeerAddress(IPEndPoint* address) const;

  // Over the object's life, across Close.
  bool was_ever_used() const { return was_ever_used_; }
  int64_t total_received_bytes() const { return total_received_bytes_; }

 private:
  struct PendingIo {
    base::scoped_refptr<IOBuffer> buf;
    int buf_len = 0;
    IPEndPoint* from = nullptr;
    std::optional<IPEndPoint> to;
    CompletionOnceCallback callback;
  };

  // base::MessagePumpEpoll::FdWatcher:
  void OnFileCanReadWithoutBlocking(int fd) override;
  void OnFileCanWriteWithoutBlocking(int fd) override;

  // Checks `io` and tries it once; parks it in `slot` when it must wait.
  int StartIo(PendingIo io, PendingIo* slot);
  // One attempt at `io`; notes the bytes it moved.
  int DoIo(const PendingIo& io, bool read);
  int DoRead(const PendingIo& io);
  int DoWrite(const PendingIo& io);
  int ConnectResult();
  // Parks `io` in `slot` and watches for it; ERR_IO_PENDING or an error.
  int WaitFor(PendingIo io, PendingIo* slot);
  // Empties `slot`, then runs its callback with `result`; this may be gone
  // afterwards.
  void Complete(PendingIo* slot, int result);
  // Watches the directions that have something pending.
  bool UpdateWatch();
  // 1 when unread data waits, 0 when none does, -1 when not connected or the
  // peer has closed.
  int Peek() const;
  int SetBufferSize(int option, int32_t size);
  bool CalledOnValidThread() const;

  int fd_ = -1;
  base::PlatformThreadId owner_ = 0;
  bool connecting_ = false;
  bool was_ever_used_ = false;
  int64_t total_received_bytes_ = 0;
  std::optional<IPEndPoint> peer_address_;
  PendingIo read_;
  PendingIo write_;  // also a pending connect
  base::MessagePumpEpoll::FdWatchController controller_;
};

}  // namespace net

#endif  // PLATFORM_NET_SOCKET_SOCKET_POSIX_H_
