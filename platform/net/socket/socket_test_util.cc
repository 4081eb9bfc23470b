/*
 * Implements the socket test helpers: an IO thread that owns the sockets under test, a one-shot
 * recorder of a completion result, and blocking loopback peers built directly on POSIX calls.
 * Tests reach the sockets through IoThread::Run, wait on TestCompletion::GetResult for pending
 * results, and drive the other end with PosixPeer. Setup problems are reported with EXPECT, so a
 * test keeps going and fails instead of aborting.
 */
#include "platform/net/socket/socket_test_util.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/location.h"
#include "platform/net/base/net_errors.h"

namespace net::test {

IoThread::IoThread() {
  base::Thread::Options options;
  options.message_pump_type = base::MessagePumpType::IO;
  // An IO pump, so sockets created on this thread can watch their descriptors.
  EXPECT_TRUE(thread_.StartWithOptions(std::move(options)));
}

IoThread::~IoThread() {
  thread_.Stop();
}

void IoThread::Post(base::OnceClosure task) {
  EXPECT_TRUE(thread_.task_runner()->PostTask(FROM_HERE, std::move(task)));
}

CompletionOnceCallback TestCompletion::callback() {
  // Unretained: the recorder must outlive any callback it hands out that is still pending.
  return base::BindOnce(&TestCompletion::SetResult, base::Unretained(this));
}

void TestCompletion::SetResult(int result) {
  {
    // The result and thread are stored under the lock before the signal, so a waiter woken by
    // done_ reads both complete.
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
    thread_ = base::PlatformThread::CurrentId();
  }
  done_.Signal();
}

int TestCompletion::GetResult(int rv) {
  if (rv != ERR_IO_PENDING)
    return rv;
  // Blocks the calling thread until SetResult signals, so it must not be called on the IO thread
  // that would run the callback.
  done_.Wait();
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

bool TestCompletion::has_result() {
  return done_.IsSignaled();
}

base::PlatformThreadId TestCompletion::thread() {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_;
}

PosixPeer::PosixPeer(int type) : fd_(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
  EXPECT_GE(fd_, 0);
  const timeval timeout{10, 0};
  EXPECT_EQ(setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)), 0);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which local_address reads back.
  EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)), 0);
}

PosixPeer::~PosixPeer() {
  if (fd_ >= 0)
    close(fd_);
}

IPEndPoint PosixPeer::local_address() const {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length), 0);
  return IPEndPoint(IPAddress::IPv4Localhost(), ntohs(local.sin_port));
}

void PosixPeer::Listen() {
  EXPECT_EQ(listen(fd_, 4), 0);
}

PosixPeer PosixPeer::Accept() {
  const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(fd, 0);
  // Receive time-outs belong to each descriptor, so the accepted connection gets its own.
  const timeval timeout{10, 0};
  EXPECT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)), 0);
  // Adopt picks the private constructor that takes ownership of fd.
  return PosixPeer(Adopt(), fd);
}

void PosixPeer::SendTo(const std::string& data, const IPEndPoint& to) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only the port of `to` is used; the target is always loopback.
  target.sin_port = htons(to.port());
  EXPECT_EQ(sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&target),
                   sizeof(target)),
            static_cast<ssize_t>(data.size()));
}

std::string PosixPeer::RecvFrom(IPEndPoint* from) {
  char buffer[2048];
  sockaddr_in sender{};
  socklen_t length = sizeof(sender);
  const ssize_t n =
      recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender), &length);
  if (n < 0)
    return std::string();
  *from = IPEndPoint(IPAddress(std::span(reinterpret_cast<const uint8_t*>(&sender.sin_addr), 4)),
                     ntohs(sender.sin_port));
  return std::string(buffer, static_cast<size_t>(n));
}

void PosixPeer::Send(const std::string& data) {
  EXPECT_EQ(send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
}

std::string PosixPeer::Recv(size_t max) {
  std::string buffer(max, '\0');
  const ssize_t n = recv(fd_, buffer.data(), max, 0);
  // A negative result (time-out or error) and the end of the stream both leave an empty string.
  buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buffer;
}

}  // namespace net::test
