// The HTTP client against Python's http.server on 127.0.0.1 (HTTP and HTTPS
// with a test CA) and Debian's microsocks.
#include "tamrel_base/http/http_client.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/json/json_reader.h"
#include "platform/base/json/values.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/config_center/config_keys.h"
#include "tamrel_base/environment/pemz_env_config.h"
#include "tamrel_base/http/test/http_test_util.h"
#include "testing/base/scoped_environment_variable.h"
#include "testing/net/microsocks.h"

namespace tamrel {
namespace {

using test::HttpEvent;
using test::HttpEventRecorder;

// Matches the sdk_appid in the proxy environment JSON below. Rewritten requests carry it as
// X-Pemz-Sdkappid.
constexpr int32_t kProxyAppId = 1400000001;

// The JSON the echo path answers with.
base::Value::Dict Echoed(const HttpEvent& event) {
  // On a non-object body, this records a failure and returns an empty dict, so later lookups find
  // nothing.
  std::optional<base::Value> value = base::JSONReader::Read(event.body);
  if (!value || !value->is_dict()) {
    ADD_FAILURE() << "not an echo: " << event.body;
    return base::Value::Dict();
  }
  return std::move(value->GetDict());
}

std::string EchoedHeader(const HttpEvent& event, const std::string& name) {
  const base::Value::Dict echoed = Echoed(event);
  const base::Value::Dict* headers = echoed.FindDict("headers");
  const std::string* value = headers ? headers->FindString(name) : nullptr;
  return value ? *value : std::string("<none>");
}

class HttpClientTest : public test::HttpClientTestBase {
 protected:
  void TearDown() override {
    // The environment and the user agent are the process's: later cases
    // must not send through this case's proxy domain or agent.
    EXPECT_EQ(PemzEnvConfig::GetInstance()->SwitchEnvByAPI(0, "default"), 0);
    ConfigCenter::GetInstance()->Remove(kConfigKeyHttpUserAgent, ConfigLevel::kOverride);
    HttpClientTestBase::TearDown();
  }

