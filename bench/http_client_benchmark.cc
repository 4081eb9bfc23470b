// Small GETs through the HTTP client with keep-alive, one at a time and 16 in
// flight, beside plain libcurl multi with reused easy handles asking the same
// local server for the same bytes in the same run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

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

// Our client: the calling thread keeps `in_flight` requests running and
// starts the next as each one completes.
class OursRunner {
 public:
  explicit OursRunner(const std::string& url) {
    HttpClientConfig config;
    config.is_keep_alive = true;
    client_ = CreateHttpClient(config);
    request_.url = url;
    request_.method = "GET";
  }

  // False when a request failed.
  bool Run(int in_flight) {
    int started = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    done_ = 0;
    failed_ = false;
    while (done_ < kRequests) {
      while (started < kRequests && started - done_ < in_flight) {
        ++started;
        lock.unlock();
        client_->SendRequest(request_, base::BindOnce(&OursRunner::OnDone, base::Unretained(this)));
        lock.lock();
      }
      completed_.wait(lock, [&] {
        return done_ == kRequests || (started < kRequests && started - done_ < in_flight);
      });
    }
    return !failed_;
  }

 private:
  void OnDone(HttpClient::State state, const HttpClient::Request&,
              std::unique_ptr<HttpClient::Response> response) {
    const bool ok = state == HttpClient::kCompleted && response->code == 200 &&
                    response->body.size() == 2;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++done_;
      failed_ = failed_ || !ok;
    }
    completed_.notify_one();
  }

  std::unique_ptr<HttpClient> client_;
  HttpClient::Request request_;
  std::mutex mutex_;
  std::condition_variable completed_;
  int done_ = 0;
  bool failed_ = false;
};

// The peer: libcurl multi on the calling thread, `in_flight` easy handles
// each re-added as soon as it finishes, so their connections stay open.
class CurlRunner {
 public:
  explicit CurlRunner(const std::string& url) : url_(url), multi_(curl_multi_init()) {
    headers_ = curl_slist_append(nullptr, "Connection: keep-alive");
  }
  ~CurlRunner() {
    for (CURL* easy : handles_)
      curl_easy_cleanup(easy);
    curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }

  bool Run(int in_flight) {
    while (static_cast<int>(handles_.size()) < in_flight) {
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
      // As the client sets it: no signal handling around each call.
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlRunner::Discard);
      handles_.push_back(easy);
    }
    int started = 0;
    int done = 0;
    bool ok = true;
    for (int i = 0; i < in_flight && started < kRequests; ++i, ++started)
      curl_multi_add_handle(multi_, handles_[static_cast<size_t>(i)]);
    while (done < kRequests) {
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE)
          continue;
        long status = 0;
        curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
        ok = ok && message->data.result == CURLE_OK && status == 200;
        ++done;
        CURL* easy = message->easy_handle;
        curl_multi_remove_handle(multi_, easy);
        if (started < kRequests) {
          ++started;
          curl_multi_add_handle(multi_, easy);
        }
      }
      if (done < kRequests)
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    return ok;
  }

 private:
  static size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

  const std::string url_;
  CURLM* const multi_;
  curl_slist* headers_ = nullptr;
  std::vector<CURL*> handles_;
};

void BM_SmallGets(benchmark::State& state) {
  const int in_flight = static_cast<int>(state.range(0));
  LocalHttpServer server;
  if (!server.ok()) {
    state.SkipWithError("no local server");
    return;
  }
  OursRunner ours(server.url());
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
BENCHMARK(BM_SmallGets)
    ->ArgName("in_flight")
    ->Arg(1)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Apply([](auto* b) { Repeated(b); });

}  // namespace
}  // namespace tamrel::bench
