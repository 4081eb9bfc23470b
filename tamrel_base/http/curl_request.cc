#include "tamrel_base/http/curl_request.h"

#include <strings.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/net/base/ip_address.h"
#include "platform/url/url_parse.h"
#include "tamrel_base/http/multipart_input_stream.h"

namespace tamrel {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// RFC 3986 2.1: hex digits of an escape are case-insensitive, so "%2f"
// counts as well as "%2F" and a valid URL is never encoded twice.
bool HasPercentEscape(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      ++i;
      continue;
    }
    if (i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2]))
      return true;
    i += 3;
  }
  return false;
}

url::Parsed ParseUrl(const std::string& text) {
  url::Parsed parsed;
  url::ParseStandardURL(text.data(), text.size() > INT_MAX ? -1 : static_cast<int>(text.size()),
                        &parsed);
  return parsed;
}

std::string UrlPart(const std::string& text, const url::Component& component) {
  if (!component.is_nonempty())
    return std::string();
  return text.substr(static_cast<size_t>(component.begin), static_cast<size_t>(component.len));
}

bool HasBracketedIPv6Host(const std::string& text) {
  const std::string host = UrlPart(text, ParseUrl(text).host);
  return !host.empty() && host.front() == '[' && host.back() == ']';
}

// Escapes everything but the characters a URL query may hold.
std::string EncodeAsQuery(const std::string& text) {
  static constexpr char kKept[] = "!$&'()*+,-./:;=?@_~";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || (byte != 0 && std::strchr(kKept, c) != nullptr)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0f];
    }
  }
  return encoded;
}