  std::unique_ptr<HttpClient> client_ = CreateHttpClient(HttpClientConfig());
};

// Ids count from 1 in each process: this case needs a process where no
// earlier case sent a request.
TEST_F(HttpClientTest, RequestIdsStartAtOneAndAreUniqueAcrossClients) {
  // A second client, to show that both clients draw ids from one counter.
  std::unique_ptr<HttpClient> other = CreateHttpClient(HttpClientConfig());
  HttpEventRecorder recorder;
  HttpClient::Request request;
  request.url = http_server().origin() + "/echo";
  request.method = "GET";
  const int64_t first = client_->SendRequest(request, recorder.Once());
  const int64_t second = other->SendRequest(request, recorder.Once());
  // The ids run 1, 2, 3 across both clients and both callback kinds.
  const int64_t third = client_->SendRequest(request, recorder.Repeating());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(third, 3);
  ASSERT_TRUE(recorder.WaitForEnd(1));
  ASSERT_TRUE(recorder.WaitForEnd(2));
  ASSERT_TRUE(recorder.WaitForEnd(3));
  // The callback gets the client's copy with the id; the caller's stays 0.
  EXPECT_EQ(request.id, 0);
  // Every event carries the caller's URL unchanged.
  for (const HttpEvent& event : recorder.events())
    EXPECT_EQ(event.request_url, request.url);
}

TEST_F(HttpClientTest, RejectedRequestsGetIdZeroAndDestroyTheirCallbacksUnrun) {
  // Ids are process-wide: earlier cases in this process took some.
  const int64_t before = NextHttpRequestId();
  struct Case {
    const char* url;
    const char* method;
    const char* upload_file;
  };
  // The cases are an empty method, an empty URL, an upload with an empty method, and an upload
  // with an empty file path.
  const Case kCases[] = {
      {"http://127.0.0.1:9/", "", nullptr},
      {"", "GET", nullptr},
      {"http://127.0.0.1:9/", "", "/tmp/x"},
      {"http://127.0.0.1:9/", "POST", ""},
  };
  for (const Case& c : kCases) {
    // The sentinel is bound into the callback. A use count of 1 afterwards shows the client
    // destroyed the callback instead of keeping it.
    auto sentinel = std::make_shared<int>(0);
    bool ran = false;
    HttpClient::Request request;
    request.url = c.url;
    request.method = c.method;
    auto callback = base::BindOnce(
        [](std::shared_ptr<int>, bool* ran, HttpClient::State, const HttpClient::Request&,
           std::unique_ptr<HttpClient::Response>) { *ran = true; },
        sentinel, &ran);
    // Starts at -1 so that a path leaving id unset cannot pass the check for 0.
    int64_t id = -1;
    if (c.upload_file) {
      request.upload_file_path = c.upload_file;
      id = client_->UploadFile(request, std::move(callback), HttpClient::ProgressCallback());
    } else {
      id = client_->SendRequest(request, std::move(callback));
    }
    EXPECT_EQ(id, 0) << c.url << " " << c.method;
    EXPECT_EQ(sentinel.use_count(), 1) << "callback kept";
    EXPECT_FALSE(ran);
  }
  // Rejections take no id.
  EXPECT_EQ(NextHttpRequestId(), before + 1);
}

TEST_F(HttpClientTest, MethodsThatAreNotTokensAreRefused) {
  using namespace std::string_literals;
  const int64_t before = NextHttpRequestId();
  // These contain a CR LF header injection, a line feed, a space, a NUL, non-ASCII bytes, and the
  // separators parentheses and colon. None of these are allowed in an HTTP token.
  const std::string kRefused[] = {
      "GET /raw HTTP/1.1\r\nX-Evil-Method: 1\r\nX-J:",
      "GET\n",
      "GE T",
      "G\0T"s,
      "G\xc3\x89T",
      "(GET)",
      "GET:",
  };
  for (const std::string& method : kRefused) {
    SCOPED_TRACE(testing::PrintToString(method));
    for (const bool upload : {false, true}) {
      auto sentinel = std::make_shared<int>(0);
      HttpClient::Request request;
      request.url = http_server().origin() + "/echo";
      request.method = method;
      // The upload variant names /dev/null as its file, so only the method can cause the refusal.
      request.upload_file_path = upload ? "/dev/null" : "";
      // Fails the test if a refused request's callback ever runs.
      auto callback = base::BindOnce([](std::shared_ptr<int>, HttpClient::State,
                                        const HttpClient::Request&,
                                        std::unique_ptr<HttpClient::Response>) { ADD_FAILURE(); },
                                     sentinel);
      const int64_t id =
          upload ? client_->UploadFile(request, std::move(callback), HttpClient::ProgressCallback())
                 : client_->SendRequest(request, std::move(callback));
      EXPECT_EQ(id, 0);
      EXPECT_EQ(sentinel.use_count(), 1) << "callback kept";
    }
  }
  EXPECT_EQ(NextHttpRequestId(), before + 1);
  // Every token character is allowed.
  const HttpEvent event = Fetch(client_.get(), http_server().origin() + "/echo", "M-SEARCH");
  EXPECT_EQ(event.request_id, before + 2);
}

TEST_F(HttpClientTest, CancelFromItsOwnCallbackKeepsTheClientWorking) {
  // The client's own lock is held while a callback runs, so waiting there
  // for the request to be cancelled would never end.
  HttpClient* client = client_.get();
  auto cancel_from_callback = [&] {
    HttpEventRecorder recorder;
    HttpClient::Request request;
    request.url = http_server().origin() + "/bytes/4000000";
    request.method = "GET";
    const int64_t id = client->SendRequest(
        request, recorder.Repeating([client](const HttpEvent& event, HttpClient::CallbackResult*) {
          // Cancels at the head: a 200 receiving event with no body.
          if (event.state == HttpClient::kReceiving && event.code == 200 && event.body.empty())
            client->Cancel(event.request_id);
        }));
    ASSERT_TRUE(recorder.WaitForEvents(1));
    // Another request still completes, so the client was not left stuck by the cancel.
    EXPECT_EQ(Fetch(client, http_server().origin() + "/echo").code, 200);
    // Nothing came after the head.
    EXPECT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.events()[0].request_id, id);
  };
#ifdef NDEBUG
  // In release builds, cancelling from the request's own callback is handled, and the checks above
  // must hold.
  cancel_from_callback();
#else
  // The death test's child runs this case afresh, with its own folder and
  // peer: its folder goes inside this case's, which is removed, and its peer
  // ends with it.
  base::test::ScopedEnvironmentVariable temp("TMPDIR", dir_.value());
  // In debug builds, the same call must end the process with a message matching
  // cancel_from_own_callback.
  EXPECT_DEATH(cancel_from_callback(), "cancel_from_own_callback");
#endif
}

TEST_F(HttpClientTest, StatusesPassOrMapToNotSet) {
  struct Case {
    int status;
    int32_t code;
    const char* message;
  };
  // 200, 404 and 503 pass through, while 201 and 500 become kCodeNotSet. The state stays completed
  // and the message keeps the reason phrase.
  const Case kCases[] = {
      {200, 200, "OK"},
      {201, HttpClient::kCodeNotSet, "Created"},
      {404, 404, "Not Found"},
      {500, HttpClient::kCodeNotSet, "Internal Server Error"},
      {503, 503, "Service Unavailable"},
  };
  for (const Case& c : kCases) {
    const std::string path = "/status/" + std::to_string(c.status);
    const HttpEvent event = Fetch(client_.get(), http_server().origin() + path);
    EXPECT_EQ(event.state, HttpClient::kCompleted) << path;
    EXPECT_EQ(event.code, c.code) << path;
    EXPECT_EQ(event.message, c.message) << path;
    EXPECT_EQ(event.body, "status " + std::to_string(c.status));
    EXPECT_EQ(event.headers.at("Content-Length"), std::to_string(event.body.size()));
    // The remote address is the server's loopback address and port, since no proxy is set.
    EXPECT_EQ(event.remote_address.ToString(),
              "127.0.0.1:" + std::to_string(http_server().port()));
    EXPECT_EQ(event.redirect_count, 0u);
  }
}

TEST_F(HttpClientTest, TransportFailuresGiveTheirCodes) {
  const test::TestCertificates& certs = certificates();
  test::HttpTestServer untrusted;
  test::HttpTestServer wrong_host;
  std::string error;
  // Two extra HTTPS servers: one whose certificate the test CA did not sign, and one signed by it
  // for another host name.
  ASSERT_TRUE(untrusted.Start(certs.untrusted.cert_file, certs.untrusted.key_file, &error));
  ASSERT_TRUE(wrong_host.Start(certs.wrong_host.cert_file, certs.wrong_host.key_file, &error));
  // Trusts the test CA for sessions made from here on.
  SetHttpExtraCaFile(certs.ca_file);

  // Only the stall waits for the short time-out; a handshake with a loaded
  // peer may take longer than that.
  constexpr int32_t kShort = 1000;
  const int32_t kDefault = HttpClientConfig().connect_timeout_ms;
  struct Case {
    std::string url;
    int32_t code;
    int32_t timeout_ms;
  };
  const Case kCases[] = {
      {"http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/",
       HttpClient::kCodeCannotConnect, kDefault},
      {"http://no-such-host.invalid/", HttpClient::kCodeHostNotResolved, kDefault},
      {http_server().origin() + "/stall", HttpClient::kCodeTimedOut, kShort},
      {untrusted.origin() + "/echo", HttpClient::kCodeSecureConnectionFailed, kDefault},
      // Signed by the trusted CA, but for another host name.
      {wrong_host.origin() + "/echo", HttpClient::kCodeSecureConnectionFailed, kDefault},
  };
  for (const Case& c : kCases) {
    HttpClientConfig config;
    config.connect_timeout_ms = c.timeout_ms;
    // Applied before each fetch, so every case runs with its own connect time-out.
    client_->UpdateConfig(config);
    const HttpEvent event = Fetch(client_.get(), c.url);
    EXPECT_EQ(event.state, HttpClient::kFailed) << c.url;
    EXPECT_EQ(event.code, c.code) << c.url << ": " << event.message;
    EXPECT_FALSE(event.message.empty());
    // Failed events carry no headers and no body.
    EXPECT_TRUE(event.headers.empty());
    EXPECT_TRUE(event.body.empty());
  }
}

TEST_F(HttpClientTest, HttpsNeedsTheCaToBeTrusted) {
  const std::string url = https_server().origin() + "/echo";
  EXPECT_EQ(Fetch(client_.get(), url).code, 200);

  // Sessions made afterwards no longer trust the test CA.
  SetHttpExtraCaFile(std::string());
  // A new client is made after the change because the test CA is dropped only from sessions made
  // afterwards.
  std::unique_ptr<HttpClient> other = CreateHttpClient(HttpClientConfig());
  const HttpEvent event = Fetch(other.get(), url);
  EXPECT_EQ(event.state, HttpClient::kFailed);
  EXPECT_EQ(event.code, HttpClient::kCodeSecureConnectionFailed);
}

TEST_F(HttpClientTest, RedirectsStopAtHttpsToHttp) {
  const std::string target = http_server().origin() + "/echo";
  // The HTTPS server redirects to a plain HTTP URL. The client must not follow it, and fails with
  // no code.
  const HttpEvent event =
      Fetch(client_.get(), https_server().origin() + "/redirect_to?url=" + target);
  EXPECT_EQ(event.state, HttpClient::kFailed);
  EXPECT_EQ(event.code, HttpClient::kCodeNotSet);
}

TEST_F(HttpClientTest, PrepareRequestRewritesToTheProxyDomain) {
  const std::string domain = "https://proxy.test";
  struct Case {
    const char* env;
    const char* url;
    const char* prepared_url;  // null: no rewrite
  };
  // An app id of 0 gives no rewrite. Otherwise the port and the fragment are dropped, the domain
  // replaces the scheme and host, and the path and query are kept.
  const Case kCases[] = {
      // No application id: no rewrite, whatever the domain.
      {R"({"proxy_env": {"domain": "https://proxy.test", "sdk_appid": 0}})",
       "http://origin.test/a/b?x=1", nullptr},
      {R"({"proxy_env": {"domain": "https://proxy.test", "sdk_appid": 1400000001}})",
       "http://origin.test:8080/a/b?x=1&sig=Zm9v#frag", "https://proxy.test/a/b?x=1&sig=Zm9v"},
      {R"({"proxy_env": {"domain": "https://proxy.test", "sdk_appid": 1400000001}})",
       "http://origin.test", "https://proxy.test"},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(PemzEnvConfig::GetInstance()->SwitchEnvByAPI(0, c.env), 0);
    HttpClient::Request request;
    request.url = c.url;
    request.method = "GET";
    // The caller's value is replaced by the configured app id.
    request.headers["X-Pemz-Sdkappid"] = "caller";
    const std::optional<HttpClient::Request> prepared = PrepareRequest(request);
    if (!c.prepared_url) {
      EXPECT_FALSE(prepared) << c.url;
      continue;
    }
    ASSERT_TRUE(prepared) << c.url;
    EXPECT_EQ(prepared->url, c.prepared_url);
    // The real host is given without its port, even when the URL had :8080.
    EXPECT_EQ(prepared->headers.at("X-Pemz-Real-Host"), "origin.test");
    EXPECT_EQ(prepared->headers.at("X-Pemz-Sdkappid"), std::to_string(kProxyAppId));
  }
}

TEST_F(HttpClientTest, SendsThroughTheProxyDomainKeepingTheQuery) {
  // The proxy domain is the local server, so a request to an unresolvable host still reaches it.
  const std::string env = R"({"proxy_env": {"domain": ")" + http_server().origin() +
                          R"(", "sdk_appid": 1400000001}})";
  ASSERT_EQ(PemzEnvConfig::GetInstance()->SwitchEnvByAPI(0, env.c_str()), 0);
  const HttpEvent event =
      Fetch(client_.get(), "http://origin.invalid/echo/file.zip?version=3&sign=A%2Fb");
  ASSERT_EQ(event.code, 200) << event.message;
  // The escaped %2F in the query arrives as sent.
  EXPECT_EQ(*Echoed(event).FindString("path"), "/echo/file.zip?version=3&sign=A%2Fb");
  EXPECT_EQ(EchoedHeader(event, "X-Pemz-Real-Host"), "origin.invalid");
  EXPECT_EQ(EchoedHeader(event, "X-Pemz-Sdkappid"), std::to_string(kProxyAppId));
}

