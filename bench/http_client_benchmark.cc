// Small GETs through the HTTP client with keep-alive, one at a time and 16 in
// flight, beside plain libcurl multi with reused easy handles asking the same
// local server for the same bytes in the same run. A second benchmark puts
// that libcurl work, run the client's way (on a thread of its own, the
// caller waiting for each result), beside plain libcurl: what the hand-offs
// alone cost.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/peer_comparison.h"
#include "platform/base/bind.h"
#include "tamrel_base/http/http_client.h"

namespace tamrel::bench {
namespace {

constexpr int kRequests = 2000;

// A keep-alive HTTP/1.1 server on 127.0.0.1: one thread over epoll, a 2-byte
// answer to every request head. Fast enough not to be what is measured.
class LocalHttpServer {
 public:
  LocalHttpServer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listen_fd_, 128) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Watch(listen_fd_);
    Watch(stop_fd_);
    thread_ = std::thread([this] { Run(); });
  }
  ~LocalHttpServer() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      if (write(stop_fd_, &one, sizeof(one)) == sizeof(one))
        thread_.join();
    }
    for (const auto& [fd, pending] : connections_)
      close(fd);
    for (int fd : {listen_fd_, epoll_fd_, stop_fd_}) {
      if (fd >= 0)
        close(fd);
    }
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/small"; }
  bool ok() const { return port_ != 0; }

 private:
  void Watch(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
  }

  void Run() {
    static constexpr char kAnswer[] =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
    epoll_event events[64];
    char buffer[16384];
    for (;;) {
      const int count = epoll_wait(epoll_fd_, events, 64, -1);
      for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == stop_fd_)
          return;
        if (fd == listen_fd_) {
          for (int client; (client = accept4(listen_fd_, nullptr, nullptr,
                                             SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            Watch(client);
            connections_[client];
          }
          continue;
        }
        std::string& pending = connections_[fd];
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got <= 0) {
          epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
          close(fd);
          connections_.erase(fd);
          continue;
        }
        pending.append(buffer, static_cast<size_t>(got));
        std::string answers;
        for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
          pending.erase(0, end + 4);
          answers.append(kAnswer, sizeof(kAnswer) - 1);
        }
        if (!answers.empty() && send(fd, answers.data(), answers.size(), MSG_NOSIGNAL) < 0)
          pending.clear();
      }
    }
  }

  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int stop_fd_ = -1;
  uint16_t port_ = 0;
  std::map<int, std::string> connections_;  // server thread only
  std::thread thread_;
};

// The calling thread's side of a client that runs requests on a thread of
// its own: keeps `in_flight` requests running, starting the next as each one
// completes, and sleeps on a condition variable in between.
class InFlightCaller {
 public:
  // `send` starts one request; each must end in one Done. False when a
  // request failed.
  template <typename Send>
  bool Run(int in_flight, Send send) {
    int started = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    done_ = 0;
    failed_ = false;
    while (done_ < kRequests) {
      while (started < kRequests && started - done_ < in_flight) {
        ++started;
        lock.unlock();
        send();
        lock.lock();
      }
      completed_.wait(lock, [&] {
        return done_ == kRequests || (started < kRequests && started - done_ < in_flight);
      });
    }
    return !failed_;
  }

  // Any thread.
  void Done(bool ok) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++done_;
      failed_ = failed_ || !ok;
    }
    completed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable completed_;
  int done_ = 0;
  bool failed_ = false;
};

// Our client.
class OursRunner {
 public:
  explicit OursRunner(const std::string& url) {
    HttpClientConfig config;
    config.is_keep_alive = true;
    client_ = CreateHttpClient(config);
    request_.url = url;
    request_.method = "GET";
  }

  bool Run(int in_flight) {
    return caller_.Run(in_flight, [this] {
      client_->SendRequest(request_, base::BindOnce(&OursRunner::OnDone, base::Unretained(this)));
    });
  }

 private:
  void OnDone(HttpClient::State state, const HttpClient::Request&,
              std::unique_ptr<HttpClient::Response> response) {
    caller_.Done(state == HttpClient::kCompleted && response->code == 200 &&
                 response->body.size() == 2);
  }

  std::unique_ptr<HttpClient> client_;
  HttpClient::Request request_;
  InFlightCaller caller_;
};

// Easy handles for GETs of one URL, each set up once and reused as it is.
class CurlHandles {
 public:
  explicit CurlHandles(const std::string& url) : url_(url) {
    headers_ = curl_slist_append(nullptr, "Connection: keep-alive");
  }
  ~CurlHandles() {
    for (CURL* easy : handles_)
      curl_easy_cleanup(easy);
    curl_slist_free_all(headers_);
  }

  // The first `count` handles, made when missing.
  const std::vector<CURL*>& AtLeast(int count) {
    while (static_cast<int>(handles_.size()) < count) {
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
      // As the client sets it: no signal handling around each call.
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlHandles::Discard);
      handles_.push_back(easy);
    }
    return handles_;
  }

  // Runs `multi` once and hands each transfer that ended, already out of
  // `multi`, to `done(easy, ok)`; ok when it ended with status 200.
  template <typename Done>
  static void Perform(CURLM* multi, Done done) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      CURL* easy = message->easy_handle;
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      const bool ok = message->data.result == CURLE_OK && status == 200;
      curl_multi_remove_handle(multi, easy);
      done(easy, ok);
    }
  }

 private:
  static size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

  const std::string url_;
  curl_slist* headers_ = nullptr;
  std::vector<CURL*> handles_;
};