bool IsSendableHeader(const std::string& name, const std::string& value) {
  if (name.empty() || value.empty())
    return false;
  // A line break or NUL would end the field early and let the rest of the
  // text pass as further headers.
  return name.find_first_of(std::string_view("\r\n\0:", 4)) == std::string::npos &&
         value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// Request header fields by name, compared without case; setting a name
// again replaces its value in place.
class HeaderFields {
 public:
  void Set(const std::string& name, const std::string& value) {
    for (auto& field : fields_) {
      if (strcasecmp(field.first.c_str(), name.c_str()) == 0) {
        field.second = value;
        return;
      }
    }
    fields_.emplace_back(name, value);
  }
  bool Has(const std::string& name) const {
    for (const auto& field : fields_) {
      if (strcasecmp(field.first.c_str(), name.c_str()) == 0)
        return true;
    }
    return false;
  }
  curl_slist* ToList() const {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : fields_) {
      // "Name:" alone removes a header libcurl would add by itself.
      const std::string line = value.empty() ? name + ":" : name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    }
    return list;
  }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The upload body, from a fresh multipart stream at the start and at every
// rewind; the stream opens at the first read, on the delivery thread, so its
// progress calls never come from a thread that holds the client's lock.
class UploadBodyReader final : public TransferBody {
 public:
  UploadBodyReader(std::string path, MultipartBody body, UploadFileProgress progress)
      : path_(std::move(path)), body_(std::move(body)), progress_(std::move(progress)) {}

  size_t Read(char* buffer, size_t size) override {
    if (!stream_) {
      stream_ = CreateUploadBodyStream(path_, body_, progress_);
      if (!stream_)
        return CURL_READFUNC_ABORT;
      stream_->Open();
    }
    const int64_t count = stream_->Read(buffer, size);
    return count < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(count);
  }

  bool Rewind() override {
    stream_.reset();
    return true;
  }

 private:
  const std::string path_;
  const MultipartBody body_;
  const UploadFileProgress progress_;
  std::unique_ptr<MultipartInputStream> stream_;
};

size_t OnHeaderLine(char* buffer, size_t size, size_t count, void* user_data) {
  Transfer* transfer = static_cast<Transfer*>(user_data);
  const size_t length = size * count;
  std::string_view line(buffer, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (StartsWithNoCase(line, "HTTP/")) {
    transfer->headers.clear();
    return length;
  }
  if (line.empty())
    return transfer->owner->OnTransferHead(transfer) ? length : 0;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return length;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  transfer->headers[std::string(line.substr(0, colon))] = std::string(value);
  return length;
}

size_t OnBodyBytes(char* buffer, size_t size, size_t count, void* user_data) {
  Transfer* transfer = static_cast<Transfer*>(user_data);
  const size_t length = size * count;
  // Bodies of redirect and interim responses are not the answer.
  if (!transfer->final_head_seen)
    return length;
  if (!transfer->delegate_driven) {
    transfer->body.Append(reinterpret_cast<const uint8_t*>(buffer), length);
    return length;
  }
  return transfer->owner->OnTransferData(transfer, buffer, length);
}

// Where and how to connect: URL, certificate checks, redirects, time-outs,
// proxy, and the callbacks that take the response.
void SetConnectionOptions(const TransferSetup& setup, Transfer* transfer) {
  CURL* easy = transfer->easy;
  const CurlSession::Settings& settings = *setup.session;
  curl_easy_setopt(easy, CURLOPT_URL, setup.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects: at most 10, to http or https only; a step from https down to
  // http is refused when its head arrives.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxHttpRedirects);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.extra_ca_file.empty())
    curl_easy_setopt(easy, CURLOPT_CAINFO, settings.extra_ca_file.c_str());
  const long timeout_s = setup.config->connect_timeout_ms / 1000;
  if (timeout_s > 0) {
    // An idle time-out, as the limit means: set-up, then any stretch
    // without data. A long download is fine while it moves.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeout_s);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, timeout_s);
  }
  if (!settings.proxy_url.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, settings.proxy_url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, settings.proxy_user.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, settings.proxy_password.c_str());
    // Every host through the proxy, whatever no_proxy says.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  } else if (settings.bypass_system_proxy) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // Said for every host as well, so that libcurl does not look for a
    // no_proxy variable in the environment on each transfer.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  }
  // A request that asks the server to close must not be sent again on that
  // connection (redirects included): the server may be closing it already.
  if (!setup.config->is_keep_alive)
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBodyBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
}

// The streamed body of an upload, sent with the request's method.
void SetUploadBody(const HttpClient::Request& request, const TransferSetup& setup,
                   HeaderFields* fields, Transfer* transfer) {
  CURL* easy = transfer->easy;
  // Without form fields the body is the bare file, sent without a type.
  if (!fields->Has("Content-Type"))
    fields->Set("Content-Type", "");
  const curl_off_t length = static_cast<curl_off_t>(MultipartContentLength(*setup.upload));
  if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
  } else {
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, length);
    if (request.method != "PUT")
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  transfer->upload_body = std::make_unique<UploadBodyReader>(
      request.upload_file_path, *setup.upload, setup.upload_progress);
}

// The method and, when it holds bytes, the request's body. Standard methods
// go through libcurl's own options, so that a redirect changes a POST into
// a GET where HTTP says so.
void SetMethodAndBody(const HttpClient::Request& request, CURL* easy) {
  const bool has_body = request.body.data() && request.body.size() > 0;
  if (has_body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.data());
  }
  if (request.method == "GET" && !has_body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD" && !has_body) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    if (!has_body)
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

}  // namespace

void SetUpTransfer(const HttpClient::Request& request, const TransferSetup& setup,
                   Transfer* transfer) {
  transfer->easy = transfer->session ? transfer->session->TakeEasyHandle() : curl_easy_init();
  SetConnectionOptions(setup, transfer);

  HeaderFields fields;
  if (!setup.host_header.empty())
    fields.Set("host", setup.host_header);
  // A copy only when the upload adds its own fields.
  std::map<std::string, std::string> upload_headers;
  if (setup.upload) {
    upload_headers = request.headers;
    AddRfc1867RequestHeaders(*setup.upload, &upload_headers);
  }
  for (const auto& [name, value] : setup.upload ? upload_headers : request.headers) {
    if (IsSendableHeader(name, value))
      fields.Set(name, value);
  }
  fields.Set("Connection", setup.config->is_keep_alive ? "keep-alive" : "close");
  // The body goes at once; no "100 Continue" round trip.
  fields.Set("Expect", "");

  if (setup.upload)
    SetUploadBody(request, setup, &fields, transfer);
  else
    SetMethodAndBody(request, transfer->easy);
  transfer->header_list = fields.ToList();
  curl_easy_setopt(transfer->easy, CURLOPT_HTTPHEADER, transfer->header_list);
}

std::string UrlForTransfer(const std::string& url) {
  if (HasPercentEscape(url) || HasBracketedIPv6Host(url))
    return url;
  return EncodeAsQuery(url);
}

std::string UrlHost(const std::string& url) {
  return UrlPart(url, ParseUrl(url).host);
}

bool IsHttpsUrl(std::string_view url) {
  return StartsWithNoCase(url, "https:");
}

net::IPEndPoint ConnectedEndpoint(CURL* easy) {
  char* ip = nullptr;
  long port = 0;
  if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || !ip ||
      curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port) != CURLE_OK || port <= 0 ||
      port > 65535) {
    return net::IPEndPoint();
  }
  net::IPAddress address;
  if (!address.AssignFromIPLiteral(ip))
    return net::IPEndPoint();
  return net::IPEndPoint(address, static_cast<uint16_t>(port));
}

std::string ResolveRedirect(CURL* easy, const std::string& location) {
  char* current = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
  std::string next;
  CURLU* resolver = curl_url();
  char* resolved = nullptr;
  if (current && curl_url_set(resolver, CURLUPART_URL, current, 0) == CURLUE_OK &&
      curl_url_set(resolver, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(resolver, CURLUPART_URL, &resolved, 0) == CURLUE_OK) {
    next = resolved;
  }
  curl_free(resolved);
  curl_url_cleanup(resolver);
  return next;
}

}  // namespace tamrel