TEST_F(HttpClientTest, GlobalUserAgentReplacesTheCallers) {
  const std::string url = http_server().origin() + "/echo";
  EXPECT_EQ(EchoedHeader(Fetch(client_.get(), url, "GET", {{"User-Agent", "caller/1"}}),
                         "User-Agent"),
            "caller/1");
  // Set at the override level; TearDown removes it again.
  ConfigCenter::GetInstance()->SetString(kConfigKeyHttpUserAgent, "kelvora-test/2",
                                         ConfigLevel::kOverride);
  EXPECT_EQ(EchoedHeader(Fetch(client_.get(), url, "GET", {{"User-Agent", "caller/1"}}),
                         "User-Agent"),
            "kelvora-test/2");
}

TEST_F(HttpClientTest, SendsHeadersMethodAndBody) {
  HttpEventRecorder recorder;
  HttpClient::Request request;
  request.url = http_server().origin() + "/echo/a b";
  request.method = "PUT";
  // A header with an empty value is not sent. A value containing CR LF drops the header entirely,
  // and injects no header.
  request.headers = {{"X-One", "1"}, {"X-Empty", ""}, {"X-Evil", "a\r\nX-Injected: 1"}};
  request.body = SharedBuffer(std::string("payload"));
  ASSERT_NE(client_->SendRequest(request, recorder.Once()), 0);
  ASSERT_TRUE(recorder.WaitForEvents(1));
  const HttpEvent event = recorder.events()[0];
  ASSERT_EQ(event.code, 200);
  const base::Value::Dict echoed = Echoed(event);
  EXPECT_EQ(*echoed.FindString("method"), "PUT");
  // The raw space in the path is sent as %20.
  EXPECT_EQ(*echoed.FindString("path"), "/echo/a%20b");
  EXPECT_EQ(*echoed.FindString("body"), "payload");
  EXPECT_EQ(EchoedHeader(event, "X-One"), "1");
  EXPECT_EQ(EchoedHeader(event, "X-Empty"), "<none>");
  EXPECT_EQ(EchoedHeader(event, "X-Evil"), "<none>");
  EXPECT_EQ(EchoedHeader(event, "X-Injected"), "<none>");
  // Without keep-alive, each request asks the server to close the connection.
  EXPECT_EQ(EchoedHeader(event, "Connection"), "close");
}

