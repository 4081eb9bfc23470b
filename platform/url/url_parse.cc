#include "platform/url/url_parse.h"

namespace url {

namespace {

bool IsSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first)
    return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Offset of the first of `stops` in [begin, end), or `end`.
int FindFirstOf(const char* url, int begin, int end, const char* stops) {
  for (int i = begin; i < end; ++i) {
    for (const char* s = stops; *s; ++s) {
      if (url[i] == *s)
        return i;
    }
  }
  return end;
}

Component MakeRange(int begin, int end) {
  return Component(begin, end - begin);
}

// "user:password"; the password is absent without a colon.
void ParseUserInfo(const char* url, int begin, int end, Parsed* parsed) {
  const int colon = FindFirstOf(url, begin, end, ":");
  parsed->username = MakeRange(begin, colon);
  if (colon < end)
    parsed->password = MakeRange(colon + 1, end);
}

// "host:port" or "[v6]:port"; colons inside brackets belong to the host.
void ParseServerInfo(const char* url, int begin, int end, Parsed* parsed) {
  int search_from = begin;
  if (begin < end && url[begin] == '[') {
    const int bracket = FindFirstOf(url, begin, end, "]");
    search_from = bracket < end ? bracket : end;
  }
  int colon = end;
  for (int i = end - 1; i >= search_from; --i) {
    if (url[i] == ':') {
      colon = i;
      break;
    }
  }
  parsed->host = MakeRange(begin, colon);
  if (colon < end)
    parsed->port = MakeRange(colon + 1, end);
}

}  // namespace

void ParseStandardURL(const char* url, int url_len, Parsed* parsed) {
  *parsed = Parsed();
  if (!url || url_len < 0)
    return;
  int begin = 0;
  int end = url_len;
  while (begin < end && static_cast<unsigned char>(url[begin]) <= ' ')
    ++begin;
  while (end > begin && static_cast<unsigned char>(url[end - 1]) <= ' ')
    --end;

  // A scheme is a run of scheme characters ending in ':'.
  int after_scheme = begin;
  for (int i = begin; i < end && IsSchemeChar(url[i], i == begin); ++i) {
    if (i + 1 < end && url[i + 1] == ':') {
      parsed->scheme = MakeRange(begin, i + 1);
      after_scheme = i + 2;
      break;
    }
  }

  int authority_begin = after_scheme;
  while (authority_begin < end && url[authority_begin] == '/')
    ++authority_begin;
  const int authority_end = FindFirstOf(url, authority_begin, end, "/?#");

  int at = authority_end;
  for (int i = authority_end - 1; i >= authority_begin; --i) {
    if (url[i] == '@') {
      at = i;
      break;
    }
  }
  if (at < authority_end) {
    ParseUserInfo(url, authority_begin, at, parsed);
    ParseServerInfo(url, at + 1, authority_end, parsed);
  } else {
    ParseServerInfo(url, authority_begin, authority_end, parsed);
  }

  const int ref_begin = FindFirstOf(url, authority_end, end, "#");
  const int query_begin = FindFirstOf(url, authority_end, ref_begin, "?");
  if (query_begin > authority_end)
    parsed->path = MakeRange(authority_end, query_begin);
  if (query_begin < ref_begin)
    parsed->query = MakeRange(query_begin + 1, ref_begin);
  if (ref_begin < end)
    parsed->ref = MakeRange(ref_begin + 1, end);
}

int ParsePort(const char* url, const Component& port) {
  if (!port.is_nonempty())
    return PORT_UNSPECIFIED;
  int value = 0;
  for (int i = port.begin; i < port.end(); ++i) {
    const char c = url[i];
    if (c < '0' || c > '9')
      return PORT_INVALID;
    value = value * 10 + (c - '0');
    if (value > 65535)
      return PORT_INVALID;
  }
  return value;
}

}  // namespace url
