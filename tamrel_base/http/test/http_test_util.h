// What the HTTP client's tests share: a recorder of callback events that
// tests wait on, and a fixture with the loopback peers.
#ifndef TAMREL_BASE_HTTP_TEST_HTTP_TEST_UTIL_H_
#define TAMREL_BASE_HTTP_TEST_HTTP_TEST_UTIL_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/temp_dir_test.h"
#include "tamrel_base/http/http_client.h"
#include "tamrel_base/http/test/http_test_server.h"
#include "testing/base/scoped_environment_variable.h"
#include "testing/net/test_certificates.h"

namespace tamrel::test {

// One callback call, copied out of the response.
struct HttpEvent {
  HttpClient::State state = HttpClient::kFailed;
  int64_t request_id = 0;
  std::string request_url;
  int32_t code = 0;
  std::string message;
  std::map<std::string, std::string> headers;
  std::string body;
  net::IPEndPoint remote_address;
  uint32_t redirect_count = 0;
  std::string redirect_url;
};

// Collects the events of callbacks made by it. Any thread.
class HttpEventRecorder {
 public:
  HttpClient::OnceCallback Once();
  // `on_event` (may be null) runs inside the callback, under the client's
  // lock, and may set the pause flag.
  HttpClient::RepeatingCallback Repeating(
      std::function<void(const HttpEvent&, HttpClient::CallbackResult*)> on_event = nullptr);

  // Waits up to 30 s until `count` events have arrived; true when they did.
  bool WaitForEvents(size_t count);
  // Waits for an event that ends a request (kFailed or kCompleted) of `id`.
  bool WaitForEnd(int64_t id);
  std::vector<HttpEvent> events() const;
  size_t count() const;
  void Add(HttpEvent event);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HttpEvent> events_;
};

HttpEvent MakeEvent(HttpClient::State state, const HttpClient::Request& request,
                    const HttpClient::Response& response);

// The delivery threads of the clients' sessions alive in this process now.
size_t LiveHttpDeliveryThreads();
// Their thread ids.
std::set<pid_t> LiveHttpDeliveryThreadIds();

class HttpClientTestBase : public base::test::TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The plain HTTP peer, started on first use.
  HttpTestServer& http_server();
  // An HTTPS peer with the trusted certificate for 127.0.0.1, started on
  // first use; also makes the test CA and trusts it.
  HttpTestServer& https_server();
  const TestCertificates& certificates();
  // The folder both peers serve as /files/NAME (made by SetUp).
  base::FilePath served_files() const { return Path("served"); }

  // Sends `method` `url` with a once callback and waits for its event.
  HttpEvent Fetch(HttpClient* client, const std::string& url, const std::string& method = "GET",
                  const std::map<std::string, std::string>& headers = {});

 private:
  std::unique_ptr<HttpTestServer> http_server_;
  std::unique_ptr<HttpTestServer> https_server_;
  std::unique_ptr<TestCertificates> certificates_;
  std::optional<base::test::ScopedEnvironmentVariable> home_;
  std::optional<base::test::ScopedEnvironmentVariable> config_home_;
};

}  // namespace tamrel::test

#endif  // TAMREL_BASE_HTTP_TEST_HTTP_TEST_UTIL_H_