TEST_F(HttpClientTest, EachRequestOnAKeptConnectionSendsOnlyItsOwnMethodHeadersAndBody) {
  // One request at a time on one keep-alive client: each starts on the easy
  // handle the one before left, so any option carried over would show here.
  HttpClientConfig config;
  config.is_keep_alive = true;
  std::unique_ptr<HttpClient> client = CreateHttpClient(config);
  struct Step {
    const char* method;
    const char* body;
    const char* header;  // X-Step's value, or null for none
  };
  // Bodies, methods and headers alternate, so a body or X-Step left over from the step before
  // would show in the echo.
  const Step kSteps[] = {
      {"PUT", "payload", "1"}, {"GET", "", nullptr},       {"HEAD", "", nullptr},
      {"GET", "", "2"},        {"DELETE", "gone", nullptr}, {"POST", "", nullptr},
      {"GET", "", nullptr},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(std::string(step.method) + " " + step.body);
    HttpEventRecorder recorder;
    HttpClient::Request request;
    request.url = http_server().origin() + "/echo";
    request.method = step.method;
    if (step.header)
      request.headers["X-Step"] = step.header;
    if (*step.body)
      request.body = SharedBuffer(std::string(step.body));
    ASSERT_NE(client->SendRequest(request, recorder.Once()), 0);
    ASSERT_TRUE(recorder.WaitForEvents(1));
    const HttpEvent event = recorder.events()[0];
    ASSERT_EQ(event.code, 200) << event.message;
    // A HEAD answer has no body to parse, so only its emptiness is checked.
    if (std::string(step.method) == "HEAD") {
      EXPECT_EQ(event.body, "");
      continue;
    }
    const base::Value::Dict echoed = Echoed(event);
    EXPECT_EQ(*echoed.FindString("method"), step.method);
    EXPECT_EQ(*echoed.FindString("body"), step.body);
    EXPECT_EQ(EchoedHeader(event, "X-Step"), step.header ? step.header : "<none>");
    // With keep-alive on, the client asks to keep the connection open.
    EXPECT_EQ(EchoedHeader(event, "Connection"), "keep-alive");
  }
}

