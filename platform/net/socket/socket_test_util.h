// Test support for sockets: an IO thread to own them, a recorder of one
// completion, and plain blocking POSIX peers on 127.0.0.1 that share no code
// with the sockets under test.
#ifndef PLATFORM_NET_SOCKET_SOCKET_TEST_UTIL_H_
#define PLATFORM_NET_SOCKET_SOCKET_TEST_UTIL_H_

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/base/threading/thread.h"
#include "platform/net/base/completion_once_callback.h"
#include "platform/net/base/ip_endpoint.h"

namespace net::test {

// A thread running an IO pump, the owner of the sockets under test.
class IoThread {
 public:
  IoThread();
  ~IoThread();

  // Runs `task` on the thread and returns its result once it has run.
  template <typename Task>
  std::invoke_result_t<Task&> Run(Task task) {
    using Result = std::invoke_result_t<Task&>;
    base::WaitableEvent done;
    if constexpr (std::is_void_v<Result>) {
      Post(base::BindOnce([&] {
        task();
        done.Signal();
      }));
      done.Wait();
    } else {
      std::optional<Result> result;
      Post(base::BindOnce([&] {
        result.emplace(task());
        done.Signal();
      }));
      done.Wait();
      return std::move(*result);
    }
  }

  base::PlatformThreadId id() { return thread_.GetThreadId(); }

 private:
  void Post(base::OnceClosure task);

  base::Thread thread_{"net_test_io"};
};

// Records the one result a completion callback delivers, and its thread.
class TestCompletion {
 public:
  CompletionOnceCallback callback();
  // `rv` itself unless it is ERR_IO_PENDING; else waits for the callback.
  int GetResult(int rv);
  bool has_result();
  base::PlatformThreadId thread();

 private:
  void SetResult(int result);

  base::WaitableEvent done_;
  std::mutex mutex_;
  int result_ = 0;
  base::PlatformThreadId thread_ = 0;
};

// A blocking socket on the test thread. Receives give up after 10 s, so a
// missing reply fails the test instead of hanging it.
class PosixPeer {
 public:
  // Bound to 127.0.0.1 port 0; `type` is SOCK_STREAM or SOCK_DGRAM.
  explicit PosixPeer(int type);
  PosixPeer(PosixPeer&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~PosixPeer();

  IPEndPoint local_address() const;
  void Listen();
  PosixPeer Accept();

  void SendTo(const std::string& data, const IPEndPoint& to);
  // One datagram and its sender; empty text on time-out.
  std::string RecvFrom(IPEndPoint* from);
  void Send(const std::string& data);
  // Up to `max` bytes; empty at the end of the stream or on time-out.
  std::string Recv(size_t max);

 private:
  struct Adopt {};
  PosixPeer(Adopt, int fd) : fd_(fd) {}

  int fd_;
};

}  // namespace net::test

#endif  // PLATFORM_NET_SOCKET_SOCKET_TEST_UTIL_H_
