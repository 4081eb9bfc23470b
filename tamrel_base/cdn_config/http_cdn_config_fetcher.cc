/*
 * Adapts the HTTP client to the CdnConfigFetcher interface. The constructor builds one client with
 * equal connect, read and write time-outs, plus the process's proxy when the proxy settings say to
 * use it for HTTP. Get turns a URL and headers into a GET request and binds the caller's callback
 * into OnResponse. OnResponse turns every outcome but a completed state with a response into a
 * failure, and otherwise moves code, headers and body into the fetcher's own Response.
 */
#include "tamrel_base/cdn_config/http_cdn_config_fetcher.h"

#include <utility>

#include "platform/base/bind.h"
#include "tamrel_base/http/http_client.h"
#include "tamrel_base/http/proxy_config.h"

namespace tamrel {

namespace {

class HttpCdnConfigFetcher final : public CdnConfigFetcher {
 public:
  HttpCdnConfigFetcher() {
    HttpClientConfig config;
    config.connect_timeout_ms = kTimeoutMs;
    config.read_timeout_ms = kTimeoutMs;
    config.write_timeout_ms = kTimeoutMs;
    // The proxy settings are read once, when the fetcher is built, so a later change reaches only
    // fetchers made after it.
    const ProxyConfig proxy = ProxyConfig::Get(ProxyConfig::GetInstance());
    if (proxy.use_for_http)
      config.SetProxy(proxy.host, proxy.port, proxy.user, proxy.password);
    client_ = CreateHttpClient(config);
  }

  void Get(const std::string& url,
           const std::map<std::string, std::string>& headers,
           DoneCallback done) override {
    HttpClient::Request request;
    request.url = url;
    request.method = "GET";
    request.headers = headers;
    // A rejected request (an empty URL) would never call back.
    if (url.empty()) {
      std::move(done).Run(State::kFailed, nullptr);
      return;
    }
    client_->SendRequest(request, base::BindOnce(&OnResponse, std::move(done)));
  }

 private:
  // Static, so the bound call holds no pointer to the fetcher; on each path the callback is moved
  // out and run exactly once.
  static void OnResponse(DoneCallback done,
                         HttpClient::State state,
                         const HttpClient::Request&,
                         std::unique_ptr<HttpClient::Response> response) {
    // A completed state without a response still counts as a failure, so a kCompleted result never
    // reaches the caller with a null response.
    if (state != HttpClient::kCompleted || !response) {
      std::move(done).Run(State::kFailed, nullptr);
      return;
    }
    auto result = std::make_unique<Response>();
    result->code = response->code;
    // Headers and body are moved rather than copied, since the client's response is dropped right
    // after.
    result->headers = std::move(response->headers);
    result->body = std::move(response->body);
    std::move(done).Run(State::kCompleted, std::move(result));
  }

  // Owned by the fetcher: destroying the fetcher destroys the client with it.
  std::unique_ptr<HttpClient> client_;
};

}  // namespace

std::unique_ptr<CdnConfigFetcher> CreateHttpCdnConfigFetcher() {
  return std::make_unique<HttpCdnConfigFetcher>();
}

}  // namespace tamrel