TEST_F(HttpClientTest, CancelledRequestsRunNoCallback) {
  HttpEventRecorder cancelled;
  HttpClient::Request stall;
  stall.url = http_server().origin() + "/stall";
  stall.method = "GET";
  // Both requests stall on the server, so only cancelling can end them.
  const int64_t once = client_->SendRequest(stall, cancelled.Once());
  const int64_t repeating = client_->SendRequest(stall, cancelled.Repeating());
  client_->Cancel(once);
  client_->Cancel(repeating);
  client_->Cancel(12345);  // unknown: nothing happens

  // A finished request's id can be cancelled harmlessly.
  const HttpEvent done = Fetch(client_.get(), http_server().origin() + "/echo");
  EXPECT_EQ(done.code, 200);
  client_->Cancel(done.request_id);

  // CancelAll drops the session; the next request makes a new one.
  client_->SendRequest(stall, cancelled.Once());
  client_->SendRequest(stall, cancelled.Repeating());
  client_->CancelAll();
  EXPECT_EQ(Fetch(client_.get(), http_server().origin() + "/echo").code, 200);

  // Destruction cancels silently too.
  std::unique_ptr<HttpClient> doomed = CreateHttpClient(HttpClientConfig());
  doomed->SendRequest(stall, cancelled.Once());
  doomed.reset();
  // None of the five cancelled requests ran its callback.
  EXPECT_EQ(cancelled.count(), 0u);
}