// The peer: libcurl multi on the calling thread, `in_flight` easy handles
// each re-added as soon as it finishes, so their connections stay open.
class CurlRunner {
 public:
  explicit CurlRunner(const std::string& url) : handles_(url), multi_(curl_multi_init()) {}
  ~CurlRunner() { curl_multi_cleanup(multi_); }

  bool Run(int in_flight) {
    const std::vector<CURL*>& handles = handles_.AtLeast(in_flight);
    int started = 0;
    int done = 0;
    bool ok = true;
    for (int i = 0; i < in_flight && started < kRequests; ++i, ++started)
      curl_multi_add_handle(multi_, handles[static_cast<size_t>(i)]);
    while (done < kRequests) {
      CurlHandles::Perform(multi_, [&](CURL* easy, bool succeeded) {
        ok = succeeded && ok;
        ++done;
        if (started < kRequests) {
          ++started;
          curl_multi_add_handle(multi_, easy);
        }
      });
      if (done < kRequests)
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    return ok;
  }

 private:
  CurlHandles handles_;
  CURLM* const multi_;
};

// The same libcurl work in the client's shape: a thread of its own owns the
// multi handle, the caller hands it each request (waking it with
// curl_multi_wakeup only when it waits in poll) and hears of each result
// from that thread, waiting as it waits for our client. What it costs beyond
// the peer above is the price of the two hand-offs per request alone.
class CurlThreadRunner {
 public:
  explicit CurlThreadRunner(const std::string& url)
      : handles_(url), multi_(curl_multi_init()), thread_([this] { Loop(); }) {}
  ~CurlThreadRunner() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
  }

  bool Run(int in_flight) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::vector<CURL*>& handles = handles_.AtLeast(in_flight);
      idle_.assign(handles.begin(), handles.begin() + in_flight);
    }
    return caller_.Run(in_flight, [this] {
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++to_start_;
        has_work_.store(true, std::memory_order_seq_cst);
        wake = waiting_.load(std::memory_order_seq_cst);
      }
      if (wake)
        curl_multi_wakeup(multi_);
    });
  }

 private:
  void Loop() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
          return;
        for (; to_start_ > 0 && !idle_.empty(); --to_start_) {
          curl_multi_add_handle(multi_, idle_.back());
          idle_.pop_back();
        }
        has_work_.store(false, std::memory_order_relaxed);
      }
      CurlHandles::Perform(multi_, [this](CURL* easy, bool ok) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          idle_.push_back(easy);
        }
        caller_.Done(ok);
      });
      // The same announce-then-look order as the client's delivery thread.
      waiting_.store(true, std::memory_order_seq_cst);
      if (!has_work_.load(std::memory_order_seq_cst))
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
      waiting_.store(false, std::memory_order_relaxed);
    }
  }

  CurlHandles handles_;
  CURLM* const multi_;
  InFlightCaller caller_;
  std::mutex mutex_;
  std::vector<CURL*> idle_;  // guarded by mutex_
  int to_start_ = 0;         // guarded by mutex_
  bool stopping_ = false;    // guarded by mutex_
  std::atomic<bool> has_work_{false};
  std::atomic<bool> waiting_{false};
  std::thread thread_;
};

// `Runner` beside plain libcurl multi in alternating rounds. Each pair has a
// run of its own: a third runner in the same rounds was seen to shift the
// other two's times, in our favour.
template <typename Runner>
void SmallGetsBesidePlainLibcurl(benchmark::State& state) {
  const int in_flight = static_cast<int>(state.range(0));
  LocalHttpServer server;
  if (!server.ok()) {
    state.SkipWithError("no local server");
    return;
  }
  Runner ours(server.url());
  CurlRunner peer(server.url());
  PeerComparison comparison;
  bool ok = true;
  for (auto _ : state) {
    comparison.Round(
        state, [&] { ok = ours.Run(in_flight) && ok; }, [&] { ok = peer.Run(in_flight) && ok; });
  }
  if (!ok)
    state.SkipWithError("a request failed");
  comparison.Report(state, kRequests);
  state.counters["ours_req_per_s"] = 1e9 / state.counters["ours_ns"];
  state.counters["peer_req_per_s"] = 1e9 / state.counters["peer_ns"];
}

void BM_SmallGets(benchmark::State& state) {
  SmallGetsBesidePlainLibcurl<OursRunner>(state);
}
BENCHMARK(BM_SmallGets)
    ->ArgName("in_flight")
    ->Arg(1)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Apply([](auto* b) { Repeated(b); });

// The same with libcurl run the client's way in place of our client: its
// ratio is what the two hand-offs per request cost by themselves, and
// BM_SmallGets's ratio over it what our client adds to them.
void BM_SmallGetsLibcurlWithHandOffs(benchmark::State& state) {
  SmallGetsBesidePlainLibcurl<CurlThreadRunner>(state);
}
BENCHMARK(BM_SmallGetsLibcurlWithHandOffs)
    ->ArgName("in_flight")
    ->Arg(1)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Apply([](auto* b) { Repeated(b); });

}  // namespace
}  // namespace tamrel::bench
