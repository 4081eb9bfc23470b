/*
 * Drives one non-blocking socket descriptor through an epoll watch on its thread's IO pump. Each
 * read, write or connect is first tried at once. If the kernel would block, its arguments and
 * callback are parked in read_ or write_ (a connect uses write_), and UpdateWatch watches just the
 * directions whose slot holds a callback. On readiness, the matching handler retries the parked
 * operation, or for a connect reads SO_ERROR. Complete then empties the slot, adjusts the watch
 * and runs the callback last. Close stops the watch and empties both slots, so parked callbacks
 * never run.
 */
#include "platform/net/socket/socket_posix.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/base/check.h"
#include "platform/base/location.h"
#include "platform/base/task/current_io_thread.h"
#include "platform/net/base/net_errors.h"

namespace net {

namespace {

// Repeats a call that a signal interrupted.
template <typename Call>
ssize_t RetryOnEintr(Call call) {
  ssize_t result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Room for an address of either family.
struct SockaddrStorage {
  sockaddr* addr() { return reinterpret_cast<sockaddr*>(&storage); }

  sockaddr_storage storage{};
  // In/out length for calls that fill in an address: it starts at the full storage size and comes
  // back as the size actually used.
  socklen_t length = sizeof(storage);
};

int ResultOf(ssize_t rv) {
  // Keeps a byte count as it is and turns -1 into a net code read from errno, so it must run
  // before anything else can change errno.
  return rv >= 0 ? static_cast<int>(rv) : MapSystemError(errno);
}

}  // namespace

SocketPosix::SocketPosix() : controller_(FROM_HERE) {}

SocketPosix::~SocketPosix() {
  Close();
}

int SocketPosix::Open(int address_family, int type) {
  DCHECK(CalledOnValidThread());
  // A second Open would overwrite fd_, so an open socket refuses it.
  if (IsOpen())
    return ERR_UNEXPECTED;
  if (address_family != AF_INET && address_family != AF_INET6)
    return ERR_ADDRESS_INVALID;
  // SOCK_NONBLOCK makes calls return EAGAIN instead of blocking, and the pump-driven waiting below
  // relies on that.
  fd_ = socket(address_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0)
    return MapSystemError(errno);
  // From here on, only this thread passes CalledOnValidThread; before Open and after Close, owner_
  // is 0 and any thread passes.
  owner_ = base::PlatformThread::CurrentId();
  return OK;
}

void SocketPosix::Close() {
  DCHECK(CalledOnValidThread());
  // The watch is stopped first, so no readiness event for this socket reaches the handlers after
  // Close.
  controller_.StopWatchingFileDescriptor();
  if (fd_ >= 0)
    close(fd_);  // not retried: Linux frees the descriptor even on EINTR
  fd_ = -1;
  owner_ = 0;
  connecting_ = false;
  peer_address_.reset();
  // Replacing the slots destroys their callbacks unrun and releases the buffers they held.
  read_ = PendingIo();
  write_ = PendingIo();
}

int SocketPosix::Bind(const IPEndPoint& address) {
  DCHECK(CalledOnValidThread());
  if (!IsOpen())
    return ERR_SOCKET_NOT_CONNECTED;
  SockaddrStorage sockaddr;
  if (!address.ToSockAddr(sockaddr.addr(), &sockaddr.length))
    return ERR_ADDRESS_INVALID;
  return bind(fd_, sockaddr.addr(), sockaddr.length) == 0 ? OK : MapSystemError(errno);
}

int SocketPosix::Connect(const IPEndPoint& address, CompletionOnceCallback callback) {
  DCHECK(CalledOnValidThread());
  if (!IsOpen())
    return ERR_SOCKET_NOT_CONNECTED;
  if (callback.is_null())
    return ERR_INVALID_ARGUMENT;
  // A connect shares write_ with writes, so a pending operation of either kind refuses the other.
  if (write_.callback)
    return ERR_UNEXPECTED;
  SockaddrStorage sockaddr;
  if (!address.ToSockAddr(sockaddr.addr(), &sockaddr.length))
    return ERR_ADDRESS_INVALID;
  // An interrupted connect goes on by itself, as an EINPROGRESS one does.
  const int error = connect(fd_, sockaddr.addr(), sockaddr.length) == 0 ? 0 : errno;
  int rv = error == EINTR ? ERR_IO_PENDING : MapConnectError(error);
  // Set before waiting, so GetPeerAddress and Peek can see a connect was made; it is reset further
  // down if the connect fails at once.
  peer_address_ = address;
  if (rv == ERR_IO_PENDING) {
    connecting_ = true;
    // The connect waits for writability, and its outcome is read later from SO_ERROR in
    // ConnectResult.
    rv = WaitFor(PendingIo{.callback = std::move(callback)}, &write_);
    // If the watch could not be set up, WaitFor returned ERR_INSUFFICIENT_RESOURCES and the
    // connect is no longer counted as in progress.
    connecting_ = rv == ERR_IO_PENDING;
  }
  if (rv != OK && rv != ERR_IO_PENDING)
    peer_address_.reset();
  return rv;
}

bool SocketPosix::IsConnected() const {
  return Peek() >= 0;
}

bool SocketPosix::IsConnectedAndIdle() const {
  return Peek() == 0;
}

int SocketPosix::Peek() const {
  // A connect still in progress, or no connect at all, counts as not connected.
  if (!IsOpen() || connecting_ || !peer_address_)
    return -1;
  char byte;
  // MSG_PEEK leaves the byte queued for the next Read; recv returns 0 once the peer has closed,
  // which gives -1 here.
  const ssize_t rv = recv(fd_, &byte, 1, MSG_PEEK);
  if (rv > 0)
    return 1;
  // Only a would-block error means connected and idle; any other error means not connected.
  return rv < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

int SocketPosix::Read(IOBuffer* buf, int buf_len, IPEndPoint* from,
                      CompletionOnceCallback callback) {
  return StartIo(PendingIo{buf, buf_len, from, std::nullopt, std::move(callback)}, &read_);
}

int SocketPosix::Write(IOBuffer* buf, int buf_len, const std::optional<IPEndPoint>& to,
                       CompletionOnceCallback callback) {
  return StartIo(PendingIo{buf, buf_len, nullptr, to, std::move(callback)}, &write_);
}

int SocketPosix::StartIo(PendingIo io, PendingIo* slot) {
  DCHECK(CalledOnValidThread());
  // Keeps the kernel inside the buffer; for example, buf_len 10 with a 4-byte buffer is refused.
  if (!io.buf || io.buf_len <= 0 || io.buf_len > io.buf->size() || io.callback.is_null())
    return ERR_INVALID_ARGUMENT;
  if (!IsOpen())
    return ERR_SOCKET_NOT_CONNECTED;
  if (slot->callback)
    return ERR_UNEXPECTED;
  // If data or room is already there, the operation finishes here and its callback is never used.
  const int rv = DoIo(io, slot == &read_);
  if (rv != ERR_IO_PENDING)
    return rv;
  // Only a would-block result parks the request. A byte count, 0 or an error returns directly, and
  // the callback goes out of scope unrun.
  return WaitFor(std::move(io), slot);
}

int SocketPosix::DoIo(const PendingIo& io, bool read) {
  const int rv = read ? DoRead(io) : DoWrite(io);
  if (rv > 0) {
    // Only bytes actually moved count; 0 at the end of a stream and errors leave was_ever_used_
    // and the total untouched.
    was_ever_used_ = true;
    if (read)
      total_received_bytes_ += rv;
  }
  return rv;
}

int SocketPosix::DoRead(const PendingIo& io) {
  const size_t length = static_cast<size_t>(io.buf_len);
  if (!io.from)
    return ResultOf(RetryOnEintr([&] { return recv(fd_, io.buf->data(), length, 0); }));

  SockaddrStorage sender;
  iovec iov{io.buf->data(), length};
  msghdr message{};
  message.msg_name = &sender.storage;
  // msg_namelen goes in as the room for the sender and comes back as the size used, which
  // FromSockAddr checks next.
  message.msg_namelen = sender.length;
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  const int rv = ResultOf(RetryOnEintr([&] { return recvmsg(fd_, &message, 0); }));
  if (rv < 0)
    return rv;
  // MSG_TRUNC means the datagram was longer than buf_len and its tail is lost, so even the partial
  // read is reported as an error.
  if (message.msg_flags & MSG_TRUNC)
    return ERR_MSG_TOO_BIG;
  if (!io.from->FromSockAddr(sender.addr(), message.msg_namelen))
    return ERR_ADDRESS_INVALID;
  return rv;
}

int SocketPosix::DoWrite(const PendingIo& io) {
  const size_t length = static_cast<size_t>(io.buf_len);
  // MSG_NOSIGNAL: a closed peer gives EPIPE instead of killing the process.
  if (!io.to)
    return ResultOf(RetryOnEintr([&] { return send(fd_, io.buf->data(), length, MSG_NOSIGNAL); }));
  SockaddrStorage target;
  if (!io.to->ToSockAddr(target.addr(), &target.length))
    return ERR_ADDRESS_INVALID;
  return ResultOf(RetryOnEintr([&] {
    return sendto(fd_, io.buf->data(), length, MSG_NOSIGNAL, target.addr(), target.length);
  }));
}

int SocketPosix::ConnectResult() {
  int error = 0;
  socklen_t length = sizeof(error);
  // SO_ERROR holds the outcome of the non-blocking connect; 0 means it succeeded, and a failing
  // getsockopt reports its own errno instead.
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    error = errno;
  connecting_ = false;
  if (error != 0)
    peer_address_.reset();
  return MapConnectError(error);
}

int SocketPosix::WaitFor(PendingIo io, PendingIo* slot) {
  *slot = std::move(io);
  // The request is parked first, so UpdateWatch sees this slot as pending and adds its direction.
  if (UpdateWatch())
    return ERR_IO_PENDING;
  *slot = PendingIo();
  UpdateWatch();  // back to what the other direction needs
  return ERR_INSUFFICIENT_RESOURCES;
}

void SocketPosix::Complete(PendingIo* slot, int result) {
  // The callback is moved out and the slot emptied before it runs, because the callback may start
  // another operation in this slot or destroy this object.
  CompletionOnceCallback callback = std::move(slot->callback);
  *slot = PendingIo();
  UpdateWatch();
  std::move(callback).Run(result);
}

bool SocketPosix::UpdateWatch() {
  int mode = 0;
  if (read_.callback)
    mode |= base::MessagePumpEpoll::WATCH_READ;
  if (write_.callback)
    mode |= base::MessagePumpEpoll::WATCH_WRITE;
  if (mode == 0) {
    // With nothing pending the descriptor is not watched at all, and this branch always reports
    // success.
    controller_.StopWatchingFileDescriptor();
    return true;
  }
  // One watch covers both directions, with the mode built from both slots. It is kept across
  // events, so a retry that would block again just waits for a later event.
  return base::CurrentIOThread::WatchFileDescriptor(fd_, /*persistent=*/true, mode, &controller_,
                                                    this);
}

void SocketPosix::OnFileCanReadWithoutBlocking(int) {
  // The shared watch can report a direction that has nothing parked, and such an event is ignored.
  if (!read_.callback)
    return;
  const int rv = DoIo(read_, true);
  if (rv != ERR_IO_PENDING)
    Complete(&read_, rv);
}

void SocketPosix::OnFileCanWriteWithoutBlocking(int) {
  if (!write_.callback)
    return;
  // While connecting, write readiness means the connect has finished; otherwise the parked write
  // is retried.
  const int rv = connecting_ ? ConnectResult() : DoIo(write_, false);
  if (rv != ERR_IO_PENDING)
    Complete(&write_, rv);
}

int SocketPosix::SetReceiveBufferSize(int32_t size) {
  return SetBufferSize(SO_RCVBUF, size);
}

int SocketPosix::SetSendBufferSize(int32_t size) {
  return SetBufferSize(SO_SNDBUF, size);
}

int SocketPosix::SetBufferSize(int option, int32_t size) {
  DCHECK(CalledOnValidThread());
  // Zero and negative sizes are refused before the descriptor is touched.
  if (size <= 0)
    return ERR_INVALID_ARGUMENT;
  if (!IsOpen())
    return ERR_SOCKET_NOT_CONNECTED;
  const int value = size;
  return setsockopt(fd_, SOL_SOCKET, option, &value, sizeof(value)) == 0 ? OK
                                                                         : MapSystemError(errno);
}

int SocketPosix::GetLocalAddress(IPEndPoint* address) const {
  if (!IsOpen())
    return ERR_SOCKET_NOT_CONNECTED;
  SockaddrStorage local;
  if (getsockname(fd_, local.addr(), &local.length) != 0)
    return MapSystemError(errno);
  // getsockname lowers local.length to the size of the bound address, which FromSockAddr then
  // checks.
  return address->FromSockAddr(local.addr(), local.length) ? OK : ERR_ADDRESS_INVALID;
}

int SocketPosix::GetPeerAddress(IPEndPoint* address) const {
  // A connect still in progress has no peer yet, even though peer_address_ is already set.
  if (!peer_address_ || connecting_)
    return ERR_SOCKET_NOT_CONNECTED;
  *address = *peer_address_;
  return OK;
}

bool SocketPosix::CalledOnValidThread() const {
  return owner_ == 0 || owner_ == base::PlatformThread::CurrentId();
}

}  // namespace net
