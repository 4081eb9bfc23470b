/*
 * Parses a standard URL and rebuilds it in canonical form: lower-cased scheme and host, normalized
 * IPv6 literals, a dropped default port, and "/" for a missing path. The constructor parses with
 * `ParseStandardURL`, then `Canonicalize` writes each piece into `spec_` through `Append`, which
 * records its offsets in `parsed_`. The accessors slice `spec_` by those offsets. Invalid input
 * leaves an empty spec and default components.
 */
#include "platform/url/gurl.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/url/url_canon_ip.h"

namespace url {

// Schemes other than these four get `PORT_UNSPECIFIED`, so their explicit ports are always kept.
int DefaultPortForScheme(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  return PORT_UNSPECIFIED;
}

}  // namespace url

namespace {

// ASCII-only, so the result does not depend on the locale.
char ToLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bytes 0x00 to 0x20 and DEL. Bytes 0x80 and above pass.
bool IsControlOrSpace(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' || byte == 0x7f;
}

// RFC 3986 reg-name characters, less percent escapes (not decoded here).
bool IsHostChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
    return true;
  // The `'\0'` test is needed because `strchr` matches a string's terminator.
  return c != '\0' && std::strchr("-._~!$&'()*+,;=", c) != nullptr;
}

// Used only with valid components; the casts rely on non-negative begin and length.
std::string_view Slice(std::string_view input, const url::Component& component) {
  return input.substr(static_cast<size_t>(component.begin), static_cast<size_t>(component.len));
}

// Lower-cased host, the RFC 5952 text of an IPv6 literal, or empty when bad.
std::string CanonicalHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::array<uint8_t, 16> address;
    // An empty string marks failure; the caller rejects an empty host.
    if (!url::IPv6AddressToNumber(host.substr(1, host.size() - 2), address))
      return std::string();
    return "[" + url::IPv6AddressToString(address) + "]";
  }
  std::string out;
  for (char c : host) {
    c = ToLowerAscii(c);
    // Any other character, including '%', ':' or '/', makes the whole host bad.
    if (!IsHostChar(c))
      return std::string();
    out.push_back(c);
  }
  return out;
}

}  // namespace

GURL::GURL(std::string_view url_string) {
  // The parser takes an `int` length, so longer input returns before parsing.
  if (url_string.size() > static_cast<size_t>(INT_MAX))
    return;
  url::Parsed parsed;
  url::ParseStandardURL(url_string.data(), static_cast<int>(url_string.size()), &parsed);
  is_valid_ = Canonicalize(url_string, parsed);
  if (!is_valid_) {
    // An invalid GURL thus always has an empty spec and default components.
    spec_.clear();
    parsed_ = url::Parsed();
  }
}

url::Component GURL::Append(std::string_view text) {
  const url::Component added(static_cast<int>(spec_.size()), static_cast<int>(text.size()));
  spec_.append(text);
  return added;
}

bool GURL::Canonicalize(std::string_view input, const url::Parsed& parsed) {
  if (!parsed.scheme.is_nonempty() || !parsed.host.is_nonempty())
    return false;
  // The scheme must be followed by exactly "://", so "mailto:x" is rejected.
  if (input.substr(static_cast<size_t>(parsed.scheme.end()), 3) != "://")
    return false;
  // The parser skipped spaces and control characters only at the ends.
  const size_t last =
      static_cast<size_t>(std::max({parsed.host.end(), parsed.port.end(), parsed.path.end(),
                                    parsed.query.end(), parsed.ref.end()}));
  for (size_t i = static_cast<size_t>(parsed.scheme.begin); i < last; ++i) {
    if (IsControlOrSpace(input[i]))
      return false;
  }

  std::string scheme(Slice(input, parsed.scheme));
  for (char& c : scheme)
    c = ToLowerAscii(c);
  const std::string host = CanonicalHost(Slice(input, parsed.host));
  const int port = url::ParsePort(input.data(), parsed.port);
  if (host.empty() || port == url::PORT_INVALID)
    return false;

  parsed_.scheme = Append(scheme);
  spec_ += "://";
  // User info is copied verbatim, without lower-casing.
  if (parsed.username.is_nonempty() || parsed.password.is_nonempty()) {
    parsed_.username = Append(Slice(input, parsed.username));
    if (parsed.password.is_nonempty()) {
      spec_ += ':';
      parsed_.password = Append(Slice(input, parsed.password));
    }
    spec_ += '@';
  }
  parsed_.host = Append(host);
  if (port != url::PORT_UNSPECIFIED && port != url::DefaultPortForScheme(scheme)) {
    spec_ += ':';
    parsed_.port = Append(std::to_string(port));
  }
  parsed_.path = parsed.path.is_valid() ? Append(Slice(input, parsed.path)) : Append("/");
  if (parsed.query.is_valid()) {
    spec_ += '?';
    parsed_.query = Append(Slice(input, parsed.query));
  }
  if (parsed.ref.is_valid()) {
    spec_ += '#';
    parsed_.ref = Append(Slice(input, parsed.ref));
  }
  return true;
}

std::string GURL::ComponentString(const url::Component& component) const {
  // An absent component reads as an empty string.
  if (!component.is_valid())
    return std::string();
  return std::string(Slice(spec_, component));
}

std::string GURL::HostNoBrackets() const {
  std::string text = host();
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    return text.substr(1, text.size() - 2);
  return text;
}

int GURL::IntPort() const {
  // Reparsed from the canonical spec, so it returns `PORT_UNSPECIFIED` when the default port was
  // dropped.
  return url::ParsePort(spec_.data(), parsed_.port);
}

int GURL::EffectiveIntPort() const {
  const int port = IntPort();
  return port == url::PORT_UNSPECIFIED ? url::DefaultPortForScheme(scheme()) : port;
}
