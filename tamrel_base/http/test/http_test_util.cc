/*
 * Records HTTP client callbacks as events and gives tests a fixture with loopback peers. Each
 * callback turns its response into an HttpEvent through MakeEvent and appends it under the
 * recorder's mutex. Every append wakes the waiters on one condition variable, and WaitForEvents
 * and WaitForEnd each test their own condition with a 30-second limit. The fixture starts each
 * peer on first use. The HTTPS peer starts only after the certificates exist and their CA is
 * trusted. TearDown stops the peers before clearing that CA and restoring the environment.
 */
#include "tamrel_base/http/test/http_test_util.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/http/curl_session.h"
#include "testing/base/thread_names.h"

namespace tamrel::test {

namespace {

// Both waits use this limit, so a missing event fails the test instead of hanging it.
constexpr auto kEventTimeout = std::chrono::seconds(30);

}  // namespace

std::set<pid_t> LiveHttpDeliveryThreadIds() {
  return base::test::ThreadIdsNamed(kDeliveryThreadName);
}

// Counts every thread whose name equals the delivery thread name, so two sessions with one thread
// each give 2.
size_t LiveHttpDeliveryThreads() {
  const std::vector<std::string> names = base::test::ThreadNames();
  return static_cast<size_t>(std::count(names.begin(), names.end(), kDeliveryThreadName));
}

HttpEvent MakeEvent(HttpClient::State state, const HttpClient::Request& request,
                    const HttpClient::Response& response) {
  HttpEvent event;
  event.state = state;
  event.request_id = request.id;
  event.request_url = request.url;
  event.code = response.code;
  event.message = response.message;
  event.headers = response.headers;
  // A body with no data leaves event.body empty instead of copying from a null pointer.
  if (response.body.data())
    event.body.assign(reinterpret_cast<const char*>(response.body.data()), response.body.size());
  event.remote_address = response.remote_address;
  event.redirect_count = response.redirect_count;
  event.redirect_url = response.redirect_url;
  return event;
}

// The recorder is bound unretained, so it must outlive every request that carries this callback;
// the response is dereferenced, so it must not be null.
HttpClient::OnceCallback HttpEventRecorder::Once() {
  return base::BindOnce(
      [](HttpEventRecorder* recorder, HttpClient::State state, const HttpClient::Request& request,
         std::unique_ptr<HttpClient::Response> response) {
        recorder->Add(MakeEvent(state, request, *response));
      },
      base::Unretained(this));
}

HttpClient::RepeatingCallback HttpEventRecorder::Repeating(
    std::function<void(const HttpEvent&, HttpClient::CallbackResult*)> on_event) {
  return base::BindRepeating(
      [](HttpEventRecorder* recorder,
         const std::function<void(const HttpEvent&, HttpClient::CallbackResult*)>& on_event,
         HttpClient::State state, const HttpClient::Request& request,
         std::unique_ptr<HttpClient::Response> response, HttpClient::CallbackResult* result) {
        // The hook runs before Add, so a waiter woken by the new event already sees whatever the
        // hook set in `result`.
        HttpEvent event = MakeEvent(state, request, *response);
        if (on_event)
          on_event(event, result);
        recorder->Add(std::move(event));
      },
      base::Unretained(this), std::move(on_event));
}

void HttpEventRecorder::Add(HttpEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
  // notify_all, since WaitForEvents and WaitForEnd callers may wait at once on different
  // conditions.
  changed_.notify_all();
}

bool HttpEventRecorder::WaitForEvents(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kEventTimeout, [&] { return events_.size() >= count; });
}

bool HttpEventRecorder::WaitForEnd(int64_t id) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Each wake-up scans all events; only a non-kReceiving event of `id` counts as its end, so heads
  // and chunks never satisfy the wait.
  return changed_.wait_for(lock, kEventTimeout, [&] {
    for (const HttpEvent& event : events_) {
      if (event.request_id == id && event.state != HttpClient::kReceiving)
        return true;
    }
    return false;
  });
}

std::vector<HttpEvent> HttpEventRecorder::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

size_t HttpEventRecorder::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

void HttpClientTestBase::SetUp() {
  TempDirTest::SetUp();
  // Persisted settings of the process go to this test's folder.
  home_.emplace("HOME", Path("home").value());
  config_home_.emplace("XDG_CONFIG_HOME", Path("config").value());
  // Both peers serve this folder as /files/NAME, so it must exist before either peer starts.
  ASSERT_TRUE(base::CreateDirectory(served_files()));
}

void HttpClientTestBase::TearDown() {
  // Undoes SetUp and the lazy starts in reverse order: the peers first, then the extra CA, then
  // the two variables.
  https_server_.reset();
  http_server_.reset();
  SetHttpExtraCaFile(std::string());
  config_home_.reset();
  home_.reset();
  TempDirTest::TearDown();
}

HttpTestServer& HttpClientTestBase::http_server() {
  if (!http_server_) {
    http_server_ = std::make_unique<HttpTestServer>();
    http_server_->ServeFiles(served_files().value());
    std::string error;
    // A failed start is only reported, not asserted; the server is still cached, so later calls do
    // not retry it.
    EXPECT_TRUE(http_server_->Start("", "", &error)) << error;
  }
  return *http_server_;
}

const TestCertificates& HttpClientTestBase::certificates() {
  if (!certificates_) {
    certificates_ = std::make_unique<TestCertificates>();
    std::string error;
    EXPECT_TRUE(MakeTestCertificates(dir_, certificates_.get(), &error)) << error;
  }
  return *certificates_;
}

HttpTestServer& HttpClientTestBase::https_server() {
  if (!https_server_) {
    const TestCertificates& certs = certificates();
    // The CA is trusted before the peer starts, so clients made afterwards accept its certificate.
    SetHttpExtraCaFile(certs.ca_file);
    https_server_ = std::make_unique<HttpTestServer>();
    https_server_->ServeFiles(served_files().value());
    std::string error;
    EXPECT_TRUE(https_server_->Start(certs.server.cert_file, certs.server.key_file, &error))
        << error;
  }
  return *https_server_;
}

HttpEvent HttpClientTestBase::Fetch(HttpClient* client, const std::string& url,
                                    const std::string& method,
                                    const std::map<std::string, std::string>& headers) {
  HttpEventRecorder recorder;
  HttpClient::Request request;
  request.url = url;
  request.method = method;
  request.headers = headers;
  // A refused send gives 0; if no event then arrives, the wait fails after 30 s and a default
  // HttpEvent is returned.
  const int64_t id = client->SendRequest(request, recorder.Once());
  EXPECT_NE(id, 0);
  EXPECT_TRUE(recorder.WaitForEvents(1)) << url;
  std::vector<HttpEvent> events = recorder.events();
  return events.empty() ? HttpEvent() : events.front();
}

}  // namespace tamrel::test
