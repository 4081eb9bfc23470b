// Turns an HttpClient::Request into a configured libcurl transfer: the URL
// text, header fields, method and body, certificate checks, redirects,
// time-outs and proxy, and the header and body callbacks that hand the
// response to the transfer's owner.
//
// Any thread may set a transfer up before it goes to its session; the
// callbacks run on the session's delivery thread.
#ifndef TAMREL_BASE_HTTP_CURL_REQUEST_H_
#define TAMREL_BASE_HTTP_CURL_REQUEST_H_

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "platform/net/base/ip_endpoint.h"
#include "tamrel_base/http/curl_session.h"
#include "tamrel_base/http/http_client.h"
#include "tamrel_base/http/multipart_body.h"

namespace tamrel {

// Redirects followed at most; the next one fails the transfer.
inline constexpr long kMaxHttpRedirects = 10;

// What a transfer is set up with besides its request.
struct TransferSetup {
  // The text to send to (UrlForTransfer's answer, or the DNS hook's).
  std::string url;
  // A "host" field to send, or empty.
  std::string host_header;
  const HttpClientConfig* config = nullptr;
  const CurlSession::Settings* session = nullptr;
  // The body of an upload (the request's own body is then ignored), or null.
  const MultipartBody* upload = nullptr;
  // Runs with the file bytes read so far; with `upload` only.
  UploadFileProgress upload_progress;
};

// Makes `transfer->easy` for `request` and everything it sends with.
void SetUpTransfer(const HttpClient::Request& request, const TransferSetup& setup,
                   Transfer* transfer);

// The URL text as it goes out: percent-encoded with the characters a query
// may hold unless it already holds an escape (RFC 3986 2.1: either case of
// hex digits) or its host is a bracketed IPv6 literal.
std::string UrlForTransfer(const std::string& url);
// The host part of `url` (an IPv6 literal keeps its brackets), or empty.
std::string UrlHost(const std::string& url);
bool IsHttpsUrl(std::string_view url);

// The address and port the transfer is connected to; empty when unknown.
net::IPEndPoint ConnectedEndpoint(CURL* easy);
// The absolute URL that `location` names from the transfer's current URL,
// as libcurl follows it; empty when it cannot be worked out.
std::string ResolveRedirect(CURL* easy, const std::string& location);

}  // namespace tamrel

#endif  // TAMREL_BASE_HTTP_CURL_REQUEST_H_
