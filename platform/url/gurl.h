// A checked URL with an authority: "scheme://[user[:password]@]host[:port]
// [/path][?query][#ref]". Immutable; safe to share between threads.
//
// Canonical form: scheme and host in lower case, an IPv6 host in its RFC 5952
// text inside brackets, a port without leading zeros and dropped when it is
// the scheme's default, an absent path as "/". Not done here: percent-encoding
// or decoding, dot-segment removal and international host names.
//
// Invalid: no scheme or no "//" after it, an empty host, a host with anything
// but ASCII letters, digits and -._~!$&'()*+,;= (so no spaces, control
// characters, '%' or non-ASCII), a malformed bracketed IPv6 host, a port that
// is not decimal or above 65535, and a space or control character anywhere
// inside the text. Every accessor of an invalid URL returns empty text.
#ifndef PLATFORM_URL_GURL_H_
#define PLATFORM_URL_GURL_H_

#include <string>
#include <string_view>

#include "platform/url/url_parse.h"

namespace url {

// 80 for http and ws, 443 for https and wss, else PORT_UNSPECIFIED.
int DefaultPortForScheme(std::string_view scheme);

}  // namespace url

class GURL {
 public:
  GURL() = default;
  explicit GURL(std::string_view url_string);

  bool is_valid() const { return is_valid_; }
  // The canonical text.
  const std::string& spec() const { return spec_; }

  std::string scheme() const { return ComponentString(parsed_.scheme); }
  std::string username() const { return ComponentString(parsed_.username); }
  std::string password() const { return ComponentString(parsed_.password); }
  // With the brackets of an IPv6 literal: "[::1]".
  std::string host() const { return ComponentString(parsed_.host); }
  // Without them: "::1".
  std::string HostNoBrackets() const;
  // Empty when none was given or it is the scheme's default.
  std::string port() const { return ComponentString(parsed_.port); }
  std::string path() const { return ComponentString(parsed_.path); }
  std::string query() const { return ComponentString(parsed_.query); }
  std::string ref() const { return ComponentString(parsed_.ref); }

  // The port given, else url::PORT_UNSPECIFIED.
  int IntPort() const;
  // The port given, else the scheme's default, else url::PORT_UNSPECIFIED.
  int EffectiveIntPort() const;

 private:
  bool Canonicalize(std::string_view input, const url::Parsed& parsed);
  // Appends `text` to the URL text; returns where it stands there.
  url::Component Append(std::string_view text);
  std::string ComponentString(const url::Component& component) const;

  std::string spec_;
  url::Parsed parsed_;
  bool is_valid_ = false;
};

#endif  // PLATFORM_URL_GURL_H_
