#include "platform/url/url_parse.h"

#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace url {
namespace {

constexpr const char* kAbsent = nullptr;

// The text of a part, or "(absent)", so that failures read well.
std::string Text(const char* url, const Component& component) {
  if (!component.is_valid())
    return "(absent)";
  return std::string(url + component.begin, static_cast<size_t>(component.len));
}

TEST(ParseStandardURLTest, SplitsEveryPart) {
  // Scheme, username, password, host, port, path, query, ref.
  struct Case {
    const char* url;
    std::array<const char*, 8> parts;
  };
  const Case kCases[] = {
      {"http://user:pass@host:8080/p/a/t/h?query#frag",
       {"http", "user", "pass", "host", "8080", "/p/a/t/h", "query", "frag"}},
      // RFC 3986 §3.
      {"foo://example.com:8042/over/there?name=ferret#nose",
       {"foo", kAbsent, kAbsent, "example.com", "8042", "/over/there", "name=ferret", "nose"}},
      {"http://[::1]:80/x", {"http", kAbsent, kAbsent, "[::1]", "80", "/x", kAbsent, kAbsent}},
      {"http://[2001:db8::7]/",
       {"http", kAbsent, kAbsent, "[2001:db8::7]", kAbsent, "/", kAbsent, kAbsent}},
      {"http://[::1", {"http", kAbsent, kAbsent, "[::1", kAbsent, kAbsent, kAbsent, kAbsent}},
      {"http://host", {"http", kAbsent, kAbsent, "host", kAbsent, kAbsent, kAbsent, kAbsent}},
      {"http://host?q", {"http", kAbsent, kAbsent, "host", kAbsent, kAbsent, "q", kAbsent}},
      {"http://h:/?#", {"http", kAbsent, kAbsent, "h", "", "/", "", ""}},
      {"http://user@h", {"http", "user", kAbsent, "h", kAbsent, kAbsent, kAbsent, kAbsent}},
      {"http://:@h", {"http", "", "", "h", kAbsent, kAbsent, kAbsent, kAbsent}},
      {"http://a@b@h/", {"http", "a@b", kAbsent, "h", kAbsent, "/", kAbsent, kAbsent}},
      {"http://h/a?b#c?d", {"http", kAbsent, kAbsent, "h", kAbsent, "/a", "b", "c?d"}},
      {"http://h/a#b?c", {"http", kAbsent, kAbsent, "h", kAbsent, "/a", kAbsent, "b?c"}},
      {" \t http://h/p \n", {"http", kAbsent, kAbsent, "h", kAbsent, "/p", kAbsent, kAbsent}},
      {"//g/x", {kAbsent, kAbsent, kAbsent, "g", kAbsent, "/x", kAbsent, kAbsent}},
      {"", {kAbsent, kAbsent, kAbsent, "", kAbsent, kAbsent, kAbsent, kAbsent}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    Parsed parsed;
    ParseStandardURL(c.url, static_cast<int>(std::strlen(c.url)), &parsed);
    const Component* parts[] = {&parsed.scheme, &parsed.username, &parsed.password, &parsed.host,
                                &parsed.port,   &parsed.path,     &parsed.query,    &parsed.ref};
    for (size_t i = 0; i < c.parts.size(); ++i)
      EXPECT_EQ(Text(c.url, *parts[i]), c.parts[i] ? c.parts[i] : "(absent)") << "part " << i;
  }
}

TEST(ParseStandardURLTest, ReadsOnlyTheGivenLength) {
  const char kText[] = "http://host/path?query";
  Parsed parsed;
  ParseStandardURL(kText, 16, &parsed);  // "http://host/path"
  EXPECT_EQ(Text(kText, parsed.path), "/path");
  EXPECT_FALSE(parsed.query.is_valid());

  ParseStandardURL(nullptr, 5, &parsed);
  EXPECT_EQ(parsed.host, Component());
  ParseStandardURL(kText, -1, &parsed);
  EXPECT_EQ(parsed.scheme, Component());
}

TEST(ParsePortTest, AcceptsOnlyDecimalUpTo65535) {
  struct Case {
    const char* port;
    int expected;
  };
  const Case kCases[] = {
      {"80", 80},
      {"0", 0},
      {"000080", 80},
      {"65535", 65535},
      {"", PORT_UNSPECIFIED},
      {"65536", PORT_INVALID},
      {"99999999999999", PORT_INVALID},
      {"8a", PORT_INVALID},
      {"-1", PORT_INVALID},
      {" 80", PORT_INVALID},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(ParsePort(c.port, Component(0, static_cast<int>(std::strlen(c.port)))), c.expected);
  }
  EXPECT_EQ(ParsePort("80", Component()), PORT_UNSPECIFIED);
}

}  // namespace
}  // namespace url
