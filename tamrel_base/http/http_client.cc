#include "tamrel_base/http/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string_view>

#include "platform/url/url_parse.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/config_center/config_keys.h"
#include "tamrel_base/environment/pemz_env_config.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

namespace {

std::atomic<int64_t> g_last_request_id{0};

std::mutex g_extra_ca_mutex;
std::string& ExtraCaFile() {
  static std::string* const path = new std::string();
  return *path;
}

std::string_view ComponentText(const std::string& text, const url::Component& component) {
  if (!component.is_nonempty())
    return {};
  return std::string_view(text).substr(static_cast<size_t>(component.begin),
                                       static_cast<size_t>(component.len));
}

}  // namespace

void HttpClientConfig::SetProxy(const std::string& host, uint16_t port, const std::string& user,
                                const std::string& password) {
  socks5_proxy_host = host;
  socks5_proxy_port = port;
  socks5_proxy_user = user;
  socks5_proxy_password = password;
}

int InitializeHttpModule() {
  static const int result = [] {
    // OpenSSL's exit handler frees its tables while the SDK's threads may
    // still be inside it (a download, the CDN fetch): the process exits at
    // any moment the host chooses. The first initialisation of the process
    // decides whether that handler is registered, so this one comes before
    // curl's, which would register it.
    const bool tls_started = OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    // Before any thread of the SDK makes a client: curl_global_init is not
    // to run beside other users of the libraries it starts.
    const CURLcode curl_code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (!tls_started || curl_code != CURLE_OK) {
      LogPrint(LOG_ERROR, __FILE__, __LINE__, "HTTP module start failed: openssl:%d curl:%d",
               tls_started ? 1 : 0, static_cast<int>(curl_code));
      return -1;
    }
    return 0;
  }();
  return result;
}

int64_t NextHttpRequestId() {
  return g_last_request_id.fetch_add(1, std::memory_order_relaxed) + 1;
}

void SetHttpExtraCaFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_extra_ca_mutex);
  ExtraCaFile() = path;
}

std::string GetHttpExtraCaFile() {
  std::lock_guard<std::mutex> lock(g_extra_ca_mutex);
  return ExtraCaFile();
}

std::optional<HttpClient::Request> PrepareRequest(const HttpClient::Request& request) {
  std::optional<HttpClient::Request> prepared;
  const PemzProxyEnv proxy = PemzEnvConfig::GetInstance()->GetProxyEnv();
  if (proxy.sdk_appid != 0 && !proxy.domain.empty()) {
    prepared = request;
    url::Parsed parsed;
    const int length = request.url.size() > INT_MAX ? -1 : static_cast<int>(request.url.size());
    url::ParseStandardURL(request.url.data(), length, &parsed);
    if (parsed.host.is_nonempty()) {
      std::string url = proxy.domain;
      url += ComponentText(request.url, parsed.path);
      // The query stays: signed and versioned URLs do not work without it.
      if (parsed.query.is_nonempty()) {
        url += '?';
        url += ComponentText(request.url, parsed.query);
      }
      prepared->url = std::move(url);
      prepared->headers["X-Pemz-Real-Host"] = std::string(ComponentText(request.url, parsed.host));
      prepared->headers["X-Pemz-Sdkappid"] = std::to_string(proxy.sdk_appid);
    }
  }
  const std::string user_agent =
      ConfigCenter::GetInstance()->GetString(kConfigKeyHttpUserAgent, std::string());
  if (!user_agent.empty()) {
    if (!prepared)
      prepared = request;
    prepared->headers["User-Agent"] = user_agent;
  }
  return prepared;
}

}  // namespace tamrel