TEST_F(HttpClientTest, Socks5ProxyWithLogin) {
  if (!test::Microsocks::Available())
    GTEST_SKIP() << "needs the Debian package microsocks";
  test::Microsocks proxy;
  // The proxy requires this user name and password.
  ASSERT_TRUE(proxy.Start("kelvora", "loopback-only"));
  const std::string url = http_server().origin() + "/echo";

  // The proxy setting reaches the session made after CancelAll.
  EXPECT_EQ(Fetch(client_.get(), url).remote_address.port(), http_server().port());
  HttpClientConfig config;
  config.SetProxy("127.0.0.1", proxy.port(), "kelvora", "loopback-only");
  client_->UpdateConfig(config);
  // Without CancelAll, the client would keep its existing session, which was made without the
  // proxy.
  client_->CancelAll();
  const HttpEvent event = Fetch(client_.get(), url);
  EXPECT_EQ(event.code, 200) << event.message;
  // Connected to the proxy, not to the server.
  EXPECT_EQ(event.remote_address.port(), proxy.port());

  // A wrong password; a new client made with this config must fail.
  config.SetProxy("127.0.0.1", proxy.port(), "kelvora", "wrong");
  std::unique_ptr<HttpClient> refused = CreateHttpClient(config);
  EXPECT_EQ(Fetch(refused.get(), url).state, HttpClient::kFailed);
}

}  // namespace
}  // namespace tamrel
