// The standard-URL split: finds the parts of an authority-based URL text
// ("scheme://user:password@host:port/path?query#ref") without checking or
// changing them. GURL (gurl.h) checks and canonicalizes on top of it.
#ifndef PLATFORM_URL_URL_PARSE_H_
#define PLATFORM_URL_URL_PARSE_H_

namespace url {

// A part of a URL text, as a byte offset and length. A length of -1 means the
// part is absent; 0 that it is present but empty ("http://h:/" has an empty
// port, "http://h/?" an empty query).
struct Component {
  Component() = default;
  Component(int b, int l) : begin(b), len(l) {}

  int end() const { return begin + len; }
  bool is_valid() const { return len >= 0; }
  bool is_nonempty() const { return len > 0; }
  void reset() { *this = Component(); }
  bool operator==(const Component&) const = default;

  int begin = 0;
  int len = -1;
};

struct Parsed {
  Component scheme;
  Component username;
  Component password;
  Component host;  // keeps the brackets of an IPv6 literal
  Component port;
  Component path;
  Component query;
  Component ref;
};

// Splits `url` (`url_len` bytes; it needn't end in NUL). Spaces and control
// characters at either end are skipped; any number of slashes may follow the
// scheme. A null text or a negative length gives all parts absent.
void ParseStandardURL(const char* url, int url_len, Parsed* parsed);

enum SpecialPort { PORT_UNSPECIFIED = -1, PORT_INVALID = -2 };

// The port part as a number: PORT_UNSPECIFIED when absent or empty,
// PORT_INVALID unless it is decimal digits of at most 65535.
int ParsePort(const char* url, const Component& port);

}  // namespace url

#endif  // PLATFORM_URL_URL_PARSE_H_
